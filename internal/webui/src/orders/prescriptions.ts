// The prescription inbox's rows, amounts, filters and outcomes.

import type { ApiClient } from '../api/client'
import { faultOf, type Fault } from '../api/fault'
import { acceptPrescriptions, setPrescriptionStatus, type Outcome, type PrescriptionRow } from '../api/prescriptions'
import type { MailChoice } from '../components/mail/mailText'
import { MAIL_ON, mailOptionsToSend } from './mailOptions'

export type { Outcome, PrescriptionRow } from '../api/prescriptions'

export const PRESCRIPTION_STATUSES = ['new', 'confirmed', 'canceled', 'complete']
export const prescriptionStatusKey = (s: string) =>
  `orders.prescriptions.status.${PRESCRIPTION_STATUSES.includes(s) ? s : 'unknown'}`
export function prescriptionStatusTone(s: string) {
  return s === 'new' ? 'info' : s === 'confirmed' ? 'success' : s === 'canceled' ? 'canceled' : 'neutral'
}
export const prescriptionLabel = (p: PrescriptionRow) => p.prescriptionNumber || p.id
export const sourceOf = (p: PrescriptionRow) => p.platform || p.telemediziner

const QUANTITY = /^[0-9]+(?:[.,][0-9]+)?$/

// The amount of a prescription: the sum when every quantity is a number,
// else the quantities as written; and the value it sorts by. Quantities are
// masses, flowers and extracts alike (the availability check weighs them in
// milligrams), so a number is shown in grams; a word stays as it was written.
export function prescriptionAmount(
  p: PrescriptionRow,
  decimal: (n: number) => string,
): { shown: string; sortValue: number | string } {
  const quantities = p.items.map((i) => i.quantity.trim())
  const given = quantities.filter((q) => q !== '')
  if (given.length === 0) return { shown: '—', sortValue: '' }
  if (quantities.every((q) => QUANTITY.test(q))) {
    const sum = quantities.reduce((total, q) => total + Number(q.replace(',', '.')), 0)
    return { shown: `${decimal(sum)} g`, sortValue: sum }
  }
  const shown = given.map((q) => (QUANTITY.test(q) ? `${decimal(Number(q.replace(',', '.')))} g` : q))
  return { shown: shown.join(' + '), sortValue: given.join(' ') }
}

export const PRESCRIPTION_FILTERS = ['open', 'any', 'new', 'confirmed', 'canceled', 'complete', 'unknown']

export function matchesStatusFilter(p: PrescriptionRow, filter: string): boolean {
  switch (filter) {
    case 'any':
      return true
    case 'open':
      return p.status !== 'complete' && p.status !== 'canceled'
    case 'unknown':
      return !PRESCRIPTION_STATUSES.includes(p.status)
    default:
      return p.status === filter
  }
}

export function matchesSearch(p: PrescriptionRow, terms: string[], locale: string): boolean {
  if (terms.length === 0) return true
  const hay = [p.customerName, p.doctorName, sourceOf(p)].join(' ').toLocaleLowerCase(locale)
  return terms.every((term) => hay.includes(term))
}

export function searchTerms(text: string, locale: string): string[] {
  return text.toLocaleLowerCase(locale).split(/\s+/).filter((x) => x !== '')
}

export const REASONS = [
  'accepted', 'acceptance_attempted', 'acceptance_failed', 'acceptance_not_confirmed', 'audit_unavailable', 'cancelled',
  'canceled', 'catalog_invalid', 'catalog_limit_exceeded', 'catalog_unavailable', 'complete', 'confirmed',
  'lease_unavailable', 'prescription_empty', 'prescription_invalid', 'prescription_limit_exceeded',
  'prescription_list_unavailable', 'prescription_stale', 'product_ambiguous', 'product_offline', 'product_unmatched',
  'provider_not_allowed', 'provider_unknown', 'revalidation_failed', 'source_unavailable', 'source_unsupported',
  'stock_insufficient', 'test_mode', 'unknown',
]
export const reasonKey = (reason: string) =>
  `orders.prescriptions.reason.${REASONS.includes(reason) ? reason : 'unknown'}`

export interface AcceptOutcome {
  results: Outcome[]
  // Every chunk answered once for each of its ids, all accepted for real.
  complete: boolean
  fault?: Fault
}

export const ACCEPT_CHUNK = 20

// Reads a chunk's results: only ids of the chunk, each once; complete when
// every id answered and nothing foreign or repeated came back.
function chunkResults(chunk: string[], results: Outcome[]): { kept: Outcome[]; complete: boolean } {
  const seen = new Set<string>()
  const kept: Outcome[] = []
  let clean = true
  for (const o of results) {
    if (!chunk.includes(o.prescriptionId) || seen.has(o.prescriptionId)) {
      clean = false
      continue
    }
    seen.add(o.prescriptionId)
    kept.push(o)
  }
  return { kept, complete: clean && kept.length === chunk.length }
}

export async function runAccept(
  api: ApiClient,
  ids: string[],
  mail: MailChoice,
  hooks: { beforeChunk?: (chunk: string[]) => void; onResults?: (results: Outcome[]) => void } = {},
): Promise<AcceptOutcome> {
  const out: AcceptOutcome = { results: [], complete: true }
  const options = mailOptionsToSend(mail, MAIL_ON)
  for (let at = 0; at < ids.length; at += ACCEPT_CHUNK) {
    const chunk = ids.slice(at, at + ACCEPT_CHUNK)
    hooks.beforeChunk?.(chunk)
    let answer: Outcome[]
    try {
      answer = await acceptPrescriptions(api, { prescriptionIds: chunk, mail: options })
    } catch (err) {
      out.fault = faultOf(err)
      out.complete = false
      break
    }
    const { kept, complete } = chunkResults(chunk, answer)
    out.results.push(...kept)
    hooks.onResults?.(kept)
    if (!complete || kept.some((o) => !o.ok || o.simulated)) {
      out.complete = false
      break
    }
  }
  return out
}

export const acceptedCount = (results: Outcome[]) => results.filter((o) => o.ok && !o.simulated).length

export async function runReject(api: ApiClient, id: string, mail: MailChoice): Promise<Outcome[]> {
  const answer = await setPrescriptionStatus(api, { prescriptionIds: [id], status: 'canceled', mail: mailOptionsToSend(mail) })
  return chunkResults([id], answer).kept
}
