// What the root component runs while a member of staff is signed in: the
// idle tracker, the heartbeat, the sync and, on a workstation, the device
// status; and the three ways a session ends, each with a reload at "/".

import { inject, shallowRef, type InjectionKey } from 'vue'
import type { ApiClient } from '../api/client'
import { reloadApplication } from '../frame/reload'
import type { Translate } from '../i18n/catalogue'
import { refreshSession, signOut } from './calls'
import { createIdleTracker, type IdleTracker } from './idleTracker'
import { createDeviceStatusPoll, createSessionHeartbeat, createSessionSync } from './pollers'
import type { SessionStore } from './store'

export interface SessionServiceOptions {
  client: ApiClient
  store: SessionStore
  t: Translate
  reload?: (path: string) => void
  target?: EventTarget
  clock?: () => number
}

export function startSessionServices(o: SessionServiceOptions) {
  const reload = o.reload ?? ((path: string) => reloadApplication(path))
  const { client, store } = o
  const active = () => store.signedIn
  const owner = () => store.owner
  const apply = (session: Parameters<SessionStore['applySession']>[0]) => store.applySession(session)
  let ended = false

  const heartbeat = createSessionHeartbeat({ client, enabled: active, owner, apply, clock: o.clock })
  const sync = createSessionSync({ client, enabled: active, owner, apply })

  // The server ended the session: forget it here, without a logout call.
  function expireLocally(): void {
    if (ended) return
    ended = true
    tracker.value.stop()
    store.applySession(undefined)
    reload('/')
  }

  async function signOutNow(): Promise<boolean> {
    const done = await signOut(client, o.t, reload)
    if (done) {
      ended = true
      tracker.value.stop()
    } else if (!ended) {
      // Still signed in: the idle time-out watches again.
      tracker.value.stop()
      tracker.value = newTracker()
    }
    return done
  }

  function newTracker(): IdleTracker {
    return createIdleTracker({
      timeoutMs: () => store.idleTimeoutMs,
      enabled: active,
      onActivity: () => heartbeat.request(),
      onLogout: () => void signOutNow(),
      onExpire: expireLocally,
      onStay: () => void refreshSession(client, apply),
      clock: o.clock,
      target: o.target,
    })
  }
  const tracker = shallowRef<IdleTracker>(newTracker())

  const deviceStatus = createDeviceStatusPoll({
    client,
    enabled: () => active() && store.networkClient && !store.demo,
    owner,
    onEnded: expireLocally,
  })

  return {
    tracker,
    synchronize: sync.synchronize,
    signOut: signOutNow,
    // The client's hook: the server says the session has ended.
    sessionExpired(): void {
      if (active()) expireLocally()
    },
    stop(): void {
      tracker.value.stop()
      heartbeat.stop()
      sync.stop()
      deviceStatus.stop()
    },
  }
}

export type SessionServices = ReturnType<typeof startSessionServices>

export const SESSION_SERVICES_KEY: InjectionKey<SessionServices> = Symbol('kalvento.session-services')

export function useSessionServices(): SessionServices | null {
  return inject(SESSION_SERVICES_KEY, null)
}
