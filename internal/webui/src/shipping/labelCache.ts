// Whether an order has a stored shipping label, probed at most three at a
// time per view.

import { shallowReactive, watch, type WatchStopHandle } from 'vue'
import type { ApiClient } from '../api/client'
import { ApiFailure, faultOf, type Fault } from '../api/fault'
import { readLabelReceipt, type LabelReceipt } from '../api/shipping'

export type { LabelReceipt } from '../api/shipping'

export type LabelState =
  | { kind: 'unknown' }
  | { kind: 'loading' }
  | { kind: 'present'; receipt: LabelReceipt }
  | { kind: 'absent' }
  | { kind: 'error'; fault: Fault }

export const MAX_PROBES = 3
const UNKNOWN: LabelState = { kind: 'unknown' }
class ReceiptMismatch extends Error {}

interface Probe {
  controller: AbortController
  done: Promise<LabelState>
  // Its read has gone out (it holds one of the slots).
  reading: boolean
}

export function createLabelCache(api: ApiClient) {
  const states = shallowReactive(new Map<string, LabelState>())
  const inFlight = new Map<string, Probe>()
  const waiting: Array<{ start: () => void; signal: AbortSignal; leave: () => void }> = []
  let running = 0
  let disposed = false

  function next(): void {
    while (running < MAX_PROBES && waiting.length > 0) {
      const w = waiting.shift()!
      if (w.signal.aborted) continue
      running++
      w.start()
    }
  }

  // Waits for a free slot; answers false when aborted while waiting.
  function slot(signal: AbortSignal): Promise<boolean> {
    return new Promise((resolve) => {
      const entry = {
        signal,
        start: () => {
          signal.removeEventListener('abort', entry.leave)
          resolve(true)
        },
        leave: () => {
          const at = waiting.indexOf(entry)
          if (at >= 0) waiting.splice(at, 1)
          resolve(false)
        },
      }
      signal.addEventListener('abort', entry.leave, { once: true })
      waiting.push(entry)
      next()
    })
  }

  async function run(orderNumber: string, controller: AbortController, started: () => void): Promise<LabelState> {
    const signal = controller.signal
    if (!(await slot(signal))) return UNKNOWN
    started()
    try {
      const receipt = await readLabelReceipt(api, { orderNumber }, { background: true, signal })
      if (receipt.orderNumber !== orderNumber) throw new ReceiptMismatch()
      return receipt.hasLabel ? { kind: 'present', receipt } : { kind: 'absent' }
    } catch (err) {
      if (signal.aborted) return UNKNOWN
      if (err instanceof ApiFailure && err.status === 404 && err.error.code === 'document.not_found') return { kind: 'absent' }
      return { kind: 'error', fault: err instanceof ReceiptMismatch ? { code: 'internal.error' } : faultOf(err) }
    } finally {
      running--
      next()
    }
  }

  function probe(orderNumber: string, force = false, signal?: AbortSignal): Promise<LabelState> {
    if (disposed || orderNumber.trim() === '') return Promise.resolve(UNKNOWN)
    const flying = inFlight.get(orderNumber)
    if (flying && !force) return flying.done
    const known = states.get(orderNumber)
    if (!force && known && known.kind !== 'unknown' && known.kind !== 'loading') return Promise.resolve(known)
    forget(orderNumber)
    const controller = new AbortController()
    signal?.addEventListener('abort', () => controller.abort(), { once: true })
    states.set(orderNumber, { kind: 'loading' })
    const probe: Probe = { controller, done: Promise.resolve(UNKNOWN), reading: false }
    probe.done = run(orderNumber, controller, () => (probe.reading = true)).then((state) => {
      if (inFlight.get(orderNumber)?.controller === controller) {
        inFlight.delete(orderNumber)
        if (!disposed) states.set(orderNumber, state)
      }
      return state
    })
    inFlight.set(orderNumber, probe)
    return probe.done
  }

  // Forgets an order's probe: one still queued leaves the queue; a read
  // already out is let finish and its answer dropped, since cancelling it
  // saves the server nothing and a list refreshed often would cancel its
  // reads again and again.
  function forget(orderNumber: string): void {
    const probe = inFlight.get(orderNumber)
    if (probe && !probe.reading) probe.controller.abort()
    inFlight.delete(orderNumber)
  }

  function invalidate(orderNumber?: string): void {
    const numbers = orderNumber === undefined ? [...new Set([...states.keys(), ...inFlight.keys()])] : [orderNumber]
    for (const n of numbers) {
      forget(n)
      states.delete(n)
    }
  }

  function markPresent(label: { orderNumber: string; tracking?: string; carrier?: string; serviceLevel?: string; simulated?: boolean }): void {
    forget(label.orderNumber)
    states.set(label.orderNumber, {
      kind: 'present',
      receipt: {
        orderNumber: label.orderNumber, tracking: label.tracking ?? '', carrier: label.carrier ?? '',
        serviceLevel: label.serviceLevel ?? '', hasLabel: true, simulated: label.simulated === true,
      },
    })
  }

  // The view goes: every probe, queued or out, is cut short.
  function dispose(): void {
    for (const probe of inFlight.values()) probe.controller.abort()
    inFlight.clear()
    states.clear()
    disposed = true
  }

  const state = (orderNumber: string): LabelState => states.get(orderNumber) ?? UNKNOWN
  return { probe, invalidate, markPresent, dispose, state }
}

export type LabelCache = ReturnType<typeof createLabelCache>

// Keeps a list of orders probed: each order of the list whose state is
// unknown (new to the list, forgotten, or its probe cut short) is queued
// again, so that no order of the list stays unknown.
export function keepProbed(cache: LabelCache, orders: () => readonly string[]): WatchStopHandle {
  return watch(
    () => orders().filter((n) => cache.state(n).kind === 'unknown'),
    (unknown) => {
      for (const n of unknown) void cache.probe(n)
    },
    { immediate: true },
  )
}
