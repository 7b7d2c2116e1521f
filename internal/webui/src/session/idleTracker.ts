// The idle time-out: user activity on the page keeps the session; the last
// part of the time-out shows a warning that only "stay" ends; at the end the
// user is signed out.

import { ref, type Ref } from 'vue'

export const ACTIVITY_EVENTS = [
  'keydown', 'pointerdown', 'pointermove', 'wheel', 'touchstart', 'touchmove', 'scroll',
] as const
export const IDLE_TICK_MS = 1000
export const DEFAULT_WARNING_MS = 60000

export interface IdleTrackerOptions {
  timeoutMs: () => number
  warningMs?: number
  enabled: () => boolean
  onActivity?: () => void
  onLogout?: () => void
  onExpire?: () => void
  onStay?: () => void
  clock?: () => number
  target?: EventTarget
}

export interface IdleTracker {
  warning: Ref<boolean>
  secondsLeft: Ref<number>
  stay(): void
  expire(): void
  stop(): void
}

// How long before the time-out the warning shows: the given warning time,
// but at most half the time-out.
export function warningWindowMs(timeoutMs: number, warningMs = DEFAULT_WARNING_MS): number {
  return Math.min(warningMs, timeoutMs / 2)
}

export function createIdleTracker(options: IdleTrackerOptions): IdleTracker {
  const clock = options.clock ?? Date.now
  const target = options.target ?? document
  const warningMs = options.warningMs ?? DEFAULT_WARNING_MS
  const warning = ref(false)
  const secondsLeft = ref(0)
  let last = clock()
  let ended = false

  function onEvent(): void {
    if (ended || warning.value) return
    last = clock()
    if (options.enabled()) options.onActivity?.()
  }

  function tick(): void {
    if (ended) return
    const now = clock()
    if (!options.enabled()) {
      last = now
      warning.value = false
      return
    }
    const timeout = options.timeoutMs()
    const elapsed = now - last
    if (elapsed >= timeout) {
      end()
      options.onLogout?.()
      return
    }
    const left = timeout - elapsed
    if (left <= warningWindowMs(timeout, warningMs)) {
      warning.value = true
      secondsLeft.value = Math.ceil(left / 1000)
    } else {
      warning.value = false
    }
  }

  for (const name of ACTIVITY_EVENTS) target.addEventListener(name, onEvent, { capture: true, passive: true })
  const timer = setInterval(tick, IDLE_TICK_MS)

  function end(): void {
    if (ended) return
    ended = true
    clearInterval(timer)
    for (const name of ACTIVITY_EVENTS) target.removeEventListener(name, onEvent, { capture: true })
    warning.value = false
  }

  return {
    warning,
    secondsLeft,
    stay() {
      if (ended) return
      warning.value = false
      last = clock()
      options.onStay?.()
    },
    expire() {
      if (ended) return
      end()
      options.onExpire?.()
    },
    stop: end,
  }
}
