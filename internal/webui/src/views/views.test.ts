import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { flushPromises, mount } from '@vue/test-utils'
import { defineComponent, h } from 'vue'
import { createMemoryHistory, createRouter, RouterView } from 'vue-router'
import { createPinia } from 'pinia'
import { API_KEY, createApiClient } from '../api/client'
import { setNoticeTranslator, setToastSink } from '../api/notices'
import { databaseAddress, passwordForgottenAddress, setupFieldFaults } from '../api/setup'
import { GATE_KEY, type Gate } from '../frame/gate'
import { createCatalogue, setCatalogueLanguage, translatorOf } from '../i18n/catalogue'
import { rememberEnded, type EndedNotice } from '../session/endedNotice'
import { useSession } from '../session/store'
import { fakeFetch, json, type Handler } from '../testing/fakeFetch'
import { FLAT_NAVIGATION, rolesOf, visibleSections } from '../frame/navigation'
import { buildRoutes, VIEWS } from '../frame/routes'
import NotFoundView from './notfound/NotFoundView.vue'
import PlaceholderView from './placeholder/PlaceholderView.vue'
import { afterActivation, entryViewOf, type InstallationState } from './setup/installation'
import SignInView from './signin/SignInView.vue'

const blank = defineComponent({ render: () => h('div') })
let toasts: string[] = []

beforeEach(() => {
  toasts = []
  setToastSink((_kind, message) => toasts.push(message))
})
afterEach(() => {
  setToastSink(null)
  document.body.innerHTML = ''
})

async function signInAt(address: string, handler: Handler) {
  const catalogue = createCatalogue('de')
  setNoticeTranslator(translatorOf(catalogue))
  const server = fakeFetch(handler)
  const router = createRouter({
    history: createMemoryHistory(),
    routes: [
      { path: '/sign-in', component: SignInView },
      { path: '/:rest(.*)*', component: blank },
    ],
  })
  await router.push(address)
  const gate: Gate = { resolve: vi.fn(), adopt: vi.fn(), invalidate: vi.fn() }
  const pinia = createPinia()
  const wrapper = mount(SignInView, {
    attachTo: document.body,
    global: {
      plugins: [catalogue, router, pinia],
      provide: { [API_KEY as symbol]: createApiClient({ fetch: server.fetch }), [GATE_KEY as symbol]: gate },
    },
  })
  await flushPromises()
  return { wrapper, server, router, gate, catalogue, store: useSession(pinia) }
}

const logins = (server: ReturnType<typeof fakeFetch>) =>
  server.calls.filter((c) => c.path === '/api/v1/auth/login').map((c) => c.body)

