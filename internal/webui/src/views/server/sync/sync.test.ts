import { afterEach, describe, expect, it } from 'vitest'
import { flushPromises } from '@vue/test-utils'
import { reactive, ref } from 'vue'
import { setToastSink } from '../../../api/notices'
import { runComposable } from '../../../testing/composable'
import { json } from '../../../testing/fakeFetch'
import { mountWith } from '../../../testing/mountWith'
import type { FreshnessPoller } from '../../../shell/freshness'
import ServerSyncStatus from './ServerSyncStatus.vue'
import { useDataRefresh } from './useDataRefresh'
import { useSyncStatus } from './useSyncStatus'

afterEach(() => setToastSink(null))

const snapshot = (extra: object) => ({
  bound: true,
  snapshot: { source: 'partner', parts: [], connection: { state: 'ok', lastOkAt: null, failingSince: null }, ...extra },
})

describe('the sync status', () => {
  it('refuses a history with more done and retried than in all', async () => {
    const cases: Array<[string, object, boolean]> = [
      ['5 + 3 of 7', { historyProgress: { total: 7, completed: 5, retry: 3 } }, false],
      ['5 + 2 of 7', { historyProgress: { total: 7, completed: 5, retry: 2 } }, true],
    ]
    for (const [name, extra, ok] of cases) {
      const { result } = runComposable((api) => useSyncStatus(api, { enabled: () => true, refreshState: () => undefined }), {
        handler: () => json(200, snapshot(extra)),
      })
      await flushPromises()
      expect([result.page.data.value !== undefined, result.page.error.value?.code ?? null], name).toEqual(ok ? [true, null] : [false, 'internal.error'])
    }
  })

  it('lets a read under way finish when another panel takes over', async () => {
    const on = ref(true)
    let answer: (r: Response) => void = () => undefined
    const { result, server } = runComposable((api) => useSyncStatus(api, { enabled: () => on.value, refreshState: () => undefined }), {
      handler: () => new Promise<Response>((resolve) => (answer = resolve)),
    })
    await flushPromises()
    on.value = false
    await flushPromises()
    expect(server.calls[0]?.init.signal?.aborted).toBe(false)
    answer(json(200, snapshot({})))
    await flushPromises()
    expect(result.page.data.value).toBeDefined()
    expect(server.calls).toHaveLength(1)
  })

  it('shows an indeterminate progress for reservations without a total', async () => {
    const { wrapper } = mountWith(ServerSyncStatus, {
      props: { enabled: true },
      handler: () => json(200, snapshot({ reservations: { held: 3, total: null } })),
    })
    await flushPromises()
    expect(wrapper.find('[data-reservations] [data-indeterminate]').exists()).toBe(true)
    wrapper.unmount()
  })
})

describe('the data refresh', () => {
  function refresh(answer: () => Response, serverRefreshing = false) {
    const status = reactive({ view: serverRefreshing ? { refreshing: true } : null, reservationProgress: null, analyticsJob: null })
    let reads = 0
    const poller = { status, read: () => Promise.resolve(void reads++) } as unknown as Pick<FreshnessPoller, 'status' | 'read'>
    const run = runComposable((api) => useDataRefresh(api, poller, { onRunCompleted: () => undefined, refreshState: () => undefined }), {
      handler: answer,
    })
    return { ...run, reads: () => reads }
  }

  it('posts nothing while the server refreshes already', async () => {
    const { result, server } = refresh(() => json(204, null), true)
    await result.click()
    expect(server.calls).toHaveLength(0)
  })

  it('shows the reservations held of an incomplete refresh as progress, without an error toast', async () => {
    const { result, toasts, reads } = refresh(() =>
      json(409, { error: { code: 'data.reservations_incomplete', params: { reservationsHeld: 3, reservationsTotal: 10 } } }),
    )
    await result.click()
    expect(result.reservationProgress.value).toEqual({ held: 3, total: 10 })
    expect(toasts.filter((t) => t.kind === 'error')).toEqual([])
    expect(reads()).toBe(1)
  })
})
