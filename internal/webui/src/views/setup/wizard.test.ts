import { afterEach, describe, expect, it } from 'vitest'
import { flushPromises } from '@vue/test-utils'
import { setToastSink } from '../../api/notices'
import { runComposable } from '../../testing/composable'
import { json, type Call } from '../../testing/fakeFetch'
import { useSetupWizard } from './useSetupWizard'

afterEach(() => setToastSink(null))

const SERVER_STATE = { setupRequired: true, storageManaged: true, installationRole: 'server', accountBaseUrl: 'https://accounts.example' }

// A clock the test moves: sleeping advances it.
function clock() {
  let now = 0
  const sleeps: number[] = []
  return {
    now: () => now,
    advance: (ms: number) => (now += ms),
    sleep: (ms: number) => {
      sleeps.push(ms)
      now += ms
      return Promise.resolve()
    },
    sleeps,
  }
}

function wizard(routes: Record<string, (call: Call) => Response | Promise<Response>>, c = clock()) {
  const finished: number[] = []
  const run = runComposable(
    (api) => useSetupWizard(api, { language: () => 'de', sleep: c.sleep, now: c.now, onFinished: () => finished.push(1) }),
    { handler: (call) => (routes[call.path] ?? (() => json(200, SERVER_STATE)))(call) },
  )
  return { w: run.result, finished, ...run }
}

describe('the set-up wizard', () => {
  it('refuses a state that asks for set-up on a workstation', async () => {
    const { w } = wizard({ '/api/v1/setup/state': () => json(200, { ...SERVER_STATE, installationRole: 'desktop' }) })
    await flushPromises()
    expect(w.stateFault.value).toEqual({ code: 'internal.error' })
    w.choosePath()
    expect(w.canNext.value).toBe(false)
  })

  it('shows a quick partner check as testing for three seconds and fills only the empty pharmacy fields', async () => {
    const c = clock()
    const { w } = wizard(
      {
        '/api/v1/setup/partner': () => {
          c.advance(1000)
          return json(200, { street: 'Partnerweg 1', city: 'Partnerstadt' })
        },
      },
      c,
    )
    await flushPromises()
    expect(w.draft.value.account.baseUrl).toBe('https://accounts.example')
    w.choosePath()
    await w.next()
    w.edit((d) => {
      d.partner = { apiKey: 'k', interim: { host: 'https://h', email: 'e', password: 'p' } }
      d.pharmacy.street = 'Meine Straße 2'
    })
    await w.next()
    expect(c.sleeps).toEqual([2000])
    expect(w.status).toEqual({ api: 'success', interim: 'success' })
    expect([w.draft.value.pharmacy.street, w.draft.value.pharmacy.city]).toEqual(['Meine Straße 2', 'Partnerstadt'])
    expect([...w.prefilled.value]).toEqual(['city'])
    expect(w.step.value).toBe('pharmacy')
  })

  it('restores what was typed when the demonstration is switched off again', async () => {
    const { w } = wizard({})
    await flushPromises()
    w.choosePath()
    await w.next()
    w.edit((d) => (d.partner.apiKey = 'mine'))
    w.setDemo(true)
    expect([w.step.value, w.draft.value.partner.apiKey, w.draft.value.pharmacy.city]).toEqual(['start', 'zixa', 'Demostadt'])
    w.setDemo(false)
    expect([w.step.value, w.draft.value.partner.apiKey, w.draft.value.pharmacy.city]).toEqual(['start', 'mine', ''])
  })

  it('is blocked by a lock-out until an entry changes', async () => {
    const { w } = wizard({ '/api/v1/setup/partner': () => json(423, { error: { code: 'partner.locked_out' } }) })
    await flushPromises()
    w.choosePath()
    await w.next()
    w.edit((d) => (d.partner = { apiKey: 'k', interim: { host: 'https://h', email: 'e', password: 'p' } }))
    await w.next()
    expect([w.blocked.value, w.canNext.value, w.status.api]).toEqual([true, false, 'failed'])
    w.edit((d) => (d.partner.apiKey = 'k2'))
    await flushPromises()
    expect([w.blocked.value, w.canNext.value, w.status.api]).toEqual([false, true, 'idle'])
  })
})
