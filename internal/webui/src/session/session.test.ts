import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { effectScope, nextTick, ref } from 'vue'
import { createPinia, setActivePinia } from 'pinia'
import { createApiClient } from '../api/client'
import { createDataChangeFeed } from '../frame/dataChanges'
import { setToastSink } from '../api/notices'
import type { Session } from '../frame/gate'
import { fakeFetch, json, never } from '../testing/fakeFetch'
import { signOut } from './calls'
import { takeEnded } from './endedNotice'
import { useGreeting } from './greeting'
import { avatarSource, initialsOf } from './identity'
import { createIdleTracker } from './idleTracker'
import { createSessionHeartbeat, createSessionSync } from './pollers'
import { startSessionServices } from './services'
import { createFreshnessPoller } from '../shell/freshness'
import { useSession } from './store'

const t = (key: string) => key

function session(idleTimeoutSeconds = 900, id = 'u1', extra: Partial<Session> = {}): Session {
  return {
    user: { id, displayName: 'Erika Muster', avatarUrl: '', role: 'pharmacist' },
    pharmacy: { id: 'p1', name: 'Demo-Apotheke', language: 'de' },
    session: { expiresAt: '', idleTimeoutSeconds, sessionVersion: 3 },
    workstation: { id: '', hostname: '' },
    ...extra,
  }
}

beforeEach(() => {
  vi.useFakeTimers()
  setActivePinia(createPinia())
})
afterEach(() => {
  vi.useRealTimers()
  setToastSink(null)
})

describe('session store', () => {
  it('counts epochs for new accounts, greetings and sign-outs', () => {
    const store = useSession()
    const steps: Array<[Session | undefined, boolean, number, number]> = [
      [undefined, false, 0, 0], // nothing known: nothing changes
      [session(), false, 1, 0], // first account
      [session(), false, 1, 0], // the same account again (a heartbeat)
      [session(900, 'u2'), false, 2, 0], // another account
      [session(900, 'u2'), true, 3, 1], // a sign-in greets
      [undefined, false, 4, 1], // signed out
    ]
    for (const [s, greet, epoch, count] of steps) {
      store.applySession(s, { greet })
      expect([store.sessionEpoch, store.signInCount], JSON.stringify(s?.user)).toEqual([epoch, count])
    }
    expect(store.roles).toEqual(['staff'])
    expect(store.sessionVersion).toBe(0)
  })

  it('names the station by its name from the session, by its id where none is given', () => {
    const store = useSession()
    const cases: Array<[Session['workstation'], string | null]> = [
      [{ id: 'rezeptur', hostname: '', label: 'Rezeptur' }, 'Rezeptur'],
      [{ id: 'rezeptur', hostname: '', label: '' }, 'rezeptur'],
      [{ id: '', hostname: '', label: 'Rezeptur' }, null],
    ]
    for (const [workstation, title] of cases) {
      store.applySession(session(900, 'u1', { workstation }))
      expect(store.stationTitle, JSON.stringify(workstation)).toBe(title)
    }
  })

  it('keeps the time-out for 0 and takes only positive safe session versions', () => {
    const store = useSession()
    store.applySession(session(300))
    expect(store.idleTimeoutMs).toBe(300000)
    store.applySession(session(0))
    expect(store.idleTimeoutMs).toBe(300000)
    expect(store.sessionVersion).toBe(3)
    store.applySession(session(300, 'u1', { session: { sessionVersion: 1.5 } }))
    expect(store.sessionVersion).toBe(3)
    expect(store.hostname).toBeNull()
    expect(store.roles).toEqual(['staff', 'pharmacist'])
  })

  it('empties the test documents when test mode turns off', () => {
    const store = useSession()
    store.applyInfo({ demo: true, version: '1.2.3', networkClient: true, inventoryExpiryAvailable: 'yes' as never })
    store.captureTestDocument({ id: 'a' })
    store.captureTestDocument({ id: 'b' })
    expect(store.testDocuments.map((d) => d.id)).toEqual(['b', 'a'])
    expect(store.inventoryExpiryAvailable).toBeUndefined()
    store.applyInfo({ demo: false })
    expect([store.flags.testMode, store.testCount, store.networkClient]).toEqual([false, 0, false])
  })
})

