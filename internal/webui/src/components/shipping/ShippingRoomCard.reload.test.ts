import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { flushPromises } from '@vue/test-utils'
import { DATA_CHANGES_KEY, type ChangeListener, type DataChangeFeed } from '../../frame/dataChanges'
import { json, type Call } from '../../testing/fakeFetch'
import { mountWith } from '../../testing/mountWith'
import ShippingRoomCard from './ShippingRoomCard.vue'

// A feed the test fires by hand.
function handFeed() {
  const listeners: ChangeListener[] = []
  const controller = new AbortController()
  const feed: DataChangeFeed = {
    subscribe: (_topics, callback) => {
      listeners.push(callback)
      return () => undefined
    },
    stop: () => undefined,
    signal: () => controller.signal,
  }
  const fire = () => listeners.forEach((l) => l({ background: true, signal: controller.signal }))
  return { feed, fire }
}

beforeEach(() => vi.useFakeTimers())
afterEach(() => {
  document.body.innerHTML = ''
})

describe('the shipping room card in the inbox', () => {
  it('reloads once on a change, without cancelling its own reload or showing a failure', async () => {
    const { feed, fire } = handFeed()
    const reads: Call[] = []
    const aborted: string[] = []
    const { wrapper, toasts } = mountWith(ShippingRoomCard, {
      props: { config: { room: 'shipping', documents: {}, statuses: ['delivered'] } },
      provide: { [DATA_CHANGES_KEY as symbol]: feed },
      handler: (call) => {
        if (!call.path.startsWith('/api/v1/rooms/shipping/orders')) return json(404, { error: { code: 'http.404' } })
        reads.push(call)
        call.init.signal?.addEventListener('abort', () => aborted.push(call.path))
        // The server answers after a moment, as a real one does.
        return new Promise((resolve) => setTimeout(() => resolve(json(200, { orders: [] })), 10))
      },
    })
    await vi.advanceTimersByTimeAsync(50)
    await flushPromises()
    expect(reads).toHaveLength(1)
    fire()
    await vi.advanceTimersByTimeAsync(5000)
    expect(aborted).toEqual([])
    expect(reads.map((c) => c.headers['X-Kalvento-Background'])).toEqual([undefined, '1'])
    expect(toasts).toEqual([])
    wrapper.unmount()
  })

  it('shows no failure for a reload cancelled by a dialog opening', async () => {
    const { feed, fire } = handFeed()
    const { wrapper, toasts } = mountWith(ShippingRoomCard, {
      props: { config: { room: 'shipping', documents: {}, statuses: ['delivered'] }, hostBusy: false },
      provide: { [DATA_CHANGES_KEY as symbol]: feed },
      handler: () => new Promise((resolve) => setTimeout(() => resolve(json(200, { orders: [] })), 200)),
    })
    await vi.advanceTimersByTimeAsync(300)
    fire()
    await vi.advanceTimersByTimeAsync(50)
    // The host turns busy while the reload runs: the reload is cancelled.
    await wrapper.setProps({ hostBusy: true })
    await vi.advanceTimersByTimeAsync(1000)
    expect(toasts).toEqual([])
    wrapper.unmount()
  })
})
