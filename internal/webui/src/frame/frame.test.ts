import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { defineComponent, effectScope, h, nextTick, ref } from 'vue'
import { createMemoryHistory, createRouter, type LocationQuery } from 'vue-router'
import { createPinia } from 'pinia'
import { createApiClient } from '../api/client'
import { setToastSink, showToast } from '../api/notices'
import { createCatalogue, catalogueLanguage } from '../i18n/catalogue'
import { takeEnded } from '../session/endedNotice'
import { useSessionStore } from '../session/store'
import { fakeFetch, json, never } from '../testing/fakeFetch'
import { createDataChangeFeed, openOrderDialogs, reloadOnDataChange } from './dataChanges'
import { createGate, type Decision } from './gate'
import { gateGuard, guardRoutes, navigateForLanguageSwitch, oldAddressRedirect, safeNext } from './guards'
import { adoptPharmacyLanguage } from './languageAdoption'
import { leaveToastsWithPage } from './pageToasts'
import { reloadApplication } from './reload'
import { boundObject, markHandoff, windowEvents } from './windowBindings'
import { activeKeys, FLAT_NAVIGATION, rolesOf, visibleSections } from './navigation'
import { buildRoutes, type ViewLoader } from './routes'

const query = (q: Record<string, string>) => q as LocationQuery

beforeEach(() => vi.useFakeTimers())
afterEach(() => vi.useRealTimers())

describe('old addresses', () => {
  it('moves old rooms and printing to the order inbox', () => {
    const cases: Array<[string, Record<string, string>, object | undefined]> = [
      ['/stations', { room: 'pickup', status: 'pickupready' }, { room: 'office', pickupReady: '1' }],
      ['/stations', { room: 'fulfillment', channel: 'shipping' }, { room: 'office', fulfillment: 'shipping' }],
      ['/stations', { room: 'fulfillment', channel: 'pickup', status: 'pickupready' }, { room: 'office', pickupReady: '1' }],
      ['/stations', { room: 'shipping', status: 'new' }, { room: 'office', fulfillment: 'shipping' }],
      ['/stations', { room: 'quick-print', status: 'onhold_other', lang: 'en' }, { room: 'office', status: 'onhold_other', lang: 'en' }],
      ['/stations', { room: 'batch-print', status: 'bogus' }, { room: 'office' }],
      ['/shipping', {}, { room: 'office' }],
      ['/printing', {}, { room: 'office' }],
      ['/printing', { view: 'logs' }, undefined],
      ['/stations', { room: 'filling' }, undefined],
    ]
    for (const [path, q, expected] of cases) {
      const got = oldAddressRedirect(path, query(q))
      expect(got?.query, `${path} ${JSON.stringify(q)}`).toEqual(expected)
      if (expected) expect(got?.path).toBe('/stations')
    }
  })
})

describe('gate guard', () => {
  const app: Decision = { kind: 'app', session: { user: { role: 'assistant' } } }
  const to = (fullPath: string) => {
    const url = new URL(fullPath, 'http://x')
    return { path: url.pathname, query: Object.fromEntries(url.searchParams) as LocationQuery, fullPath }
  }
  it('decides each navigation', () => {
    const cases: Array<[Decision, string, unknown]> = [
      [{ kind: 'signIn' }, '/orders?view=locks', { path: '/sign-in', query: { next: '/orders?view=locks' } }],
      [{ kind: 'signIn' }, '/', '/sign-in'],
      [{ kind: 'signIn' }, '/sign-in', true],
      [app, '/sign-in?next=/protocols', '/protocols'],
      [app, '/sign-in?next=//elsewhere', '/'],
      [app, '/sign-in?next=/setup', '/'],
      [app, '/setup', '/'],
      [app, '/orders', true],
      [app, '/consumables', '/'],
      [{ kind: 'app', session: { user: { role: 'admin' } } }, '/consumables', true],
      [{ kind: 'installation' }, '/orders', '/installation'],
      [{ kind: 'setup' }, '/', '/setup'],
      [{ kind: 'server' }, '/server', true],
    ]
    for (const [decision, path, expected] of cases) {
      expect(gateGuard(decision, to(path)), `${decision.kind} ${path}`).toEqual(expected)
    }
    expect(safeNext('/a?b#c')).toBe('/a?b#c')
    expect(safeNext('/installation?x=1')).toBeUndefined()
    expect(safeNext('orders')).toBeUndefined()
  })
})

