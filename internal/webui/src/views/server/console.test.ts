import { afterEach, describe, expect, it } from 'vitest'
import { flushPromises } from '@vue/test-utils'
import { describeFault } from '../../api/faultText'
import { setToastSink } from '../../api/notices'
import { createCatalogue, translatorOf } from '../../i18n/catalogue'
import { runComposable } from '../../testing/composable'
import { json, never, type Call } from '../../testing/fakeFetch'
import { mountWith } from '../../testing/mountWith'
import ServerConsole from './ServerConsole.vue'
import ServerSetupForm from './ServerSetupForm.vue'
import { usePanelBusy } from './panelBusy'
import { useServerManagement } from './useServerManagement'

// The console's controller over a fake console: its state document, the
// sign-in and the first set-up.

const SIGNED_IN = { setupRequired: false, authenticated: true, username: 'admin', pharmacyBinding: 'pending' }
const SETUP = { setupRequired: true, authenticated: false }

function controller(routes: Record<string, (call: Call) => Response | Promise<Response>>) {
  const run = runComposable(
    (api) => useServerManagement(api, { language: () => 'de', panelsBusy: () => false, connectionSaver: () => undefined }),
    { handler: (call) => (routes[call.path.split('?')[0]] ?? (() => json(200, {})))(call) },
  )
  return { sm: run.result, ...run }
}

afterEach(() => setToastSink(null))

describe('the console state', () => {
  it('refuses a state that breaks its rules as a failed load', async () => {
    const cases: Array<[string, Record<string, unknown>, boolean]> = [
      ['signed in', SIGNED_IN, true],
      ['bound with its binding', { ...SIGNED_IN, pharmacyBinding: 'bound', binding: { tenant: 't1', name: 'A', accountOrigin: 'https://a', language: 'de' } }, true],
      ['signed in while set-up is required', { ...SIGNED_IN, setupRequired: true }, false],
      ['another user name', { ...SIGNED_IN, username: 'root' }, false],
      ['a binding while pending', { ...SIGNED_IN, binding: { tenant: 't1', name: 'A', accountOrigin: 'https://a', language: 'de' } }, false],
      ['a binding of blanks', { ...SIGNED_IN, pharmacyBinding: 'bound', binding: { tenant: ' ', name: 'A', accountOrigin: 'https://a', language: 'de' } }, false],
      ['recovery beside set-up', { setupRequired: true, authenticated: false, recoveryRequired: true }, false],
      ['no binding state when signed in', { setupRequired: false, authenticated: true, username: 'admin' }, false],
    ]
    for (const [name, state, ok] of cases) {
      const { sm, unmount } = controller({ '/api/v1/server-management/state': () => json(200, state) })
      await flushPromises()
      expect(sm.loaded.value, name).toBe(ok)
      if (!ok) expect(sm.page.error.value, name).toEqual({ code: 'internal.error' })
      unmount()
    }
  })

  it('signs in, empties the password after every attempt and shows a refusal', async () => {
    let signedIn = false
    const { sm, server } = controller({
      '/api/v1/server-management/state': () => json(200, signedIn ? SIGNED_IN : { setupRequired: false, authenticated: false }),
      '/api/v1/server-management/login': (c) => {
        const ok = (c.body as { password: string }).password === 'right password'
        signedIn = ok
        return ok ? new Response(null, { status: 204 }) : json(401, { error: { code: 'auth.invalid_credentials' } })
      },
    })
    await flushPromises()
    await sm.login()
    expect(sm.fault.value?.params?.fields).toEqual([{ field: 'password', code: 'validation.required' }])
    expect(server.calls.some((c) => c.path.endsWith('/login'))).toBe(false)
    sm.password.value = 'wrong'
    await sm.login()
    expect([sm.fault.value?.code, sm.password.value, sm.authenticated.value]).toEqual(['auth.invalid_credentials', '', false])
    // The console asked for a password alone: its refusal names no e-mail address.
    expect(describeFault(translatorOf(createCatalogue('de')), sm.fault.value!)).toBe('Das Passwort ist falsch.')
    sm.password.value = 'right password'
    await sm.login()
    expect([sm.fault.value, sm.password.value, sm.authenticated.value]).toEqual([null, '', true])
    expect(server.calls.filter((c) => c.path.endsWith('/login')).map((c) => c.body)).toEqual([
      { username: 'admin', password: 'wrong' },
      { username: 'admin', password: 'right password' },
    ])
  })
})

