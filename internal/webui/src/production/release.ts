// Sending releases in chunks and what a release dialog reports.

import { faultOf, type Fault } from '../api/fault'
import type { SignatureMethod } from '../components/orders/choices'

export const RELEASE_CHUNK = 20

export interface ReleaseOutcome {
  signed: string[]
  failed: string[]
  method: SignatureMethod
}

export interface ChunkedRelease {
  signed: string[]
  failed: string[]
  // The failed request, and whether it was the very first one.
  fault?: Fault
  firstFailed: boolean
}

// Sends the identifiers in order, 20 at a time, and stops after the first
// chunk that is not wholly signed or at the first failed request; an
// identifier no answer names counts as failed.
export async function releaseInChunks(
  ids: readonly string[],
  send: (chunk: string[]) => Promise<Array<{ id: string; ok: boolean }>>,
): Promise<ChunkedRelease> {
  const signed = new Set<string>()
  let fault: Fault | undefined
  let firstFailed = false
  for (let at = 0; at < ids.length; at += RELEASE_CHUNK) {
    const chunk = ids.slice(at, at + RELEASE_CHUNK)
    let outcomes: Array<{ id: string; ok: boolean }>
    try {
      outcomes = await send(chunk)
    } catch (err) {
      fault = faultOf(err)
      firstFailed = at === 0
      break
    }
    const mine = new Set(chunk)
    const ok = new Set(outcomes.filter((o) => o.ok && mine.has(o.id)).map((o) => o.id))
    for (const id of ok) signed.add(id)
    if (ok.size < chunk.length) break
  }
  return { signed: ids.filter((id) => signed.has(id)), failed: ids.filter((id) => !signed.has(id)), fault, firstFailed }
}
