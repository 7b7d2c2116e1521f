// The session pollers: the heartbeat that carries user activity to the
// server, the sync that notices changes of the session, and a workstation's
// check that its server still holds the session. Each allows one call at a
// time and drops answers that belong to an older owner.

import { watch } from 'vue'
import type { ApiClient } from '../api/client'
import { ApiFailure } from '../api/fault'
import { checkDeviceStatus, readSession, type Session } from '../api/session'

export const HEARTBEAT_MS = 30000
export const SYNC_MS = 60000
export const DEVICE_STATUS_MS = 1000
export const DEVICE_STATUS_TIMEOUT_MS = 4000

interface PollerOptions {
  client: ApiClient
  enabled: () => boolean
  owner: () => string
}

interface SessionPollerOptions extends PollerOptions {
  apply: (session: Session) => void
}

// Reads the session and applies it when the owner is still the one it was
// read for; failures are ignored.
async function readAndApply(o: SessionPollerOptions, background: boolean): Promise<void> {
  const owner = o.owner()
  try {
    const session = await readSession(o.client, { background })
    if (o.owner() === owner && o.enabled()) o.apply(session)
  } catch {
    // the last good state stays
  }
}

// Each activity asks for a heartbeat; at most one begins per period. The
// heartbeat is a foreground call, so the server counts it as activity.
export function createSessionHeartbeat(o: SessionPollerOptions & { periodMs?: number; clock?: () => number }) {
  const period = o.periodMs ?? HEARTBEAT_MS
  const clock = o.clock ?? Date.now
  let lastOwner: string | undefined
  let lastStart = Number.NEGATIVE_INFINITY
  let timer: ReturnType<typeof setTimeout> | undefined

  function drop(): void {
    if (timer !== undefined) clearTimeout(timer)
    timer = undefined
  }

  function run(): void {
    lastStart = clock()
    void readAndApply(o, false)
  }

  return {
    request(): void {
      if (!o.enabled()) return
      const owner = o.owner()
      if (owner !== lastOwner) {
        lastOwner = owner
        lastStart = Number.NEGATIVE_INFINITY
        drop()
      }
      const since = clock() - lastStart
      if (since >= period) {
        drop()
        run()
      } else if (timer === undefined) {
        timer = setTimeout(() => {
          timer = undefined
          if (o.enabled() && o.owner() === lastOwner) run()
        }, period - since)
      }
    },
    stop: drop,
  }
}

// Reads the session in the background once a period while enabled; a read
// still running skips a turn. A change of the enabled state or the owner
// restarts the period.
export function createSessionSync(o: SessionPollerOptions & { periodMs?: number }) {
  const period = o.periodMs ?? SYNC_MS
  let interval: ReturnType<typeof setInterval> | undefined
  let running = false

  async function synchronize(): Promise<void> {
    if (running) return
    running = true
    try {
      await readAndApply(o, true)
    } finally {
      running = false
    }
  }

  function restart(on: boolean): void {
    if (interval !== undefined) clearInterval(interval)
    interval = on ? setInterval(() => void synchronize(), period) : undefined
  }
  const stopWatch = watch(() => [o.enabled(), o.owner()] as const, ([on]) => restart(on), { immediate: true })

  return {
    synchronize,
    stop(): void {
      stopWatch()
      restart(false)
    },
  }
}

// A workstation asks its own program once a second whether the server still
// holds its session; a 401 for the current owner ends the session here.
export function createDeviceStatusPoll(
  o: PollerOptions & { onEnded: () => void; periodMs?: number; timeoutMs?: number },
) {
  const period = o.periodMs ?? DEVICE_STATUS_MS
  let interval: ReturnType<typeof setInterval> | undefined
  let running: AbortController | undefined

  async function poll(): Promise<void> {
    if (running) return
    const own = new AbortController()
    running = own
    const owner = o.owner()
    try {
      await checkDeviceStatus(o.client, {
        background: true,
        timeoutMs: o.timeoutMs ?? DEVICE_STATUS_TIMEOUT_MS,
        signal: own.signal,
      })
    } catch (err) {
      if (!own.signal.aborted && err instanceof ApiFailure && err.status === 401 && o.owner() === owner) {
        o.onEnded()
      }
    } finally {
      if (running === own) running = undefined
    }
  }

  function restart(on: boolean): void {
    if (interval !== undefined) clearInterval(interval)
    interval = undefined
    running?.abort()
    running = undefined
    if (on) interval = setInterval(() => void poll(), period)
  }
  const stopWatch = watch(() => [o.enabled(), o.owner()] as const, ([on]) => restart(on), { immediate: true })

  return {
    stop(): void {
      stopWatch()
      restart(false)
    },
  }
}