function stateServer(state: object, session: object | null, delayMs = 0) {
  return fakeFetch(async ({ path }) => {
    if (path === '/api/v1/setup/state') {
      if (delayMs) await new Promise((r) => setTimeout(r, delayMs))
      return json(200, state)
    }
    if (session) return json(200, session)
    return json(401, { error: { code: 'auth.required' } })
  })
}

describe('createGate', () => {
  it('resolves from the state and the session', async () => {
    const cases: Array<[object, object | null, string]> = [
      [{ installationRequired: true, installationRole: 'desktop' }, null, 'setup'],
      [{ installationRequired: true, installationRole: 'server' }, null, 'installation'],
      [{ serverAdministration: true }, null, 'server'],
      [{ setupRequired: true }, null, 'setup'],
      [{}, { user: { id: 'u1' } }, 'app'],
      [{}, null, 'signIn'],
    ]
    for (const [state, session, kind] of cases) {
      const onSession = vi.fn()
      const gate = createGate(createApiClient({ fetch: stateServer(state, session).fetch }), onSession)
      expect((await gate.resolve()).kind, JSON.stringify(state)).toBe(kind)
      expect(onSession).toHaveBeenCalledWith(kind === 'app' ? session : undefined, { greet: false })
    }
    const broken = fakeFetch(() => json(500, {}))
    expect((await createGate(createApiClient({ fetch: broken.fetch }), vi.fn()).resolve()).kind).toBe('signIn')
  })

  it('leaves the sign-in a notice when a restart of the server ended the session', async () => {
    const cases: Array<[object, unknown]> = [
      [{ code: 'auth.session_invalidated', params: { reason: 'serverRestart' } }, { reason: 'restart' }],
      [{ code: 'auth.session_invalidated' }, null],
      [{ code: 'auth.required' }, null],
    ]
    for (const [error, notice] of cases) {
      sessionStorage.clear()
      const server = fakeFetch(({ path }) => (path === '/api/v1/setup/state' ? json(200, {}) : json(401, { error })))
      expect((await createGate(createApiClient({ fetch: server.fetch }), vi.fn()).resolve()).kind).toBe('signIn')
      expect(takeEnded(), JSON.stringify(error)).toEqual(notice)
    }
  })

  it('answers sign-in after 2500 ms and keeps the late decision for later', async () => {
    const t = stateServer({}, { user: { id: 'u1' } }, 3000)
    const gate = createGate(createApiClient({ fetch: t.fetch }), vi.fn())
    const first = gate.resolve()
    await vi.advanceTimersByTimeAsync(2499)
    let settled = false
    void first.then(() => (settled = true))
    await vi.advanceTimersByTimeAsync(0)
    expect(settled).toBe(false)
    await vi.advanceTimersByTimeAsync(1)
    expect((await first).kind).toBe('signIn')
    expect((await gate.resolve()).kind).toBe('signIn') // at once while still overdue
    await vi.advanceTimersByTimeAsync(500)
    expect((await gate.resolve()).kind).toBe('app')
    expect(t.calls.filter((c) => c.path === '/api/v1/setup/state')).toHaveLength(1)
  })

  it('lets no older resolution overwrite an adopted or invalidated result', async () => {
    const onSession = vi.fn()
    const t = stateServer({}, { user: { id: 'old' } }, 1000)
    const gate = createGate(createApiClient({ fetch: t.fetch }), onSession)
    void gate.resolve()
    gate.adopt({ user: { id: 'new' } })
    await vi.advanceTimersByTimeAsync(1500)
    expect(await gate.resolve()).toEqual({ kind: 'app', session: { user: { id: 'new' } } })
    expect(onSession.mock.calls).toEqual([[{ user: { id: 'new' } }, { greet: true }]])
    gate.invalidate()
    expect(onSession).toHaveBeenLastCalledWith(undefined, { greet: false })
    const again = gate.resolve()
    await vi.advanceTimersByTimeAsync(1000)
    expect((await again).kind).toBe('app')
  })
})

