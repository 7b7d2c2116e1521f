// Filling protocols as the protocols view lists them, and the changes
// between two revisions of one protocol.

import type { ProtocolRevision, ProtocolRow } from '../api/protocols'

export type { ProtocolRevision, ProtocolRow } from '../api/protocols'

const VERDICTS: Record<string, string> = {
  within: 'within',
  exceeded: 'exceeded',
  'target-unknown': 'targetUnknown',
  'not-applicable': 'notApplicable',
}
export const verdictKey = (status: unknown) =>
  `protocols.status.${(typeof status === 'string' && VERDICTS[status]) || 'notEvaluated'}`

const SOURCES: Record<string, string> = {
  scale: 'scale',
  manual: 'manual',
  'not-weighed': 'notWeighed',
  simulated: 'simulated',
}
export const sourceKey = (source: unknown) =>
  `protocols.source.${(typeof source === 'string' && SOURCES[source]) || 'unset'}`

const RELEASE_TYPES: Record<string, string> = {
  drawn: 'drawn',
  'internal-release': 'internal',
  'qes-hba': 'qes-station',
}
export const releaseTypeKey = (type: unknown) => {
  const known = typeof type === 'string' ? RELEASE_TYPES[type] : undefined
  return known ? `protocols.release.methods.${known}` : undefined
}

// One row per order: the one with the highest revision, in the order the
// orders first appear.
export function latestPerOrder(rows: readonly ProtocolRow[]): ProtocolRow[] {
  const best = new Map<string, ProtocolRow>()
  for (const row of rows) {
    const have = best.get(row.orderNumber)
    if (!have || row.revision > have.revision) best.set(row.orderNumber, row)
  }
  return [...best.values()]
}

export const selectable = (row: ProtocolRow) => row.isLatest === true && row.released !== true

// The part of the chain head the view shows.
export const chainHead = (head: string) => head.slice(0, 12)

export type ChangeValue =
  | { kind: 'text'; value: string | null | undefined }
  | { kind: 'grams'; value: number | null | undefined }
  | { kind: 'stamp'; value: string | null | undefined }
  | { kind: 'label'; key: string | undefined }

export interface ChangeLine {
  field: string
  item?: number
  before: ChangeValue
  after: ChangeValue
}

export type RevisionChanges = { kind: 'initial' } | { kind: 'unchanged' } | { kind: 'changed'; lines: ChangeLine[] }

type Field = [string, (r: ProtocolRevision) => ChangeValue]
const text = (v: string | number | boolean | null | undefined): ChangeValue => ({ kind: 'text', value: v === undefined || v === null ? v : String(v) })
const grams = (v: number | null | undefined): ChangeValue => ({ kind: 'grams', value: v })

const FIELDS: Field[] = [
  ['operator', (r) => text(r.operator)],
  ['source', (r) => ({ kind: 'label', key: r.source === undefined ? undefined : sourceKey(r.source) })],
  ['kind', (r) => text(r.kind)],
  ['measuredGrams', (r) => grams(r.measuredGrams)],
  ['packagingMaterial', (r) => text(r.packagingMaterial)],
  ['boveda', (r) => text(r.boveda)],
  ['packageCount', (r) => text(r.packageCount)],
  ['productName', (r) => text(r.productName)],
  ['firstName', (r) => text(r.customer?.firstName)],
  ['lastName', (r) => text(r.customer?.lastName)],
  ['status', (r) => ({ kind: 'label', key: r.comparison?.status === undefined ? undefined : verdictKey(r.comparison.status) })],
  ['targetGrams', (r) => grams(r.comparison?.targetGrams)],
  ['deviationGrams', (r) => grams(r.comparison?.deviationGrams)],
  ['toleranceGrams', (r) => grams(r.comparison?.toleranceGrams)],
]
type Item = NonNullable<ProtocolRevision['items']>[number] | undefined
const ITEM_FIELDS: Array<[string, (i: Item) => ChangeValue]> = [
  ['name', (i) => text(i?.name)],
  ['targetGrams', (i) => grams(i?.targetGrams)],
  ['measuredGrams', (i) => grams(i?.measuredGrams)],
  ['batchNumber', (i) => text(i?.batchNumber)],
]
const RELEASE_FIELDS: Field[] = [
  ['type', (r) => ({ kind: 'label', key: releaseTypeKey(r.release?.type) ?? r.release?.type })],
  ['signedBy', (r) => text(r.release?.signedBy)],
  ['signedAt', (r) => ({ kind: 'stamp', value: r.release?.signedAt })],
]

const missing = (v: ChangeValue) => (v.kind === 'label' ? v.key === undefined : v.value === undefined || v.value === null)
function same(a: ChangeValue, b: ChangeValue): boolean {
  if (missing(a) && missing(b)) return true
  return JSON.stringify(a) === JSON.stringify(b)
}

const present: ChangeValue = { kind: 'label', key: 'protocols.change.present' }
const absent: ChangeValue = { kind: 'label', key: 'protocols.change.absent' }

export function revisionChanges(before: ProtocolRevision | undefined, after: ProtocolRevision): RevisionChanges {
  if (!before) return { kind: 'initial' }
  const lines: ChangeLine[] = []
  const compare = (field: string, a: ChangeValue, b: ChangeValue, item?: number) => {
    if (!same(a, b)) lines.push({ field, item, before: a, after: b })
  }
  for (const [field, read] of FIELDS) compare(field, read(before), read(after))
  const count = Math.max(before.items?.length ?? 0, after.items?.length ?? 0)
  for (let i = 0; i < count; i++) {
    for (const [field, read] of ITEM_FIELDS) compare(field, read(before.items?.[i]), read(after.items?.[i]), i + 1)
  }
  for (const [field, read] of RELEASE_FIELDS) compare(field, read(before), read(after))
  const oldImage = before.release?.signatureImage || ''
  const newImage = after.release?.signatureImage || ''
  if (oldImage && newImage) {
    if (oldImage !== newImage)
      lines.push({ field: 'signatureImage', before: present, after: { kind: 'label', key: 'protocols.change.updated' } })
  } else if (oldImage !== newImage) {
    lines.push({ field: 'signatureImage', before: oldImage ? present : absent, after: newImage ? present : absent })
  }
  return lines.length === 0 ? { kind: 'unchanged' } : { kind: 'changed', lines }
}

// The changes of every revision against the one before it by number.
export function historyChanges(revisions: readonly ProtocolRevision[]): Map<number, RevisionChanges> {
  const ordered = [...revisions].sort((a, b) => a.revision - b.revision)
  const out = new Map<number, RevisionChanges>()
  ordered.forEach((r, i) => out.set(r.revision, revisionChanges(ordered[i - 1], r)))
  return out
}
