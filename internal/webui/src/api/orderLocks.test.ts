import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { createApiClient } from './client'
import {
  clearOrderLockNotice,
  heldLockOf,
  holdOrderLocks,
  orderLockNotice,
  registerLockDialog,
  releaseAllOrderLocks,
} from './orderLocks'
import { fakeFetch, json } from '../testing/fakeFetch'
import { ApiFailure } from './fault'

// A lease service: claims grant "L-<number>", renewals report `lost`.
function leaseServer(options: { claim?: (numbers: string[]) => Response; lost?: () => string[] } = {}) {
  return fakeFetch(({ path, body }) => {
    const b = body as { orderNumbers?: string[] }
    if (path.endsWith('/claim')) {
      if (options.claim) return options.claim(b.orderNumbers!)
      return json(200, {
        held: true,
        renewAfterSeconds: 10,
        leases: b.orderNumbers!.map((n) => ({ orderNumber: n, leaseId: `L-${n}` })),
      })
    }
    if (path.endsWith('/renew')) return json(200, { lost: options.lost?.() ?? [] })
    return new Response(null, { status: 204 })
  })
}

const released = (calls: ReturnType<typeof leaseServer>['calls']) =>
  calls
    .filter((c) => c.path.endsWith('/release'))
    .flatMap((c) => (c.body as { leases: Array<{ orderNumber: string }> }).leases.map((l) => l.orderNumber))

beforeEach(() => {
  vi.useFakeTimers()
  clearOrderLockNotice()
})
afterEach(() => vi.useRealTimers())

describe('holdOrderLocks', () => {
  it('claims trimmed unique numbers in chunks of 100 as background calls', async () => {
    const t = leaseServer()
    const client = createApiClient({ fetch: t.fetch })
    const numbers = Array.from({ length: 150 }, (_, i) => ` A${i} `)
    const release = await holdOrderLocks(client, [...numbers, '', 'A0'], 'filling')
    const claims = t.calls.filter((c) => c.path.endsWith('/claim'))
    expect(claims.map((c) => (c.body as { orderNumbers: string[] }).orderNumbers.length)).toEqual([100, 50])
    expect(claims[0].body).toMatchObject({ step: 'filling' })
    expect(claims[0].headers['X-Kalvento-Background']).toBe('1')
    release()
    release()
    await vi.advanceTimersByTimeAsync(0)
    expect(released(t.calls)).toHaveLength(150)
  })

  it('works without locks when the service does not offer them', async () => {
    for (const answer of [
      () => json(404, { error: { code: 'resource.not_found' } }),
      () => new Response(null, { status: 405 }),
      () => json(503, { error: { code: 'internal.unavailable' } }),
    ]) {
      const t = leaseServer({ claim: answer })
      const release = await holdOrderLocks(createApiClient({ fetch: t.fetch }), ['A1'], 'status')
      release()
      await vi.advanceTimersByTimeAsync(0)
      expect(released(t.calls)).toEqual([])
    }
  })

  it('releases what it recorded when a later chunk fails', async () => {
    let claims = 0
    const t = leaseServer({
      claim: (numbers) =>
        ++claims === 1
          ? json(200, { held: true, leases: numbers.map((n) => ({ orderNumber: n, leaseId: `L-${n}` })) })
          : json(409, { error: { code: 'station.order_held', params: { orderNumber: 'A150' } } }),
    })
    const numbers = Array.from({ length: 101 }, (_, i) => `A${i}`)
    const err = await holdOrderLocks(createApiClient({ fetch: t.fetch }), numbers, 'bulk-status').catch((e: unknown) => e)
    expect(err).toBeInstanceOf(ApiFailure)
    expect((err as ApiFailure).error.code).toBe('station.order_held')
    await vi.advanceTimersByTimeAsync(0)
    expect(released(t.calls)).toHaveLength(100)
  })

  it('shares one lease between two holders until both let go', async () => {
    const t = leaseServer()
    const client = createApiClient({ fetch: t.fetch })
    const first = await holdOrderLocks(client, ['A1'], 'filling')
    const second = await holdOrderLocks(client, ['A1'], 'shipping')
    expect(t.calls.filter((c) => c.path.endsWith('/claim'))).toHaveLength(1)
    first()
    await vi.advanceTimersByTimeAsync(0)
    expect(released(t.calls)).toEqual([])
    second()
    await vi.advanceTimersByTimeAsync(0)
    expect(released(t.calls)).toEqual(['A1'])
  })

  it('renews every period and tells each holder once about its lost orders', async () => {
    let lost: string[] = []
    const t = leaseServer({ lost: () => lost })
    const client = createApiClient({ fetch: t.fetch })
    const unregister = registerLockDialog()
    const onLostA = vi.fn()
    const onLostB = vi.fn()
    await holdOrderLocks(client, ['A1', 'A2'], 'filling', onLostA)
    await holdOrderLocks(client, ['A3'], 'filling', onLostB)
    await vi.advanceTimersByTimeAsync(10000)
    const renewals = t.calls.filter((c) => c.path.endsWith('/renew'))
    expect(renewals).toHaveLength(1)
    expect((renewals[0].body as { leases: unknown[] }).leases).toHaveLength(3)
    lost = ['A2', 'A3', 'B9']
    await vi.advanceTimersByTimeAsync(10000)
    expect(onLostA).toHaveBeenCalledExactlyOnceWith(['A2'])
    expect(onLostB).toHaveBeenCalledExactlyOnceWith(['A3'])
    expect(orderLockNotice.state).toBe('lost')
    expect(orderLockNotice.lost).toEqual(['A2', 'A3'])
    releaseAllOrderLocks(client)
    await vi.advanceTimersByTimeAsync(0)
    expect(released(t.calls)).toEqual(['A1'])
    // No lease left: the renewal timer has stopped.
    const before = t.calls.length
    await vi.advanceTimersByTimeAsync(30000)
    expect(t.calls.length).toBe(before)
    unregister()
  })

  it('judges a lost lease only against the lease id it sent', async () => {
    let answerRenew: (r: Response) => void = () => undefined
    let claims = 0
    const t = fakeFetch(({ path, body }) => {
      if (path.endsWith('/claim')) {
        claims++
        const n = (body as { orderNumbers: string[] }).orderNumbers
        return json(200, { held: true, leases: n.map((o) => ({ orderNumber: o, leaseId: `L${claims}` })) })
      }
      if (path.endsWith('/renew')) return new Promise<Response>((r) => (answerRenew = r))
      return new Response(null, { status: 204 })
    })
    const client = createApiClient({ fetch: t.fetch })
    const onLost = vi.fn()
    const release = await holdOrderLocks(client, ['A1'], 'filling')
    await vi.advanceTimersByTimeAsync(30000) // renewal sent with L1, not answered yet
    release()
    await holdOrderLocks(client, ['A1'], 'filling', onLost) // now held as L2
    answerRenew(json(200, { lost: ['A1'] }))
    await vi.advanceTimersByTimeAsync(0)
    expect(onLost).not.toHaveBeenCalled()
  })
})

describe('heldLockOf', () => {
  it('reads the holder of a held-lock fault', () => {
    expect(heldLockOf({ code: 'resource.locked', params: { orderNumber: 'A1', userName: 'Eva', step: 7 } })).toEqual({
      orderNumber: 'A1',
      stationLabel: '',
      userName: 'Eva',
      step: '',
      since: '',
    })
    expect(heldLockOf({ code: 'resource.locked' })).toBeNull()
    expect(heldLockOf({ code: 'station.order_held' })?.orderNumber).toBe('')
  })
})