describe('router', () => {
  function routerWith(decision: Decision) {
    const views: Record<string, ViewLoader> = new Proxy({}, { get: () => () => Promise.resolve(defineComponent({ render: () => h('div') })) })
    const router = createRouter({ history: createMemoryHistory(), routes: buildRoutes(undefined, views) })
    guardRoutes(router, { resolve: () => Promise.resolve(decision), adopt: vi.fn(), invalidate: vi.fn() })
    return router
  }

  it('carries lang across navigation and redirects', async () => {
    const router = routerWith({ kind: 'app', session: {} })
    await router.push('/orders?lang=en')
    await router.push('/protocols?view=batch')
    expect(router.currentRoute.value.fullPath).toBe('/protocols?view=batch&lang=en')
    await router.push('/printing')
    expect(router.currentRoute.value.fullPath).toBe('/stations?room=office&lang=en')
    await router.push('/help?lang=de')
    expect(router.currentRoute.value.query.lang).toBe('de')
  })

  it('lets a switch back to German drop the language', async () => {
    const router = routerWith({ kind: 'app', session: {} })
    await router.push('/orders?view=locks&lang=en')
    await navigateForLanguageSwitch(router, '/orders?view=locks')
    expect(router.currentRoute.value.fullPath).toBe('/orders?view=locks')
    await router.push('/help')
    expect(router.currentRoute.value.fullPath).toBe('/help')
  })

  it('shows the not-found view for a feature that is off', async () => {
    const router = routerWith({ kind: 'app', session: { user: { role: 'admin' } } })
    await router.push('/consumables')
    expect(router.currentRoute.value.name).toBe('notFound')
    expect(router.currentRoute.value.meta.chrome).toBe(true)
  })

  it('builds one route per path and stops on a missing view', () => {
    const paths = buildRoutes().map((r) => r.path)
    expect(paths.slice(0, 11)).toEqual([
      '/', '/stations', '/orders', '/printing', '/protocols', '/batch-production', '/batch-fulfilment',
      '/inventory', '/help', '/settings', '/account',
    ])
    expect(() => buildRoutes([{ ...FLAT_NAVIGATION[0], view: undefined }])).toThrow(
      'The navigation entry start has no view.',
    )
    expect(() => buildRoutes([{ ...FLAT_NAVIGATION[0], view: 'nope/Nope' }])).toThrow(
      'The navigation view nope/Nope for start is missing.',
    )
  })
})

describe('navigation', () => {
  it('shows single links by section for the roles of the user', () => {
    const all = visibleSections(FLAT_NAVIGATION, { roles: rolesOf('admin') })
    expect(all.map((s) => [s.key, s.entries.map((e) => e.key)])).toEqual([
      ['home', ['start']],
      ['operations', ['ordersPrescriptions', 'stationsOffice', 'stationsFilling', 'ordersLocks']],
      ['batchProduction', ['batchProductionManufacture', 'batchProductionStock', 'batchProductionDocuments', 'batchFulfilment']],
      ['protocols', ['protocolsPrescriptions', 'protocolsBatch', 'printingLogs']],
      ['goods', ['inventoryStock']],
      ['devices', ['settingsPrinters', 'settingsScale']],
    ])
    expect(rolesOf('pharmacist')).toEqual(['staff', 'pharmacist'])
    expect(rolesOf(undefined)).toEqual(['staff'])
  })

  it('finds the active entry, normalising the settings view', () => {
    const cases: Array<[string, string[]]> = [
      ['/orders?view=locks&lang=en', ['ordersLocks']],
      ['/orders', ['orders']],
      ['/settings?view=devices&device=scale', ['settingsScale']],
      ['/settings', ['settingsPrinters']],
      ['/printing?view=logs', ['printingLogs']],
      ['/nowhere', []],
    ]
    for (const [address, keys] of cases) expect(activeKeys(FLAT_NAVIGATION, address), address).toEqual(keys)
  })
})