describe('sign-in view', () => {
  it('says once why the last session ended', async () => {
    const cases: Array<[unknown, string | null]> = [
      [{ reason: 'restart' }, 'Der Server wurde neu gestartet; dabei endeten alle Anmeldungen. Bitte melden Sie sich erneut an.'],
      [{ reason: 'idle', minutes: 15 }, 'Sie wurden nach 15 Minuten ohne Aktivität abgemeldet. Bitte melden Sie sich erneut an.'],
      [{ reason: 'ended' }, 'Ihre Sitzung wurde beendet. Bitte melden Sie sich erneut an.'],
      [null, null],
    ]
    for (const [notice, text] of cases) {
      sessionStorage.clear()
      if (notice) rememberEnded(notice as EndedNotice)
      const { wrapper } = await signInAt('/sign-in', () => json(200, { demo: false }))
      const shown = wrapper.find('[data-sign-in-ended]')
      expect(shown.exists() ? shown.text() : null, JSON.stringify(notice)).toBe(text)
      wrapper.unmount()
    }
  })

  it('asks for the second factor and sends the code only when one is entered', async () => {
    let accepted = false
    const { wrapper, server, router, gate } = await signInAt('/sign-in?next=%2Finventory%3Fview%3Dstock', ({ path, body }) => {
      if (path === '/api/v1/info') return json(200, { demo: false })
      const code = (body as { code?: string }).code
      if (code === '123456') {
        accepted = true
        return json(200, { user: { id: 'u1' } })
      }
      return json(401, { error: { code: 'auth.second_factor_required' } })
    })
    expect(document.activeElement?.id).toBe('sign-in-email')
    expect(wrapper.find('#sign-in-code').exists()).toBe(false)
    await wrapper.find('#sign-in-email').setValue('erika@example.org')
    await wrapper.find('#sign-in-password').setValue('geheim')
    await wrapper.find('form').trigger('submit')
    await flushPromises()
    expect(wrapper.find('#sign-in-code').exists()).toBe(true)
    expect(toasts).toEqual(['Bitte geben Sie den Bestätigungscode ein.'])
    await wrapper.find('form').trigger('submit')
    await flushPromises()
    await wrapper.find('#sign-in-code').setValue('123456')
    await wrapper.find('form').trigger('submit')
    await flushPromises()
    expect(logins(server)).toEqual([
      { email: 'erika@example.org', password: 'geheim' },
      { email: 'erika@example.org', password: 'geheim' },
      { email: 'erika@example.org', password: 'geheim', code: '123456' },
    ])
    expect(accepted).toBe(true)
    expect(gate.adopt).toHaveBeenCalledWith({ user: { id: 'u1' } })
    expect(router.currentRoute.value.fullPath).toBe('/inventory?view=stock')
    expect((wrapper.find('#sign-in-email').element as HTMLInputElement).value).toBe('erika@example.org')
    wrapper.unmount()
  })

  it('keeps one fault toast and takes it away on a language change and on success', async () => {
    // Toasts on screen, as the toast library keeps them: one per id.
    const shown = new Map<string, string>()
    let anonymous = 0
    setToastSink(
      (_kind, message, _description, id) => {
        if (id === undefined) anonymous++
        else shown.set(id, message)
      },
      (id) => shown.delete(id),
    )
    let accept = false
    const { wrapper, router, catalogue } = await signInAt('/sign-in', ({ path }) => {
      if (path === '/api/v1/info') return json(200, { demo: false })
      return accept ? json(200, { user: { id: 'u1' } }) : json(401, { error: { code: 'auth.invalid_credentials' } })
    })
    const submit = async () => {
      await wrapper.find('form').trigger('submit')
      await flushPromises()
    }
    await submit()
    await submit()
    expect([...shown.values()]).toEqual(['E-Mail-Adresse oder Passwort ist falsch.'])
    setCatalogueLanguage(catalogue, 'en')
    await flushPromises()
    expect(shown.size).toBe(0)
    await submit()
    expect([...shown.values()]).toEqual(['The e-mail address or password is wrong.'])
    accept = true
    await submit()
    expect(shown.size).toBe(0)
    expect(router.currentRoute.value.fullPath).toBe('/')
    expect(anonymous).toBe(0)
    wrapper.unmount()
  })

  it('lands on "/" when next names a gate address', async () => {
    const { wrapper, router } = await signInAt('/sign-in?next=%2Fsign-in', ({ path }) =>
      path === '/api/v1/info' ? json(200, {}) : json(200, { user: { id: 'u1' } }),
    )
    await wrapper.find('form').trigger('submit')
    await flushPromises()
    expect(router.currentRoute.value.fullPath).toBe('/')
    wrapper.unmount()
  })

  it('fills in the demonstration account and offers no forgotten-password link in a demo', async () => {
    for (const demo of [true, false]) {
      const { wrapper, store } = await signInAt('/sign-in', () =>
        json(200, { demo, portalUrl: 'https://portal.example/' }),
      )
      const email = (wrapper.find('#sign-in-email').element as HTMLInputElement).value
      expect(email, `${demo}`).toBe(demo ? 'demo@demo.kalvento.invalid' : '')
      expect(wrapper.find('[data-demo-account]').exists()).toBe(demo)
      const link = wrapper.find('[data-password-forgotten]')
      expect(link.exists(), `${demo}`).toBe(!demo)
      if (!demo) expect(link.attributes('href')).toBe('https://portal.example/password/forgotten')
      expect(document.title).toBe(demo ? 'Kalvento (Demo)' : 'Kalvento')
      expect(store.demo).toBe(demo)
      wrapper.unmount()
    }
  })
})

describe('not-found view', () => {
  it('names the address that was asked for, with its query', async () => {
    const router = createRouter({ history: createMemoryHistory(), routes: [{ path: '/:rest(.*)*', component: NotFoundView }] })
    await router.push('/nirgends/da?view=x&lang=en')
    const wrapper = mount(NotFoundView, { global: { plugins: [createCatalogue('de'), router] } })
    expect(wrapper.text()).toContain('„/nirgends/da?view=x&lang=en“')
    expect(wrapper.find('[data-page-title]').text()).toBe('Seite nicht gefunden')
  })
})

