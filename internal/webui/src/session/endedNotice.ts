// Why the last session of this tab ended, carried across the reload to the
// sign-in page, which says so once: the idle time-out (with its minutes), a
// restart of the server, or the server ending the session otherwise. Kept in the tab's session storage, which a
// new tab does not share.

import type { Fault } from '../api/fault'

const KEY = 'kalvento.sessionEnded'

export type EndedNotice = { reason: 'idle'; minutes: number } | { reason: 'restart' } | { reason: 'ended' }

// What the sign-in page is to say of the server's end of a session.
export function endedNoticeOf(fault: Fault | undefined, minutes: number): EndedNotice {
  if (fault?.code === 'auth.session_idle_timeout') return { reason: 'idle', minutes }
  if (endedByRestart(fault)) return { reason: 'restart' }
  return { reason: 'ended' }
}

// The server was restarted since the session was signed in, which ended it.
export function endedByRestart(fault: Fault | undefined): boolean {
  return fault?.code === 'auth.session_invalidated' && fault.params?.reason === 'serverRestart'
}

function storage(): Storage | null {
  try {
    return globalThis.sessionStorage ?? null
  } catch {
    return null
  }
}

export function rememberEnded(notice: EndedNotice): void {
  try {
    storage()?.setItem(KEY, JSON.stringify(notice))
  } catch {
    // a tab that stores nothing signs in without the notice
  }
}

// The notice, once: taking it forgets it.
export function takeEnded(): EndedNotice | null {
  const store = storage()
  let text: string | null = null
  try {
    text = store?.getItem(KEY) ?? null
    store?.removeItem(KEY)
  } catch {
    return null
  }
  if (!text) return null
  try {
    const value: unknown = JSON.parse(text)
    if (typeof value !== 'object' || value === null) return null
    const v = value as Record<string, unknown>
    if (v.reason === 'idle' && typeof v.minutes === 'number' && Number.isFinite(v.minutes) && v.minutes > 0) {
      return { reason: 'idle', minutes: Math.round(v.minutes) }
    }
    if (v.reason === 'restart') return { reason: 'restart' }
    return v.reason === 'ended' ? { reason: 'ended' } : null
  } catch {
    return null
  }
}