describe('data-change feed', () => {
  it('takes the reset of its first answer as the cursor only, and a reset after a failure as a change', async () => {
    const answers = [
      json(200, { cursor: 'c1', reset: true, changed: [] }),
      json(503, { error: { code: 'internal.unavailable' } }),
      json(200, { cursor: 'c2', reset: true, changed: [] }),
    ]
    const t = fakeFetch(() => answers.shift() ?? never())
    const heard = vi.fn()
    const scope = effectScope()
    const feed = scope.run(() => createDataChangeFeed(createApiClient({ fetch: t.fetch }), false, ref(true), ref('owner'), () => undefined))!
    feed.subscribe(['orders'], heard)
    await vi.advanceTimersByTimeAsync(0)
    expect(heard).not.toHaveBeenCalled() // the views read just now themselves
    await vi.advanceTimersByTimeAsync(4000)
    expect(heard).toHaveBeenCalledTimes(1)
    feed.stop()
    scope.stop()
  })

  it('fails an answer with an empty cursor and polls again without one', async () => {
    const answers = [
      json(200, { cursor: '', reset: false, changed: [] }),
      json(200, { cursor: 'c1', reset: false, changed: ['orders'] }),
      json(200, { cursor: 'c2', reset: true, changed: [] }),
    ]
    const t = fakeFetch(() => answers.shift() ?? never())
    const onError = vi.fn<(err: unknown) => void>()
    const heard = vi.fn()
    const scope = effectScope()
    const feed = scope.run(() => createDataChangeFeed(createApiClient({ fetch: t.fetch }), false, ref(true), ref('owner'), onError))!
    feed.subscribe(['orders'], heard)
    feed.subscribe([], heard)
    await vi.advanceTimersByTimeAsync(0)
    expect(onError.mock.calls[0][0]).toMatchObject({ message: 'The data change answer has no cursor' })
    await vi.advanceTimersByTimeAsync(2000)
    expect(heard).toHaveBeenCalledTimes(1)
    await vi.advanceTimersByTimeAsync(2000)
    expect(heard).toHaveBeenCalledTimes(2) // reset reaches every non-empty subscriber
    expect(t.calls.map((c) => c.path)).toEqual([
      '/api/v1/data-changes',
      '/api/v1/data-changes',
      '/api/v1/data-changes?cursor=c1',
    ])
    expect(t.calls[0].headers['X-Kalvento-Background']).toBe('1')
    feed.stop()
    scope.stop()
  })

  it('starts afresh only when its inputs change, not when what they are read from is replaced', async () => {
    let cursor = 0
    const t = fakeFetch(() => json(200, { cursor: `c${++cursor}`, reset: false, changed: [] }))
    const state = ref<{ tenant: string }>({ tenant: 'a' })
    const scope = effectScope()
    scope.run(() => createDataChangeFeed(createApiClient({ fetch: t.fetch }), true, ref(true), () => state.value.tenant))
    await vi.advanceTimersByTimeAsync(0)
    state.value = { tenant: 'a' } // a reloaded state of the same tenant
    await nextTick()
    await vi.advanceTimersByTimeAsync(0)
    expect(t.calls.map((c) => c.path)).toEqual(['/api/v1/server-management/data-changes'])
    state.value = { tenant: 'b' }
    await nextTick()
    await vi.advanceTimersByTimeAsync(0)
    expect(t.calls.map((c) => c.path)).toEqual(['/api/v1/server-management/data-changes', '/api/v1/server-management/data-changes'])
    scope.stop()
  })

  it('reloads once after an order dialog closes for two changes meanwhile', async () => {
    let cursor = 0
    const t = fakeFetch(() => json(200, { cursor: `c${++cursor}`, reset: false, changed: ['orders'] }))
    const scope = effectScope()
    const reload = vi.fn((_options: { background: true; signal: AbortSignal }) => Promise.resolve(true))
    scope.run(() => {
      const feed = createDataChangeFeed(createApiClient({ fetch: t.fetch }), false, ref(true), ref(1))
      openOrderDialogs.value = 0
      reloadOnDataChange(reload, ref(true), ['orders'], { feed, dataRuns: null })
      return feed
    })
    openOrderDialogs.value = 1
    await vi.advanceTimersByTimeAsync(2100) // two changes while the dialog is open
    expect(reload).not.toHaveBeenCalled()
    openOrderDialogs.value = 0
    await nextTick()
    await vi.advanceTimersByTimeAsync(10)
    expect(reload).toHaveBeenCalledTimes(1)
    expect(reload.mock.calls[0][0]).toMatchObject({ background: true })
    scope.stop()
  })
})

