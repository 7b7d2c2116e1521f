// Leases on orders that a view holds while staff work them, so that no other
// workstation works the same order. One keeper per API client.

import { reactive } from 'vue'
import { ApiFailure, type Fault } from './fault'
import type { ApiClient } from './client'
import { acknowledgement, array, boolean, number, object, optional, string, withDefault, type Decoded } from './decode'
import { send, type Options } from './resource'

// The lease calls.
export type LeaseRef = { orderNumber: string; leaseId: string }

const claim = object({
  held: withDefault(boolean, false),
  leases: withDefault(array(object({ orderNumber: string, leaseId: string })), []),
  renewAfterSeconds: optional(number),
})
export type LockClaim = Decoded<typeof claim>

export function claimOrderLocks(api: ApiClient, params: { step: string; orderNumbers: string[] }, options?: Options): Promise<LockClaim> {
  return send(api, 'POST', '/api/v1/orders/locks/claim', { step: params.step, orderNumbers: params.orderNumbers }, claim, options)
}

const renewal = object({ lost: withDefault(array(string), []) })

// Renews the leases; answers the order numbers whose lease is gone.
export async function renewOrderLocks(api: ApiClient, params: { leases: LeaseRef[] }, options?: Options): Promise<string[]> {
  return (await send(api, 'POST', '/api/v1/orders/locks/renew', { leases: params.leases }, renewal, options)).lost
}

export const RELEASE_LOCKS_PATH = '/api/v1/orders/locks/release'

export function releaseOrderLocks(api: ApiClient, params: { leases: LeaseRef[] }, options?: Options): Promise<void> {
  return send(api, 'POST', RELEASE_LOCKS_PATH, { leases: params.leases }, acknowledgement, options)
}

export const orderLockSteps = [
  'filling', 'shipping', 'pickup', 'status', 'bulk-status', 'cancel', 'fulfillment', 'assignment',
] as const
export type OrderLockStep = (typeof orderLockSteps)[number]

const CHUNK = 100
const DEFAULT_RENEW_SECONDS = 30

export interface LockHolder {
  orderNumber: string
  stationLabel: string
  userName: string
  step: string
  since: string
}

// The lock dialog's page-wide state (the shell panel shows it).
export const orderLockNotice = reactive<{
  state: 'none' | 'held' | 'lost'
  holder: LockHolder | null
  lost: string[]
}>({ state: 'none', holder: null, lost: [] })

let lockDialogs = 0
export function registerLockDialog(): () => void {
  lockDialogs++
  let done = false
  return () => {
    if (done) return
    done = true
    lockDialogs--
  }
}

export function clearOrderLockNotice(): void {
  orderLockNotice.state = 'none'
  orderLockNotice.holder = null
  orderLockNotice.lost = []
}

function text(value: unknown): string {
  return typeof value === 'string' ? value : ''
}

export function heldLockOf(fault: Fault | null | undefined): LockHolder | null {
  if (!fault) return null
  const p = fault.params ?? {}
  const held =
    fault.code === 'station.order_held' ||
    (fault.code === 'resource.locked' && typeof p.orderNumber === 'string')
  if (!held) return null
  return {
    orderNumber: text(p.orderNumber),
    stationLabel: text(p.stationLabel),
    userName: text(p.userName),
    step: text(p.step),
    since: text(p.since),
  }
}

// Shows a held-lock fault in the lock dialog; false when no dialog is mounted.
export function showHeldLock(fault: Fault): boolean {
  const holder = heldLockOf(fault)
  if (!holder || lockDialogs === 0) return false
  orderLockNotice.state = 'held'
  orderLockNotice.holder = holder
  orderLockNotice.lost = []
  return true
}

type OnLost = (lost: string[]) => void

interface Lease {
  leaseId: string
  refs: number
  callbacks: Set<OnLost>
}

interface Keeper {
  leases: Map<string, Lease>
  renewSeconds: number
  timer: ReturnType<typeof setInterval> | undefined
  pageHideInstalled: boolean
}

const keepers = new WeakMap<ApiClient, Keeper>()

function keeperOf(client: ApiClient): Keeper {
  let k = keepers.get(client)
  if (!k) {
    k = { leases: new Map(), renewSeconds: DEFAULT_RENEW_SECONDS, timer: undefined, pageHideInstalled: false }
    keepers.set(client, k)
  }
  return k
}

function chunks<T>(items: T[]): T[][] {
  const out: T[][] = []
  for (let i = 0; i < items.length; i += CHUNK) out.push(items.slice(i, i + CHUNK))
  return out
}

function leasesOf(k: Keeper, numbers: string[]) {
  return numbers.flatMap((orderNumber) => {
    const lease = k.leases.get(orderNumber)
    return lease ? [{ orderNumber, leaseId: lease.leaseId }] : []
  })
}

function sendRelease(client: ApiClient, leases: Array<{ orderNumber: string; leaseId: string }>) {
  for (const chunk of chunks(leases)) {
    releaseOrderLocks(client, { leases: chunk }, { background: true }).catch(() => undefined)
  }
}