describe('idle tracker', () => {
  function tracked(timeoutSeconds: number) {
    const store = useSession()
    store.applySession(session(timeoutSeconds))
    const target = new EventTarget()
    const o = { onLogout: vi.fn(), onStay: vi.fn(), onActivity: vi.fn(), onExpire: vi.fn() }
    const tracker = createIdleTracker({
      timeoutMs: () => store.idleTimeoutMs,
      enabled: () => store.signedIn,
      target,
      ...o,
    })
    return { tracker, target, ...o }
  }

  it('warns during the last minute, at most half the time-out, and signs out once', async () => {
    for (const [seconds, warnFrom] of [
      [300, 240],
      [90, 45],
    ] as const) {
      const { tracker, onLogout } = tracked(seconds)
      await vi.advanceTimersByTimeAsync((warnFrom - 1) * 1000)
      expect(tracker.warning.value, `${seconds}`).toBe(false)
      await vi.advanceTimersByTimeAsync(1000)
      expect([tracker.warning.value, tracker.secondsLeft.value], `${seconds}`).toEqual([true, seconds - warnFrom])
      await vi.advanceTimersByTimeAsync((seconds - warnFrom) * 1000)
      expect(onLogout).toHaveBeenCalledTimes(1)
      await vi.advanceTimersByTimeAsync(10000)
      expect(onLogout).toHaveBeenCalledTimes(1)
      tracker.stop()
    }
  })

  it('ignores the mouse while warning; only stay ends the warning', async () => {
    const { tracker, target, onStay, onActivity, onLogout } = tracked(90)
    target.dispatchEvent(new Event('pointermove'))
    expect(onActivity).toHaveBeenCalledTimes(1)
    await vi.advanceTimersByTimeAsync(46000)
    expect(tracker.warning.value).toBe(true)
    for (const name of ['pointermove', 'keydown', 'wheel']) target.dispatchEvent(new Event(name))
    await vi.advanceTimersByTimeAsync(1000)
    expect(tracker.warning.value).toBe(true)
    expect(onActivity).toHaveBeenCalledTimes(1)
    tracker.stay()
    expect([tracker.warning.value, onStay.mock.calls.length]).toEqual([false, 1])
    await vi.advanceTimersByTimeAsync(44000)
    expect(tracker.warning.value).toBe(false)
    expect(onLogout).not.toHaveBeenCalled()
    tracker.stop()
  })

  it('does not count time without a user', async () => {
    const store = useSession()
    const onLogout = vi.fn()
    createIdleTracker({
      timeoutMs: () => 2000,
      enabled: () => store.signedIn,
      onLogout,
      target: new EventTarget(),
    })
    await vi.advanceTimersByTimeAsync(10000)
    store.applySession(session())
    await vi.advanceTimersByTimeAsync(1000)
    expect(onLogout).not.toHaveBeenCalled()
    await vi.advanceTimersByTimeAsync(1000)
    expect(onLogout).toHaveBeenCalledTimes(1)
  })
})

