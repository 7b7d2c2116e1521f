// Batch runs as the server lists them, and their release tone.

import type { BatchRun } from '../api/batchProduction'
import type { Fault } from '../api/fault'
import type { Batch } from '../api/inventory'

export type { BatchRun } from '../api/batchProduction'
// The store of runs shows the same record.
export type StockRun = BatchRun

// A run released with the health-professional card whose signature
// container is not the qualified one carries a badge of its own.
export const containerNotQualified = (run: BatchRun) =>
  run.status === 'released' && run.release?.kind === 'qes-hba' && run.release.qualifiedContainer !== true

export type BatchTone = 'open' | 'released' | 'unverifiable' | 'invalid'

export function batchTone(run: BatchRun): BatchTone {
  if (run.status !== 'released') return 'open'
  if (run.release?.integrity === 'verified') return 'released'
  if (run.release?.integrity === 'invalid') return 'invalid'
  return 'unverifiable'
}

// Whether the weight of every package is recorded; a run may be released
// without them, and the screens say so.
export const weighed = (run: Pick<BatchRun, 'weighedAmountsMg' | 'packageCount'>) =>
  (run.packageCount ?? 0) > 0 && run.weighedAmountsMg?.length === run.packageCount

export interface BatchPage {
  items: BatchRun[]
  total: number
}

export function batchPageOf(answer: { items: BatchRun[]; total?: number }): BatchPage {
  const total = answer.total
  return { items: answer.items, total: total !== undefined && total >= 0 ? total : answer.items.length }
}

// Every open run of the whole list, page by page with 100 a page; a page
// that comes back empty before the total is reached is a failure.
export async function openRunsOfAll(readPage: (page: number, size: number) => Promise<BatchPage>): Promise<BatchRun[]> {
  const open: BatchRun[] = []
  let seen = 0
  for (let page = 1; ; page++) {
    const answer = await readPage(page, 100)
    if (answer.items.length === 0) {
      if (seen < answer.total) throw new Error('A page of the batch list came back empty')
      return open
    }
    seen += answer.items.length
    for (const run of answer.items) if (batchTone(run) === 'open') open.push(run)
    if (seen >= answer.total) return open
  }
}

// Form values are text: grams with the first comma as a decimal point
// (empty or unreadable gives none), counts as whole numbers.
export function formGrams(value: string): number | null {
  const t = value.trim().replace(',', '.')
  if (t === '' || !/^\d*\.?\d+$|^\d+\.$/.test(t)) return null
  const n = Number(t)
  return Number.isFinite(n) ? n : null
}
export const formMilligrams = (value: string) => {
  const g = formGrams(value)
  return g === null ? null : Math.round(g * 1000)
}
// The fill weight a form refuses before it is sent, as a field fault of
// `fillWeightMg`: typed but no number of grams, or less than a milligram.
// An empty field is left to the server, which asks for the weight.
export function fillWeightRefusal(value: string): Fault | null {
  const text = value.trim()
  if (text === '') return null
  const mg = formMilligrams(text)
  if (mg === null) return { code: 'batch.fill_weight_unreadable', params: { field: 'fillWeightMg', value: text } }
  if (mg < 1) return { code: 'batch.fill_weight_too_small', params: { field: 'fillWeightMg', value: text } }
  return null
}

// The packages whose weight keeps the weights from being saved: those with
// none yet and those whose text is no weight in grams (numbered from 1).
export function unsavableWeights(texts: readonly string[]): { empty: number[]; unreadable: number[] } {
  const out = { empty: [] as number[], unreadable: [] as number[] }
  texts.forEach((text, i) => {
    if (text.trim() === '') out.empty.push(i + 1)
    else if (!((formMilligrams(text) ?? 0) > 0)) out.unreadable.push(i + 1)
  })
  return out
}

export function formCount(value: string): number | null {
  const t = value.trim()
  return /^\d+$/.test(t) ? Number(t) : null
}

// `unavailable`: the connected inventory cannot tell batches with stock.
export type SourceHint = 'manual' | 'loading' | 'none' | 'adopted' | 'choose' | 'unavailable'
// The stock rows with stock and a batch: one is adopted, several offered.
export function sourceBatchChoice(rows: readonly Pick<Batch, 'charge' | 'availableGrams'>[]): { hint: SourceHint; batch: string; choices: string[] } {
  const list = rows
    .filter((r) => (r.availableGrams ?? 0) > 0 && r.charge.trim() !== '')
    .map((r) => r.charge.trim())
  const choices = [...new Set(list)]
  if (choices.length === 0) return { hint: 'none', batch: '', choices: [] }
  if (choices.length === 1) return { hint: 'adopted', batch: choices[0], choices: [] }
  return { hint: 'choose', batch: '', choices }
}

export function canSell(run: BatchRun & { remaining?: number }, quantity: string): boolean {
  const n = formCount(quantity)
  return batchTone(run) === 'released' && (run.remaining ?? 0) > 0 && n !== null && n > 0
}