function release(client: ApiClient, k: Keeper, numbers: string[]): void {
  const leases = leasesOf(k, numbers)
  for (const n of numbers) k.leases.delete(n)
  stopTimerWhenIdle(k)
  if (leases.length > 0) sendRelease(client, leases)
}

function stopTimerWhenIdle(k: Keeper): void {
  if (k.leases.size === 0 && k.timer !== undefined) {
    clearInterval(k.timer)
    k.timer = undefined
  }
}

async function renew(client: ApiClient, k: Keeper): Promise<void> {
  const sent = [...k.leases.entries()].map(([orderNumber, l]) => ({ orderNumber, leaseId: l.leaseId }))
  for (const chunk of chunks(sent)) {
    let lostNumbers: string[]
    try {
      lostNumbers = await renewOrderLocks(client, { leases: chunk }, { background: true })
    } catch {
      continue
    }
    // A lost lease counts only while the keeper still holds the lease id sent.
    const lost = lostNumbers.filter((n) => {
      const sentLease = chunk.find((l) => l.orderNumber === n)
      return sentLease !== undefined && k.leases.get(n)?.leaseId === sentLease.leaseId
    })
    if (lost.length === 0) continue
    const callbacks = new Map<OnLost, string[]>()
    for (const n of lost) {
      for (const cb of k.leases.get(n)?.callbacks ?? []) callbacks.set(cb, [...(callbacks.get(cb) ?? []), n])
      k.leases.delete(n)
    }
    if (lockDialogs > 0) {
      orderLockNotice.state = 'lost'
      orderLockNotice.holder = null
      orderLockNotice.lost = lost
    }
    for (const [cb, mine] of callbacks) {
      try {
        cb(mine)
      } catch {
        // one view's failure must not keep the others from hearing
      }
    }
  }
  stopTimerWhenIdle(k)
}

function startTimer(client: ApiClient, k: Keeper): void {
  if (k.timer !== undefined || k.leases.size === 0) return
  k.timer = setInterval(() => {
    void renew(client, k)
  }, k.renewSeconds * 1000)
}

function installPageHide(k: Keeper): void {
  if (k.pageHideInstalled || typeof window === 'undefined') return
  k.pageHideInstalled = true
  window.addEventListener('pagehide', () => {
    const leases = leasesOf(k, [...k.leases.keys()]).slice(0, CHUNK)
    if (leases.length === 0) return
    try {
      void fetch(RELEASE_LOCKS_PATH, {
        method: 'POST',
        keepalive: true,
        credentials: 'same-origin',
        headers: {
          'Content-Type': 'application/json',
          Accept: 'application/json',
          'X-Kalvento-Background': '1',
        },
        body: JSON.stringify({ leases }),
      }).catch(() => undefined)
    } catch {
      // the page is going away; nothing can be reported
    }
  })
}

function locksNotOffered(err: unknown): boolean {
  return (
    err instanceof ApiFailure &&
    (err.status === 404 || err.status === 405 || err.error.code === 'internal.unavailable')
  )
}

export async function holdOrderLocks(
  client: ApiClient,
  orderNumbers: string[],
  step: OrderLockStep,
  onLost?: OnLost,
): Promise<() => void> {
  const k = keeperOf(client)
  const wanted = [...new Set(orderNumbers.map((n) => n.trim()).filter((n) => n !== ''))]
  const missing = wanted.filter((n) => !k.leases.has(n))
  const recorded: string[] = []
  for (const chunk of chunks(missing)) {
    let answer: LockClaim
    try {
      answer = await claimOrderLocks(client, { step, orderNumbers: chunk }, { background: true })
    } catch (err) {
      if (locksNotOffered(err)) continue
      release(client, k, recorded)
      throw err
    }
    if (!answer.held) continue
    if (answer.renewAfterSeconds !== undefined && answer.renewAfterSeconds > 0) k.renewSeconds = answer.renewAfterSeconds
    for (const { orderNumber, leaseId } of answer.leases) {
      if (k.leases.has(orderNumber)) continue
      k.leases.set(orderNumber, { leaseId, refs: 0, callbacks: new Set() })
      recorded.push(orderNumber)
    }
  }
  const mine = wanted.filter((n) => k.leases.has(n))
  const callback: OnLost = onLost ?? (() => undefined)
  const taken = new Map<string, Lease>()
  for (const n of mine) {
    const lease = k.leases.get(n)!
    lease.refs++
    lease.callbacks.add(callback)
    taken.set(n, lease)
  }
  if (mine.length > 0) installPageHide(k)
  startTimer(client, k)
  let released = false
  return () => {
    if (released) return
    released = true
    const free: string[] = []
    for (const [n, lease] of taken) {
      // A lease lost or replaced meanwhile is no longer this hold's.
      if (k.leases.get(n) !== lease) continue
      lease.callbacks.delete(callback)
      lease.refs--
      if (lease.refs <= 0) free.push(n)
    }
    release(client, k, free)
  }
}

export function releaseAllOrderLocks(client: ApiClient): void {
  const k = keeperOf(client)
  release(client, k, [...k.leases.keys()])
}