describe('session pollers', () => {
  it('sends one foreground heartbeat per 30 seconds however busy the user is', async () => {
    const server = fakeFetch(() => json(200, session()))
    const client = createApiClient({ fetch: server.fetch })
    const apply = vi.fn()
    const heartbeat = createSessionHeartbeat({ client, enabled: () => true, owner: () => 'a', apply })
    for (let i = 0; i < 29; i++) {
      heartbeat.request()
      await vi.advanceTimersByTimeAsync(1000)
    }
    expect(server.calls).toHaveLength(1)
    await vi.advanceTimersByTimeAsync(1000)
    expect(server.calls).toHaveLength(2)
    await vi.advanceTimersByTimeAsync(60000)
    expect(server.calls).toHaveLength(2)
    expect(server.calls[0].headers['X-Kalvento-Background']).toBeUndefined()
    expect(apply).toHaveBeenCalledTimes(2)
  })

  it('skips a sync turn while one still runs and drops answers of an older owner', async () => {
    let answer: (r: Response) => void = () => undefined
    const server = fakeFetch(() => new Promise<Response>((resolve) => (answer = resolve)))
    const owner = ref('a')
    const apply = vi.fn()
    const scope = effectScope()
    const sync = scope.run(() =>
      createSessionSync({
        client: createApiClient({ fetch: server.fetch }),
        enabled: () => true,
        owner: () => owner.value,
        apply,
      }),
    )!
    await vi.advanceTimersByTimeAsync(120000)
    expect(server.calls).toHaveLength(1)
    expect(server.calls[0].headers['X-Kalvento-Background']).toBe('1')
    owner.value = 'b'
    answer(json(200, session()))
    await vi.advanceTimersByTimeAsync(0)
    expect(apply).not.toHaveBeenCalled()
    await vi.advanceTimersByTimeAsync(60000)
    expect(server.calls).toHaveLength(2)
    sync.stop()
    scope.stop()
  })
})