describe('the first set-up', () => {
  it('names the missing values in order, and in a demonstration asks only for the preset', async () => {
    const { sm, server } = controller({ '/api/v1/server-management/state': () => json(200, SETUP) })
    await flushPromises()
    sm.updatePartner({ apiKey: ' ', interim: { host: 'https://h', email: '', password: 'p' } })
    await sm.next()
    expect((sm.fault.value?.params?.fields as Array<{ field: string }>).map((f) => f.field)).toEqual([
      'preset', 'partner.apiKey', 'partner.interim.email',
    ])
    sm.setDemo(true)
    await sm.next()
    expect((sm.fault.value?.params?.fields as Array<{ field: string }>).map((f) => f.field)).toEqual(['preset'])
    expect(server.calls.some((c) => c.path.endsWith('/partner'))).toBe(false)
  })

  it('drops a check that answers after the partner entries changed', async () => {
    let answer: (r: Response) => void = () => undefined
    const { sm } = controller({
      '/api/v1/server-management/state': () => json(200, SETUP),
      '/api/v1/server-management/partner': () => new Promise<Response>((done) => (answer = done)),
    })
    await flushPromises()
    sm.setPreset('pickup')
    sm.updatePartner({ apiKey: 'k', interim: { host: 'https://h', email: 'e', password: 'p' } })
    await flushPromises()
    const checking = sm.next()
    await flushPromises()
    expect(sm.setup.status).toEqual({ api: 'testing', interim: 'waiting' })
    sm.busy.value = false
    sm.updatePartner({ apiKey: 'k2', interim: { host: 'https://h', email: 'e', password: 'p' } })
    await flushPromises()
    answer(json(200, { pharmacy: { name: 'A' } }))
    await checking
    expect([sm.setup.verified, sm.setup.step, sm.setup.status.api]).toEqual([false, 'partner', 'idle'])
  })

  it('counts the password in characters, refuses a mismatch, and posts the completion once verified', async () => {
    let done = false
    const { sm, server } = controller({
      '/api/v1/server-management/state': () => json(200, done ? { setupRequired: false, authenticated: false } : SETUP),
      '/api/v1/server-management/partner': () => json(200, { pharmacy: { name: 'Demo-Apotheke' } }),
      '/api/v1/server-management/setup': () => {
        done = true
        return json(201, {})
      },
    })
    await flushPromises()
    sm.setPreset('shipping')
    sm.setDemo(true)
    await sm.next()
    expect(server.calls.find((c) => c.path.endsWith('/partner'))!.body).toEqual({ demo: true })
    expect(sm.setup.step).toBe('admin')
    sm.setup.password = '🙂'.repeat(11)
    expect(await sm.complete()).toBe('refused')
    expect(sm.fault.value?.params?.fields).toEqual([{ field: 'password', code: 'validation.too_short', params: { limit: 12 } }])
    sm.setup.password = '🙂'.repeat(12)
    expect(sm.fault.value).toBe(null)
    sm.setup.password = '🙂'.repeat(11)
    expect(await sm.complete()).toBe('refused')
    sm.setup.password = '🙂'.repeat(12)
    sm.setup.confirmation = '🙂'.repeat(11)
    expect(await sm.complete()).toBe('mismatch')
    expect(sm.setup.confirmationError).toBe(true)
    sm.setup.confirmation = '🙂'.repeat(12)
    await flushPromises()
    expect(sm.setup.confirmationError).toBe(false)
    expect(await sm.complete()).toBe('done')
    expect(server.calls.find((c) => c.path.endsWith('/setup'))!.body).toEqual({
      language: 'de', password: '🙂'.repeat(12), demo: true, preset: 'shipping',
    })
    expect([sm.setup.password, sm.setup.confirmation, sm.setupRequired.value]).toEqual(['', '', false])
    // The sign-in that follows shows none of the set-up's refusals.
    expect(sm.fault.value).toBe(null)
  })
})

describe('the set-up form', () => {
  it('never stands at 100 % while a step is still open', async () => {
    const handler = (call: Call) =>
      call.path.endsWith('/partner') ? json(200, { pharmacy: { name: 'Demo-Apotheke' } }) : json(200, SETUP)
    const run = runComposable((api) => useServerManagement(api, { language: () => 'de', panelsBusy: () => false }), { handler })
    await flushPromises()
    const { wrapper } = mountWith(ServerSetupForm, { props: { sm: run.result }, handler })
    const shown = () => [wrapper.get('[role="progressbar"]').attributes('aria-valuenow'), wrapper.get('[data-setup-step]').text()]
    expect(shown()).toEqual(['0', 'Schritt 1 von 2'])
    run.result.setPreset('shipping')
    run.result.setDemo(true)
    await run.result.next()
    await flushPromises()
    expect(run.result.setup.step).toBe('admin')
    expect(shown()).toEqual(['50', 'Schritt 2 von 2'])
    wrapper.unmount()
    run.unmount()
  })
})

describe('the console shell', () => {
  it('refuses to change the section while a panel runs an action', async () => {
    const handler = (call: Call) => (call.path.startsWith('/api/v1/server-management/state') ? json(200, SIGNED_IN) : never())
    const panels = usePanelBusy()
    const run = runComposable((api) => useServerManagement(api, { language: () => 'de', panelsBusy: panels.any }), { handler })
    await flushPromises()
    const { wrapper } = mountWith(ServerConsole, { props: { sm: run.result, panels }, handler })
    await flushPromises()
    const breadcrumb = () => wrapper.find('[data-breadcrumb]').text()
    expect(breadcrumb()).toBe('Abgleich')
    await wrapper.find('[data-section="clients"]').trigger('click')
    expect(breadcrumb()).toBe('Arbeitsplätze')
    panels.set('password', true)
    await flushPromises()
    await wrapper.find('[data-section="backups"]').trigger('click')
    expect(breadcrumb()).toBe('Arbeitsplätze')
    panels.set('password', false)
    await flushPromises()
    await wrapper.find('[data-section="backups"]').trigger('click')
    expect(breadcrumb()).toBe('Sicherungen')
    wrapper.unmount()
    run.unmount()
  })

  it('says in a demonstration what the partner access is and why it is empty', async () => {
    const handler = (call: Call) =>
      call.path.startsWith('/api/v1/server-management/state') ? json(200, { ...SIGNED_IN, demo: true }) : never()
    const panels = usePanelBusy()
    const run = runComposable((api) => useServerManagement(api, { language: () => 'de', panelsBusy: panels.any }), { handler })
    await flushPromises()
    const { wrapper } = mountWith(ServerConsole, { props: { sm: run.result, panels }, handler })
    await flushPromises()
    await wrapper.find('[data-section="partner"]').trigger('click')
    await flushPromises()
    const card = wrapper.get('[data-card="partner-demo"]')
    expect(card.text()).toContain('holt der Server Rezepte und Bestellungen von der Partnerplattform ab')
    expect(card.text()).toContain('Diese Demonstration ist mit keiner Partnerplattform verbunden')
    wrapper.unmount()
    run.unmount()
  })
})