describe('placeholder view', () => {
  it('is headed by what each sidebar entry it stands in for is named', async () => {
    const catalogue = createCatalogue('de')
    const t = translatorOf(catalogue)
    const pinia = createPinia()
    const store = useSession(pinia)
    store.roles = rolesOf('admin')
    const views = Object.fromEntries(Object.keys(VIEWS).map((name) => [name, () => Promise.resolve(PlaceholderView)]))
    const router = createRouter({ history: createMemoryHistory(), routes: buildRoutes(undefined, views) })
    const page = defineComponent({ render: () => h(RouterView) })
    await router.push('/')
    const wrapper = mount(page, { global: { plugins: [catalogue, router, pinia] } })
    const entries = visibleSections(FLAT_NAVIGATION, { roles: store.roles }).flatMap((s) => s.entries)
    expect(entries.map((e) => e.key)).toContain('stationsFilling')
    for (const entry of entries) {
      await router.push(entry.to)
      await flushPromises()
      expect(wrapper.find('[data-page-title]').text(), entry.to).toBe(t(entry.labelKey))
    }
    wrapper.unmount()
  })
})

describe('set-up helpers', () => {
  it('percent-encodes user, password and database name in a database address', () => {
    const cases: Array<[string, string, string, string, string]> = [
      [' kalvento ', 'pa@ss:w/rd', ' db.local:5432 ', 'kalvento', 'postgres://kalvento:pa%40ss%3Aw%2Frd@db.local:5432/kalvento'],
      ['us@er:x/y', ' blank ', 'h', 'na@me:x/y', 'postgres://us%40er%3Ax%2Fy:%20blank%20@h/na%40me%3Ax%2Fy'],
    ]
    for (const [user, password, host, name, address] of cases) {
      expect(databaseAddress({ user, password, host }, name)).toBe(address)
      const parsed = new URL(address)
      expect(decodeURIComponent(parsed.password)).toBe(password)
      expect(decodeURIComponent(parsed.username)).toBe(user.trim())
    }
  })

  it('gives the forgotten-password page only for a plain https portal address', () => {
    const cases: Array<[string | undefined, string | undefined]> = [
      ['https://portal.example', 'https://portal.example/password/forgotten'],
      ['https://portal.example/de//', 'https://portal.example/de/password/forgotten'],
      ['https://portal.example/?ref=1', undefined],
      ['https://portal.example/?', undefined],
      ['https://portal.example/#top', undefined],
      ['https://user:pw@portal.example/', undefined],
      ['http://portal.example/', undefined],
      ['not an address', undefined],
      [undefined, undefined],
    ]
    for (const [portal, page] of cases) expect(passwordForgottenAddress(portal), portal).toBe(page)
  })

  it('keeps only well-formed field faults', () => {
    const fields = [{ field: 'partner.apiKey', code: 'validation.required' }, { field: 1, code: 'x' }, 'x', null]
    expect(setupFieldFaults({ fields })).toEqual([{ field: 'partner.apiKey', code: 'validation.required' }])
    expect(setupFieldFaults({})).toEqual([])
  })

  it('routes the set-up entry by the state document', async () => {
    const cases: Array<[InstallationState, string]> = [
      [{ setupRequired: true, installationRole: 'server' }, 'setup'],
      [{ setupRequired: true, installationRole: 'server', serverAdministration: true }, 'installation'],
      [{ setupRequired: true, installationRole: 'desktop' }, 'installation'],
      [{ installationRequired: true }, 'installation'],
    ]
    for (const [state, view] of cases) expect(entryViewOf(state), JSON.stringify(state)).toBe(view)

    const after: Array<[InstallationState, string]> = [
      [{ activated: true, serverAdministration: true }, '/server'],
      [{ activated: true, setupRequired: false }, '/sign-in'],
      [{ activated: true, setupRequired: true }, '/setup'],
    ]
    for (const [state, address] of after) {
      const router = createRouter({ history: createMemoryHistory(), routes: [{ path: '/:rest(.*)*', component: blank }] })
      await router.push('/setup')
      const gate: Gate = { resolve: vi.fn(), adopt: vi.fn(), invalidate: vi.fn() }
      await afterActivation(state, gate, router)
      expect(router.currentRoute.value.path, JSON.stringify(state)).toBe(address)
      expect(gate.invalidate).toHaveBeenCalled()
    }
  })
})
