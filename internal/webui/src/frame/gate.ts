// The gate: which of installation, set-up, server console, sign-in or the
// application the window shows, decided from the server's answers.

import { inject, type InjectionKey } from 'vue'
import type { ApiClient } from '../api/client'
import { readSession, type Session } from '../api/session'
import { readSetupState, type SetupState } from '../api/setup'
import { faultOf } from '../api/fault'
import { endedByRestart, rememberEnded } from '../session/endedNotice'

export type { Session } from '../api/session'

export type Decision =
  | { kind: 'app'; session: Session }
  | { kind: 'setup' | 'installation' | 'server' | 'signIn' }

export const GATE_ADDRESSES = {
  setup: '/setup',
  installation: '/installation',
  server: '/server',
  signIn: '/sign-in',
} as const
export const GATE_PATHS: readonly string[] = Object.values(GATE_ADDRESSES)

export const DEFAULT_FAILSAFE_MS = 2500

export type OnSession = (session: Session | undefined, options: { greet: boolean }) => void

export interface Gate {
  resolve: () => Promise<Decision>
  adopt: (session: Session) => void
  invalidate: () => void
}

const SIGN_IN: Decision = { kind: 'signIn' }

async function decide(api: ApiClient): Promise<Decision> {
  let state: SetupState
  try {
    state = await readSetupState(api, { background: true })
  } catch {
    return SIGN_IN
  }
  if (state.installationRequired === true) {
    return { kind: state.installationRole === 'desktop' ? 'setup' : 'installation' }
  }
  if (state.serverAdministration === true) return { kind: 'server' }
  if (state.setupRequired === true) return { kind: 'setup' }
  try {
    return { kind: 'app', session: await readSession(api, { background: true }) }
  } catch (err) {
    // A page opened with a session that a restart of the server ended: the
    // sign-in says so.
    if (endedByRestart(faultOf(err))) rememberEnded({ reason: 'restart' })
    return SIGN_IN
  }
}

export function createGate(api: ApiClient, onSession: OnSession, failsafeMs = DEFAULT_FAILSAFE_MS): Gate {
  let generation = 0
  let result: Decision | undefined
  let running: Promise<Decision> | undefined
  // A resolution outlived the failsafe: until it ends, resolve answers sign-in.
  let overdue = false

  function start(): Promise<Decision> {
    const mine = generation
    const p = decide(api).then((decision) => {
      if (mine === generation) {
        result = decision
        running = undefined
        overdue = false
        onSession(decision.kind === 'app' ? decision.session : undefined, { greet: false })
      }
      return decision
    })
    running = p
    return p
  }

  return {
    async resolve() {
      if (result) return result
      if (running && overdue) return SIGN_IN
      const pending = running ?? start()
      let timer: ReturnType<typeof setTimeout> | undefined
      const failsafe = new Promise<Decision>((done) => {
        timer = setTimeout(() => {
          overdue = true
          done(SIGN_IN)
        }, failsafeMs)
      })
      try {
        return await Promise.race([pending, failsafe])
      } finally {
        clearTimeout(timer)
      }
    },
    adopt(session) {
      generation++
      running = undefined
      overdue = false
      result = { kind: 'app', session }
      onSession(session, { greet: true })
    },
    invalidate() {
      generation++
      running = undefined
      overdue = false
      result = undefined
      onSession(undefined, { greet: false })
    },
  }
}

export const GATE_KEY: InjectionKey<Gate> = Symbol('kalvento.gate')

export function useGate(): Gate {
  const gate = inject(GATE_KEY, null)
  if (!gate) throw new Error('useGate() needs the gate provided by the application frame')
  return gate
}