describe('pharmacy language', () => {
  it('turns the application English after sign-in unless a language was chosen', async () => {
    for (const chosen of [false, true]) {
      const store = useSessionStore(createPinia())
      store.setLocale('de', chosen)
      const catalogue = createCatalogue('de')
      const stop = adoptPharmacyLanguage(store, catalogue)
      store.applySession({ pharmacy: { language: 'en' } }, { greet: false })
      await nextTick()
      expect(catalogueLanguage(catalogue)).toBe(chosen ? 'de' : 'en')
      stop()
    }
  })
})

describe('window bridge', () => {
  it('reaches bound objects, events and frame operations under window.kalvento only', async () => {
    const flag = { marked: false, Mark() { this.marked = true; return true } }
    const off = vi.fn()
    const listeners = new Map<string, (...data: unknown[]) => void>()
    const reload = vi.fn()
    const bridgedAssign = vi.fn()
    const win = {
      kalvento: {
        handoff: { Flag: flag },
        events: {
          on: (name: string, cb: (...data: unknown[]) => void) => void listeners.set(name, cb),
          off,
        },
        frame: { reload },
      },
      location: { assign: bridgedAssign },
    } as unknown as Window
    expect(await markHandoff(win)).toBe(true)
    expect(flag.marked).toBe(true)
    expect(boundObject('handoff', 'Flag', ['Mark', 'Take'], win)).toBeUndefined()
    expect(boundObject('events', 'on', [], win)).toBeUndefined()

    const seen: unknown[] = []
    const unsubscribe = windowEvents(win)!('kalvento:ping', (data) => seen.push(data))
    listeners.get('kalvento:ping')!('first', 'second')
    unsubscribe()
    expect(seen).toEqual(['first'])
    expect(off).toHaveBeenCalledWith('kalvento:ping')

    reloadApplication('/', win)
    expect(reload).toHaveBeenCalledOnce()
    expect(bridgedAssign).not.toHaveBeenCalled()

    const assign = vi.fn()
    const browser = { handoff: { Flag: flag }, events: { on: vi.fn() }, location: { assign } } as unknown as Window
    expect(await markHandoff(browser)).toBe(false)
    expect(windowEvents(browser)).toBeUndefined()
    reloadApplication('/sign-in', browser)
    expect(assign).toHaveBeenCalledWith('/sign-in')
  })
})

describe('toasts and pages', () => {
  it('takes a page’s toasts away when another page opens, not when its filters change', async () => {
    const shown: string[] = []
    const dismissed: string[] = []
    setToastSink((_kind, message, _description, id) => shown.push(`${id}:${message}`), (id) => dismissed.push(id))
    const blank = defineComponent({ render: () => h('div') })
    const router = createRouter({ history: createMemoryHistory(), routes: [{ path: '/:rest(.*)*', component: blank }] })
    leaveToastsWithPage(router)
    await router.push('/stations?room=office')
    showToast('error', 'Fehler im Eingang')
    await router.push('/stations?room=office&status=new')
    expect(dismissed).toEqual([])
    await router.push('/stations?room=filling')
    expect(dismissed).toEqual([shown[0].split(':')[0]])
    showToast('error', 'Fehler beim Abfüllen')
    await router.push('/inventory')
    expect(dismissed).toHaveLength(2)
    setToastSink(null)
  })
})
