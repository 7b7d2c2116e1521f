import { afterEach, describe, expect, it, vi } from 'vitest'
import { flushPromises } from '@vue/test-utils'
import { setToastSink } from '../../../api/notices'
import { runComposable } from '../../../testing/composable'
import { json, type Call } from '../../../testing/fakeFetch'
import { useServerManagement } from '../useServerManagement'
import { usePairingCandidates } from './usePairingCandidates'
import { useServerOrderLocks } from './useServerOrderLocks'

afterEach(() => {
  setToastSink(null)
  vi.useRealTimers()
})

const SIGNED_IN = { setupRequired: false, authenticated: true, username: 'admin', pharmacyBinding: 'bound', binding: { tenant: 't', name: 'A', accountOrigin: 'https://a', language: 'de' } }

function connection(file: { body: string; type: string; name: string }, saver: (text: string) => Promise<unknown>) {
  const saved: string[] = []
  const run = runComposable(
    (api) =>
      useServerManagement(api, {
        language: () => 'de',
        panelsBusy: () => false,
        connectionSaver: () => async (text) => {
          saved.push(text)
          return saver(text)
        },
      }),
    {
      handler: (call: Call) =>
        call.path.endsWith('/connection')
          ? new Response(file.body, { status: 200, headers: { 'Content-Type': file.type, 'Content-Disposition': `attachment; filename="${file.name}"` } })
          : json(200, SIGNED_IN),
    },
  )
  return { sm: run.result, saved, toasts: run.toasts }
}

const GOOD = { body: '{"origin":"https://s"}', type: 'application/json; charset=utf-8', name: 'kalvento-server-connection.json' }

describe('the connection file', () => {
  it('saves only a file of its type, size and name', async () => {
    const cases: Array<[string, typeof GOOD, string | null]> = [
      ['the file', GOOD, null],
      ['another name', { ...GOOD, name: 'connection.json' }, 'request.invalid_parameter'],
      ['another type', { ...GOOD, type: 'text/plain' }, 'request.invalid_parameter'],
      ['too large', { ...GOOD, body: 'x'.repeat(65537) }, 'request.invalid_parameter'],
    ]
    for (const [name, file, fault] of cases) {
      const { sm, saved } = connection(file, () => Promise.resolve({ canceled: false }))
      await flushPromises()
      await sm.downloadConnection()
      expect([sm.fault.value?.code ?? null, saved.length, sm.savedFiles.value], name).toEqual(fault ? [fault, 0, 0] : [null, 1, 1])
    }
  })

  it('counts nothing when the dialog is cancelled, and keeps only known binding faults', async () => {
    const cancelled = connection(GOOD, () => Promise.resolve({ canceled: true }))
    await flushPromises()
    await cancelled.sm.downloadConnection()
    expect([cancelled.sm.savedFiles.value, cancelled.sm.fault.value, cancelled.toasts]).toEqual([0, null, []])
    const cases: Array<[() => Promise<unknown>, string]> = [
      [() => Promise.reject(new Error('resource.locked')), 'resource.locked'],
      [() => Promise.reject(new Error('disk full')), 'internal.error'],
      [() => Promise.resolve({ canceled: 'no' }), 'internal.error'],
    ]
    for (const [saver, code] of cases) {
      const { sm } = connection(GOOD, saver)
      await flushPromises()
      await sm.downloadConnection()
      expect(sm.fault.value?.code).toBe(code)
    }
  })
})

describe('the pairing requests', () => {
  it('turns a request expired within a second of its time and refuses to approve it', async () => {
    vi.useFakeTimers({ now: new Date('2030-01-01T00:00:00Z') })
    const candidate = {
      id: 'c1', pharmacyId: 'p', pharmacyName: 'A', userId: 'u', deviceId: 'd', instanceId: 'i', name: 'PC',
      expiresAt: '2030-01-01T00:00:02Z', approved: false, consumed: false,
    }
    const run = runComposable((api) => usePairingCandidates(api, { enabled: () => true, refreshState: () => undefined }), {
      handler: () => json(200, { candidates: [candidate] }),
    })
    const pairing = run.result
    pairing.firstLoad()
    await vi.advanceTimersByTimeAsync(0)
    expect(pairing.canApprove(pairing.candidates.value[0])).toBe(true)
    await vi.advanceTimersByTimeAsync(2000)
    expect(pairing.canApprove(pairing.candidates.value[0])).toBe(false)
    pairing.selected.value = pairing.candidates.value[0]!
    expect(await pairing.approve()).toBe(false)
    expect(run.server.calls.some((c) => c.path.endsWith('/pairing-approval'))).toBe(false)
    run.unmount()
  })
})

describe('the order locks', () => {
  it('says so when the lock was free already', async () => {
    const run = runComposable((api) => useServerOrderLocks(api, { enabled: () => true, refreshState: () => undefined }), {
      handler: (call) =>
        call.path.endsWith('/release')
          ? json(200, { released: false })
          : json(200, { locks: [{ orderNumber: 'A-1', stationId: 's1', reason: 'filling', since: '2024-01-01T00:00:00Z' }] }),
    })
    await flushPromises()
    run.result.selected.value = run.result.page.data.value![0]!
    await run.result.release()
    expect(run.toasts).toEqual([{ kind: 'info', message: 'A-1 war bereits frei.' }])
  })
})
