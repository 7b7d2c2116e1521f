// Which shipping orders released Defektur stock covers, asked in chunks of
// twenty; a newer check replaces a running one after its current chunk.

import { checkCoverage, type CoverageEntry } from '../api/batchProduction'
import type { ApiClient } from '../api/client'
import { CHUNK } from '../orders/bulkRuns'
import type { OrderRow } from '../orders/rows'

export const COVERAGE_REASONS = [
  'AMBIGUOUS_PACKAGE_SIZE', 'AMBIGUOUS_PRODUCT', 'INSUFFICIENT_STOCK', 'INVALID_ITEM',
  'INVALID_SERVER_RESPONSE', 'NO_ITEMS', 'NO_MATCH', 'RELEASE_INTEGRITY_INVALID',
]
export const coverageReasonKey = (code: string) =>
  `stations.shipping.defektur.reason.${COVERAGE_REASONS.includes(code) ? code : 'fallback'}`

// The orders to check: the queue's shipping orders, each once, in queue order.
export function ordersToCheck(queue: readonly OrderRow[]): string[] {
  const out: string[] = []
  for (const row of queue) if (row.channel === 'shipping' && !out.includes(row.orderNumber)) out.push(row.orderNumber)
  return out
}

export class Superseded extends Error {}

// Runs coverage checks so that only the newest complete result counts.
export function createCoverageChecker(api: ApiClient) {
  let generation = 0
  // The chunk request in flight: a newer check waits for it to finish.
  let inFlight: Promise<unknown> = Promise.resolve()
  async function check(orderNumbers: string[], signal?: AbortSignal): Promise<CoverageEntry[]> {
    const mine = ++generation
    await inFlight.catch(() => undefined)
    if (mine !== generation) throw new Superseded()
    const entries: CoverageEntry[] = []
    for (let at = 0; at < orderNumbers.length; at += CHUNK) {
      const request = checkCoverage(api, { orderNumbers: orderNumbers.slice(at, at + CHUNK) }, { background: true, signal })
      inFlight = request
      const answer = await request
      if (mine !== generation) throw new Superseded()
      entries.push(...answer)
    }
    if (mine !== generation) throw new Superseded()
    return entries
  }
  return { check }
}
