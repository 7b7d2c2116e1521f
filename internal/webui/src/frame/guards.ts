// The guards run before every navigation, in this order: old addresses, the
// gate, and the parameters carried from address to address.

import type { LocationQuery, LocationQueryRaw, RouteLocationNormalized, Router } from 'vue-router'
import { GATE_ADDRESSES, GATE_PATHS, type Gate } from './gate'
import { restrictedPaths, rolesOf } from './navigation'

// Carried across navigation. The signature agent's token is not among them:
// secrets stay out of addresses, history and logs (see qesAgent.ts).
export const CARRIED_PARAMETERS = ['lang', 'station', 'invite', 'qesAgentUrl'] as const

const CARRIED_STATUSES = [
  'new', 'confirmed', 'inprocess', 'manufactured', 'pickupready', 'delivered', 'onhold_feedback',
  'onhold_doc_feedback', 'onhold_missing_goods', 'onhold_other',
]

export function firstValue(query: LocationQuery | LocationQueryRaw, name: string): string | undefined {
  const v = query[name]
  const first = Array.isArray(v) ? v[0] : v
  return typeof first === 'string' ? first : typeof first === 'number' ? String(first) : undefined
}

export interface Target {
  path: string
  query: Record<string, string>
}

// The address an old link now lives at, or nothing.
export function oldAddressRedirect(path: string, query: LocationQuery): Target | undefined {
  const room = firstValue(query, 'room')
  const view = firstValue(query, 'view')
  const old =
    (path === '/stations' &&
      ['pickup', 'shipping', 'fulfillment', 'quick-print', 'batch-print'].includes(room ?? '')) ||
    path === '/shipping' ||
    (path === '/printing' && view !== 'logs')
  if (!old) return undefined
  const next: Record<string, string> = { room: 'office' }
  const channel = firstValue(query, 'channel')
  const status = firstValue(query, 'status')
  const kind = room === 'fulfillment' ? channel : room
  if (kind === 'pickup' && status === 'pickupready') next.pickupReady = '1'
  else if (kind === 'pickup' || kind === 'shipping') next.fulfillment = kind
  else if (status !== undefined && CARRIED_STATUSES.includes(status)) next.status = status
  for (const name of CARRIED_PARAMETERS) {
    const v = firstValue(query, name)
    if (v !== undefined) next[name] = v
  }
  return { path: '/stations', query: next }
}

// A follow-up address after sign-in: local, and not a gate address.
export function safeNext(text: unknown): string | undefined {
  if (typeof text !== 'string' || !text.startsWith('/') || text.startsWith('//')) return undefined
  const path = text.split(/[?#]/)[0]
  return GATE_PATHS.includes(path) ? undefined : text
}

// A language switch replaces the address itself; its navigation must not
// get the old language back from the address it leaves.
let switchingLanguage = false
export function navigateForLanguageSwitch(router: Router, address: string): Promise<unknown> {
  switchingLanguage = true
  return router.replace(address).finally(() => (switchingLanguage = false))
}

export function guardRoutes(router: Router, gate: Gate): void {
  router.beforeEach((to) => {
    const old = oldAddressRedirect(to.path, to.query)
    return old ? { path: old.path, query: old.query, hash: to.hash, replace: true } : true
  })
  router.beforeEach(async (to) => gateGuard(await gate.resolve(), to))
  router.beforeEach((to, from) => {
    // The first navigation leaves no route yet: the address it was sent to
    // before a redirect is the current one.
    const current = from.matched.length > 0 ? from.query : (to.redirectedFrom?.query ?? {})
    const query: LocationQueryRaw = { ...to.query }
    let changed = false
    for (const name of CARRIED_PARAMETERS) {
      if (query[name] !== undefined || (name === 'lang' && switchingLanguage)) continue
      const v = current[name]
      if (v === undefined) continue
      query[name] = v
      changed = true
    }
    return changed ? { path: to.path, query, hash: to.hash, replace: true } : true
  })
}

export function gateGuard(
  decision: Awaited<ReturnType<Gate['resolve']>>,
  to: Pick<RouteLocationNormalized, 'path' | 'query' | 'fullPath'>,
) {
  if (decision.kind === 'app') {
    if (GATE_PATHS.includes(to.path)) return safeNext(firstValue(to.query, 'next')) ?? '/'
    const roles = rolesOf(decision.session.user?.role)
    const restricted = restrictedPaths().find((r) => r.path === to.path)
    if (restricted && !restricted.roles.some((r) => roles.includes(r))) return '/'
    return true
  }
  const address = GATE_ADDRESSES[decision.kind]
  if (to.path === address) return true
  if (decision.kind === 'signIn' && to.path !== '/') {
    return { path: address, query: { next: to.fullPath } }
  }
  return address
}

export function signOutToSignIn(gate: Gate, router: Router): Promise<unknown> {
  gate.invalidate()
  return router.replace('/sign-in')
}