// The package weights of the weight dialog: sendable only when every field
// reads as more than 0 mg, then as milligrams in package order.
export function packageWeights(texts: readonly string[]): number[] | null {
  const mg = texts.map(formMilligrams)
  return mg.length > 0 && mg.every((m): m is number => m !== null && m > 0) ? mg : null
}

// The pharmacy's weighing tolerance in percent, as the weighing reads its
// settings: the percent when it is one from 0.1 to 10, else a tolerance
// given in grams per 10 g (0.001 to 5 g), else 1 percent.
export function tolerancePercentOf(cannabis: { weighTolerancePercent?: number; weighToleranceGrams?: number } | undefined): number {
  const percent = cannabis?.weighTolerancePercent
  if (typeof percent === 'number') return Number.isFinite(percent) && percent >= 0.1 && percent <= 10 ? percent : 1
  const grams = cannabis?.weighToleranceGrams
  if (typeof grams === 'number' && grams >= 0.001 && grams <= 5) {
    const legacy = (grams / 10) * 100
    return legacy >= 0.1 && legacy <= 10 ? legacy : 1
  }
  return 1
}

// The packages whose weight lies outside the tolerance around the fill
// weight (the band in whole milligrams, half up), with their deviation in
// percent; packages without a readable weight are left out.
export function packageDeviations(
  texts: readonly string[],
  fillWeightMg: number | undefined,
  percent: number,
): Array<{ number: number; percent: number }> {
  if (typeof fillWeightMg !== 'number' || fillWeightMg <= 0) return []
  const permyriad = Math.round(percent * 100)
  const band = Math.trunc((permyriad * fillWeightMg + 5000) / 10000)
  return texts.flatMap((text, i) => {
    const mg = formMilligrams(text)
    if (mg === null || Math.abs(mg - fillWeightMg) <= band) return []
    return [{ number: i + 1, percent: ((mg - fillWeightMg) / fillWeightMg) * 100 }]
  })
}

// The numbers and texts of a new run as the server reads them: contents,
// the correction factor and the target content travel as trimmed text.
export interface RunForm {
  productName: string
  kind: string
  sourceBatch: string
  fillWeight: string
  packageCount: string
  pzn: string
  thc: string
  cbd: string
  operator: string
  scale: string
  storageLocation: string
  inspection: string
  notes: string
  applicationRoute: string
  correctionFactor: string
  targetContent: string
  producedAt: string
}
export interface Operator {
  id: string
  name: string
}
// Who a run may name as its maker: the roster's operators and, when the
// roster does not hold the signed-in user, that user too, so that a run can
// always name someone who answers for it.
export function operatorChoices(roster: readonly Operator[], me: Operator | null): Operator[] {
  if (!me || me.id.trim() === '' || me.name.trim() === '' || roster.some((o) => o.id === me.id)) return [...roster]
  return [...roster, me]
}

export function runBody(form: RunForm): Record<string, unknown> {
  const body: Record<string, unknown> = {
    productName: form.productName,
    productKind: form.kind,
    sourceBatch: form.sourceBatch,
    fillWeightMg: formMilligrams(form.fillWeight) ?? 0,
    packageCount: formCount(form.packageCount) ?? 0,
    pzn: form.pzn,
    thc: form.thc.trim(),
    cbd: form.cbd.trim(),
    operator: form.operator,
    scale: form.scale,
    storageLocation: form.storageLocation,
    inspection: form.inspection,
    notes: form.notes,
  }
  if (form.kind === 'extract') {
    body.applicationRoute = form.applicationRoute
    body.correctionFactor = form.correctionFactor.trim()
    body.targetContent = form.targetContent.trim()
  }
  if (form.producedAt) body.producedAt = form.producedAt
  return body
}

// The packages of released runs that may still be sold or used (verified
// release, not expired, packages left), as the inventory lists them beside
// the shop's batches; grams are the packages left times the fill weight.
export interface DefekturStockRow {
  batchNumber: string
  name: string
  packages: number
  grams?: number
  storageLocation: string
  useByDate?: string
}
export function defekturStock(runs: readonly BatchRun[]): { rows: DefekturStockRow[]; packages: number; grams: number } {
  const rows = runs
    .filter((r) => batchTone(r) === 'released' && r.expired !== true && (r.remaining ?? 0) > 0)
    .map((r) => ({
      batchNumber: r.batchNumber,
      name: r.product?.name ?? '',
      packages: r.remaining ?? 0,
      grams: typeof r.fillWeightMg === 'number' ? ((r.remaining ?? 0) * r.fillWeightMg) / 1000 : undefined,
      storageLocation: r.storageLocation ?? '',
      useByDate: r.useByDate,
    }))
  return {
    rows,
    packages: rows.reduce((sum, r) => sum + r.packages, 0),
    grams: rows.reduce((sum, r) => sum + (r.grams ?? 0), 0),
  }
}