describe('session services', () => {
  function start(info: { networkClient: boolean; demo?: boolean }, handler: Parameters<typeof fakeFetch>[0]) {
    const store = useSession()
    store.applySession(session())
    store.applyInfo(info)
    const server = fakeFetch(handler)
    const reload = vi.fn()
    const scope = effectScope()
    const services = scope.run(() =>
      startSessionServices({
        client: createApiClient({ fetch: server.fetch }),
        store,
        t,
        reload,
        target: new EventTarget(),
      }),
    )!
    return { store, server, reload, services, scope }
  }

  it('ends the session at a device-status 401 with a reload at "/" and no logout call', async () => {
    const { store, server, reload, scope } = start({ networkClient: true }, ({ path }) =>
      path === '/api/v1/auth/device-status' ? json(401, { error: { code: 'auth.required' } }) : never(),
    )
    await vi.advanceTimersByTimeAsync(1000)
    expect(reload).toHaveBeenCalledWith('/')
    expect(reload).toHaveBeenCalledTimes(1)
    expect(store.signedIn).toBe(false)
    expect(server.calls.map((c) => c.path)).toEqual(['/api/v1/auth/device-status'])
    expect(server.calls[0].headers['X-Kalvento-Background']).toBe('1')
    scope.stop()
  })

  it('never asks for the device status on the server or in a demonstration', async () => {
    for (const info of [{ networkClient: false }, { networkClient: true, demo: true }]) {
      const { server, services, scope } = start(info, () => json(204, undefined))
      await vi.advanceTimersByTimeAsync(5000)
      expect(server.calls.filter((c) => c.path === '/api/v1/auth/device-status'), JSON.stringify(info)).toEqual([])
      services.stop()
      scope.stop()
    }
  })

  it('keeps a slow device-status check to one at a time', async () => {
    const { server, services, scope } = start({ networkClient: true }, () => never())
    await vi.advanceTimersByTimeAsync(3500)
    expect(server.calls).toHaveLength(1)
    await vi.advanceTimersByTimeAsync(2600) // its 4-second limit ended it at 5 s
    expect(server.calls).toHaveLength(2)
    services.stop()
    scope.stop()
  })

  it('signs out after the time-out and keeps the user when the server refuses', async () => {
    const toasts: string[] = []
    setToastSink((_kind, message) => toasts.push(message))
    const { store, server, reload, services, scope } = start({ networkClient: false }, ({ path }) =>
      path === '/api/v1/auth/logout' ? json(500, { error: { code: 'internal.error' } }) : never(),
    )
    store.applySession(session(60))
    await vi.advanceTimersByTimeAsync(60000)
    const logouts = () => server.calls.filter((c) => c.path === '/api/v1/auth/logout')
    expect(logouts()).toHaveLength(1)
    expect(toasts).toEqual(['user.signOutFailed'])
    expect(reload).not.toHaveBeenCalled()
    expect(store.signedIn).toBe(true)
    // The idle time-out watches again after the failed sign-out.
    await vi.advanceTimersByTimeAsync(60000)
    expect(logouts()).toHaveLength(2)
    services.stop()
    scope.stop()
  })
  it('holds the session pollers from the moment the idle sign-out begins and lets them go on when it is refused', async () => {
    setToastSink(() => undefined)
    let answerLogout: (r: Response) => void = () => undefined
    const { store, server, services, scope } = start({ networkClient: false }, ({ path }) => {
      if (path === '/api/v1/auth/logout') return new Promise<Response>((resolve) => (answerLogout = resolve))
      if (path.startsWith('/api/v1/data-changes')) return json(200, { cursor: 'c1', changed: [], reset: false })
      return never() // the freshness reads are under way when the time-out comes
    })
    store.applySession(session(90))
    // The layout's pollers, switched as the layout switches them.
    const polling = () => store.signedIn && !services.ending.value
    const client = createApiClient({ fetch: server.fetch })
    const { freshness, feed } = scope.run(() => ({
      freshness: createFreshnessPoller(client, false, () => false, { events: new EventTarget(), enabled: polling }),
      feed: createDataChangeFeed(client, false, polling, () => store.owner),
    }))!
    const polls = () => server.calls.filter((c) => /\/api\/v1\/(data-freshness|data-changes|auth\/session)/.test(c.path))
    await vi.advanceTimersByTimeAsync(89000)
    const before = polls().length
    expect(before).toBeGreaterThan(2)
    await vi.advanceTimersByTimeAsync(1000)
    expect(server.calls.filter((c) => c.path === '/api/v1/auth/logout')).toHaveLength(1)
    // Nothing under way is left to be answered after the logout.
    const reads = polls().filter((c) => c.path.startsWith('/api/v1/data-freshness'))
    expect(reads.map((c) => c.init.signal?.aborted)).toEqual(reads.map(() => true))
    await vi.advanceTimersByTimeAsync(10000)
    expect(polls().length).toBe(before)
    answerLogout(json(500, { error: { code: 'internal.error' } }))
    await vi.advanceTimersByTimeAsync(4000)
    expect(polls().length).toBeGreaterThan(before)
    freshness.stop()
    feed.stop()
    services.stop()
    scope.stop()
  })
})

describe('why a session ended', () => {
  beforeEach(() => sessionStorage.clear())

  it('tells the sign-in page once why the session ended, and nothing for a sign-out of the user', async () => {
    const cases: Array<{ name: string; end: (s: ReturnType<typeof startServices>) => Promise<void>; notice: unknown }> = [
      {
        name: 'the idle time-out',
        end: async ({ store }) => {
          store.applySession(session(120))
          await vi.advanceTimersByTimeAsync(120000)
        },
        notice: { reason: 'idle', minutes: 2 },
      },
      { name: 'the server, idle', end: ({ services }) => Promise.resolve(services.sessionExpired({ code: 'auth.session_idle_timeout' })), notice: { reason: 'idle', minutes: 15 } },
      {
        name: 'the server, restarted',
        end: ({ services }) => Promise.resolve(services.sessionExpired({ code: 'auth.session_invalidated', params: { reason: 'serverRestart' } })),
        notice: { reason: 'restart' },
      },
      { name: 'the server, otherwise', end: ({ services }) => Promise.resolve(services.sessionExpired({ code: 'auth.session_invalidated' })), notice: { reason: 'ended' } },
      {
        name: 'the user',
        end: async ({ services }) => {
          await services.signOut()
        },
        notice: null,
      },
    ]
    for (const c of cases) {
      sessionStorage.clear()
      const s = startServices()
      await c.end(s)
      expect(s.reload, c.name).toHaveBeenCalledWith('/')
      expect(takeEnded(), c.name).toEqual(c.notice)
      expect(takeEnded(), `${c.name}, again`).toBeNull()
      s.services.stop()
      s.scope.stop()
    }
  })

  function startServices() {
    const store = useSession()
    store.applySession(session())
    const server = fakeFetch(({ path }) => (path === '/api/v1/auth/logout' ? json(204, undefined) : never()))
    const reload = vi.fn()
    const scope = effectScope()
    const services = scope.run(() =>
      startSessionServices({ client: createApiClient({ fetch: server.fetch }), store, t, reload, target: new EventTarget() }),
    )!
    return { store, reload, services, scope }
  }
})

