// What the root component runs while a member of staff is signed in: the
// idle tracker, the heartbeat, the sync and, on a workstation, the device
// status; and the three ways a session ends, each with a reload at "/".
// From the moment a sign-out begins the session's pollers hold still, so
// that none asks on after the session is gone.

import { inject, readonly, ref, shallowRef, type InjectionKey } from 'vue'
import type { ApiClient } from '../api/client'
import { reloadApplication } from '../frame/reload'
import type { Translate } from '../i18n/catalogue'
import type { Fault } from '../api/fault'
import { refreshSession, signOut } from './calls'
import { endedNoticeOf, rememberEnded } from './endedNotice'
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
  // The session is being ended: its pollers send nothing more. A sign-out
  // the server refuses lets them go on.
  const ending = ref(false)
  const active = () => store.signedIn && !ending.value
  const owner = () => store.owner
  const apply = (session: Parameters<SessionStore['applySession']>[0]) => store.applySession(session)
  let ended = false

  const heartbeat = createSessionHeartbeat({ client, enabled: active, owner, apply, clock: o.clock })
  const sync = createSessionSync({ client, enabled: active, owner, apply })

  const idleMinutes = () => Math.max(1, Math.round(store.idleTimeoutMs / 60000))

  // The server ended the session: forget it here, without a logout call.
  // The sign-in page says why.
  function expireLocally(fault?: Fault): void {
    if (ended) return
    ended = true
    ending.value = true
    tracker.value.stop()
    const minutes = idleMinutes()
    store.applySession(undefined)
    rememberEnded(endedNoticeOf(fault, minutes))
    reload('/')
  }

  // `idle`: the time-out signs out, and the sign-in page says so.
  async function signOutNow(idle = false): Promise<boolean> {
    const minutes = idleMinutes()
    const navigate = (path: string) => {
      if (idle) rememberEnded({ reason: 'idle', minutes })
      reload(path)
    }
    ending.value = true
    const done = await signOut(client, o.t, navigate)
    if (done) {
      ended = true
      tracker.value.stop()
    } else if (!ended) {
      // Still signed in: the pollers go on and the idle time-out watches
      // again.
      ending.value = false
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
      onLogout: () => void signOutNow(true),
      onExpire: () => expireLocally(),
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
    onEnded: () => expireLocally(),
  })

  return {
    tracker,
    // True from the start of a sign-out or the end of the session: what polls
    // for the session stops asking.
    ending: readonly(ending),
    synchronize: sync.synchronize,
    signOut: () => signOutNow(),
    // The client's hook: the server says the session has ended.
    sessionExpired(fault?: Fault): void {
      if (active()) expireLocally(fault)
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
