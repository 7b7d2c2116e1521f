// The filling bench's arithmetic: grams from typed text, tolerance verdicts
// in whole milligrams, the total, the weighing mode and batch queries.

import { normaliseScan } from '../orders/scan'

export interface FillingItem {
  name: string
  pzn?: string
  targetGrams?: number | null
  toleranceGrams?: number | null
}

export type WeighingMode = 'not-weighed' | 'scale' | 'manual'
export type Verdict = 'within' | 'deviating' | null
export type BatchVerdict = 'confirmed' | 'deviating' | 'pzn' | null

// What is wrong with a typed weight, said at its field.
export type WeightProblem = 'missing' | 'negative' | 'malformed' | 'ambiguous' | 'precision' | 'tooHeavy'
export type Weight = { grams: number; problem?: undefined } | { grams?: undefined; problem: WeightProblem }
export type DecimalMark = ',' | '.'

// The heaviest load a weighing takes, in grams.
export const MAX_GRAMS = 10000

// A typed weight in grams, read in the language's decimal mark: digits
// with at most one mark and at most three decimals (milligrams). The other
// mark is read as a decimal mark too, except before exactly three digits,
// where it may as well group thousands ("5.000" in German is five
// kilograms or five grams): that is refused as ambiguous, never guessed.
export function weightOf(text: string, decimal: DecimalMark = ','): Weight {
  const value = text.trim()
  if (value === '') return { problem: 'missing' }
  const negative = value.startsWith('-')
  const digits = negative ? value.slice(1).trim() : value
  const match = /^(\d*)([.,])?(\d*)$/.exec(digits)
  if (!match || (match[1] === '' && match[3] === '')) return { problem: 'malformed' }
  if (negative) return { problem: 'negative' }
  const [, whole, mark, fraction] = match
  if (mark && mark !== decimal && whole !== '' && fraction.length === 3) return { problem: 'ambiguous' }
  if (fraction.length > 3) return { problem: 'precision' }
  const grams = Number(`${whole || '0'}.${fraction || '0'}`)
  if (!Number.isFinite(grams)) return { problem: 'malformed' }
  if (grams > MAX_GRAMS) return { problem: 'tooHeavy' }
  return { grams }
}

// The grams of a typed weight; none for a weight with a problem.
export function gramsOf(text: string, decimal: DecimalMark = ','): number | null {
  return weightOf(text, decimal).grams ?? null
}

export const milligrams = (grams: number) => Math.round(grams * 1000)

const known = (v: number | null | undefined): v is number => typeof v === 'number' && Number.isFinite(v)

export function verdictOf(measured: number | null, item: FillingItem, orderTolerance?: number | null): Verdict {
  const target = item.targetGrams
  const tolerance = known(item.toleranceGrams) ? item.toleranceGrams : orderTolerance
  if (measured === null || !known(target) || !known(tolerance) || tolerance <= 0) return null
  return Math.abs(milligrams(measured) - milligrams(target)) <= milligrams(tolerance) ? 'within' : 'deviating'
}

// How far a measured weight lies from its target, in whole milligrams: the
// signed deviation in grams and in percent of the target, and the band the
// tolerance allows. None where no verdict can be given.
export interface Deviation {
  verdict: 'within' | 'deviating'
  targetGrams: number
  toleranceGrams: number
  deviationGrams: number
  // Of the target; none for a target of zero.
  percent: number | null
  lowGrams: number
  highGrams: number
}

export function deviationOf(measured: number | null, item: FillingItem, orderTolerance?: number | null): Deviation | null {
  const verdict = verdictOf(measured, item, orderTolerance)
  if (verdict === null || measured === null) return null
  const target = milligrams(item.targetGrams as number)
  const tolerance = milligrams((known(item.toleranceGrams) ? item.toleranceGrams : orderTolerance) as number)
  const deviation = milligrams(measured) - target
  return {
    verdict,
    targetGrams: target / 1000,
    toleranceGrams: tolerance / 1000,
    deviationGrams: deviation / 1000,
    percent: target === 0 ? null : Math.round((deviation / target) * 1000) / 10,
    lowGrams: Math.max(0, target - tolerance) / 1000,
    highGrams: (target + tolerance) / 1000,
  }
}

// The sum of the present values in whole milligrams, as grams; none when no
// value is present.
export function totalOf(values: ReadonlyArray<number | null>): number | null {
  const present = values.filter((v): v is number => v !== null)
  if (present.length === 0) return null
  return present.reduce((sum, v) => sum + milligrams(v), 0) / 1000
}

export function weighingMode(withoutWeighing: boolean, fromScale: boolean): WeighingMode {
  if (withoutWeighing) return 'not-weighed'
  return fromScale ? 'scale' : 'manual'
}

// What a position's batch list is asked by; positions of one product share it.
export function batchKey(item: FillingItem): string {
  return JSON.stringify([item.pzn ?? '', item.name.trim() === '' ? '' : item.name])
}

export function isPznScan(scan: string, pzn: string | undefined): boolean {
  return !!pzn && normaliseScan(scan) !== '' && normaliseScan(scan) === normaliseScan(pzn)
}

export function batchVerdict(batch: string, proposal: string | undefined): BatchVerdict {
  if (!proposal || batch === '') return null
  return batch === proposal ? 'confirmed' : 'deviating'
}

// Packaging or humidity-pack options: trimmed, empty and repeated entries
// dropped, the current value first when it is not among them.
export function optionsOf(list: unknown, current = ''): string[] {
  const seen = new Set<string>()
  for (const entry of Array.isArray(list) ? list : []) {
    if (typeof entry !== 'string') continue
    const value = entry.trim()
    if (value !== '') seen.add(value)
  }
  const options = [...seen]
  const mine = current.trim()
  return mine !== '' && !seen.has(mine) ? [mine, ...options] : options
}

const YEAR_MONTH = /^\d{4}-\d{2}$|^\d{1,2}[./]\d{4}$/
export function expiryText(batch: { expiry?: string; expiresAt?: string }, formatDay: (day: string) => string): string | null {
  const expiry = (batch.expiry ?? '').trim()
  if (YEAR_MONTH.test(expiry)) return expiry
  if (batch.expiresAt) return formatDay(batch.expiresAt)
  return null
}

const REFUSALS: Record<string, string> = {
  filling_status_pending: 'statusPending',
  filling_status_not_allowed: 'statusNotAllowed',
  filling_delivery_not_allowed: 'deliveryNotAllowed',
  filling_prescription_missing: 'prescriptionMissing',
  filling_payment_required: 'paymentRequired',
  filling_payment_not_allowed: 'paymentNotAllowed',
  filling_approval_required: 'approvalRequired',
}
export function refusalKey(fault: { code: string; params?: Record<string, unknown> }): string | null {
  if (fault.code !== 'resource.precondition_failed') return null
  const reason = fault.params?.reason
  const key = typeof reason === 'string' ? REFUSALS[reason] : undefined
  return key ? `stations.filling.refusal.${key}` : null
}