describe('signOut', () => {
  it('reloads at "/" unless the logout fails with anything but 401 or 403', async () => {
    const cases: Array<[number, boolean]> = [
      [204, true],
      [401, true],
      [403, true],
      [500, false],
      [0, false],
    ]
    for (const [status, done] of cases) {
      const server = fakeFetch(() => (status === 0 ? Promise.reject(new TypeError('offline')) : json(status, undefined)))
      const navigate = vi.fn()
      expect(await signOut(createApiClient({ fetch: server.fetch }), t, navigate), `${status}`).toBe(done)
      expect(navigate.mock.calls, `${status}`).toEqual(done ? [['/']] : [])
      expect(server.calls[0].headers['X-Kalvento-Background']).toBe('1')
    }
  })
})

describe('greeting', () => {
  async function greeting(signInCount: number, handedOver: boolean) {
    const store = useSession()
    const chrome = ref(false)
    const take = vi.fn(() => Promise.resolve(handedOver))
    const scope = effectScope()
    const g = scope.run(() => useGreeting({ store, chrome: () => chrome.value, take }))!
    store.applySession(session(), { greet: signInCount > 0 })
    await nextTick()
    chrome.value = true
    await vi.advanceTimersByTimeAsync(0)
    return { g, store, take, scope }
  }

  it('greets after a sign-in in this page, once the route has the frame', async () => {
    const { g, scope } = await greeting(1, false)
    expect(g.visible.value).toBe(true)
    await vi.advanceTimersByTimeAsync(2000)
    expect(g.visible.value).toBe(false)
    scope.stop()
  })

  it('greets a hand-off from the set-up window only when the flag was set', async () => {
    for (const handedOver of [true, false]) {
      setActivePinia(createPinia())
      const { g, take, store, scope } = await greeting(0, handedOver)
      expect(take).toHaveBeenCalledTimes(1)
      expect(g.visible.value, `${handedOver}`).toBe(handedOver)
      store.applySession(undefined)
      await nextTick()
      expect(g.visible.value).toBe(false)
      scope.stop()
    }
  })
})

describe('identity', () => {
  it('chooses the avatar address and the initials', () => {
    expect(avatarSource({ avatarUrl: '' })).toBeUndefined()
    expect(avatarSource({ avatarUrl: '/api/v1/account/avatar?v=2' })).toBe('/api/v1/account/avatar?v=2')
    expect(avatarSource({ avatarUrl: 'https://elsewhere/a.png' })).toBe('/api/v1/account/avatar')
    expect(avatarSource({ avatarUrl: '/api/v1/account/avatarX' })).toBe('/api/v1/account/avatar')
    const names: Array<[string, string]> = [
      ['erika', 'E'],
      ['Erika Mustermann-Schmidt', 'ES'],
      ['  anna  ', 'A'],
      ['𝒜lpha 𝒵eta', '𝒜𝒵'],
      ['', ''],
    ]
    for (const [name, initials] of names) expect(initialsOf(name), name).toBe(initials)
  })
})
