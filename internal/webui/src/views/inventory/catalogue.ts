// The product shelf's catalogue helpers: the list query, the range filters,
// the shop availability and order-presence labels, the stock-correction
// reasons, and the portfolio buckets and margin calculator the console's
// purchasing panel shares.

import type { CatalogueQuery, Product } from '../../api/inventory'
import { isBlankAmount, normaliseAmount, readAmount } from '../../lib/amounts'

export type { Batch, Product } from '../../api/inventory'
// The stock shown for a product: the merchandise system's on-hand and free
// stock where they are known, else the shop's available stock (a catalogue
// without that supplement still knows what the shop can sell).
export const stockShown = (p: Product) => p.stockTotalGrams ?? p.stockGrams
export const availableShown = (p: Product) => p.availableGrams ?? p.stockGrams

// The stock cards: the on-hand sum while any product's on-hand stock is
// known, else the shop's available sum with its unknown count. Where no
// product's stock is known at all the sum is unknown (no grams), not zero.
export function stockSummary(
  summary: { stockTotalGrams?: number; stockTotalUnknown?: number; stockGrams?: number; stockUnknown?: number },
  total: number,
): { grams?: number; unknown?: number } {
  const someKnown = (grams: number | undefined, unknown: number | undefined) =>
    grams !== undefined && (total === 0 || (unknown ?? 0) < total)
  if (someKnown(summary.stockTotalGrams, summary.stockTotalUnknown)) {
    return { grams: summary.stockTotalGrams, unknown: summary.stockTotalUnknown }
  }
  if (someKnown(summary.stockGrams, summary.stockUnknown)) return { grams: summary.stockGrams, unknown: summary.stockUnknown }
  return { grams: undefined, unknown: summary.stockTotalUnknown ?? summary.stockUnknown }
}

// The console loads the whole catalogue in one page of this size.
export const CONSOLE_CATALOGUE_SIZE = 2000

export type Tone = 'success' | 'delivery' | 'warning' | 'canceled' | 'neutral' | 'info'

// The filter record as the controls hold it: every member a text.
export const FILTER_NAMES = [
  'kind', 'producer', 'genetics', 'thc', 'cbd', 'orderStatus', 'orderStatusMissing', 'shopStatus',
  'stockTotalMin', 'stockTotalMax', 'availableMin', 'availableMax',
  'ekPriceMin', 'ekPriceMax', 'priceMin', 'priceMax',
] as const
export type FilterName = (typeof FILTER_NAMES)[number]
export type Filters = Record<FilterName, string>

export function emptyFilters(): Filters {
  return Object.fromEntries(FILTER_NAMES.map((n) => [n, ''])) as Filters
}

export interface RangeDefinition {
  key: string
  labelKey: string
  min: FilterName
  max: FilterName
}
export interface RangeGroup {
  key: 'quantity' | 'price'
  labelKey: string
  ranges: RangeDefinition[]
}

export const RANGE_GROUPS: readonly RangeGroup[] = [
  {
    key: 'quantity',
    labelKey: 'inventory.filters.quantity',
    ranges: [
      { key: 'stockTotal', labelKey: 'inventory.column.stock', min: 'stockTotalMin', max: 'stockTotalMax' },
      { key: 'available', labelKey: 'inventory.column.available', min: 'availableMin', max: 'availableMax' },
    ],
  },
  {
    key: 'price',
    labelKey: 'inventory.filters.price',
    ranges: [
      { key: 'ekPrice', labelKey: 'inventory.column.ekPrice', min: 'ekPriceMin', max: 'ekPriceMax' },
      { key: 'price', labelKey: 'inventory.column.retailPrice', min: 'priceMin', max: 'priceMax' },
    ],
  },
]

// The bounds that are not valid: a non-blank bound must be an amount, and a
// maximum below its valid minimum is the invalid one.
export function invalidBounds(filters: Filters): Set<FilterName> {
  const invalid = new Set<FilterName>()
  for (const group of RANGE_GROUPS) {
    for (const range of group.ranges) {
      const min = readAmount(filters[range.min])
      const max = readAmount(filters[range.max])
      if (!isBlankAmount(filters[range.min]) && min === undefined) invalid.add(range.min)
      if (!isBlankAmount(filters[range.max]) && max === undefined) invalid.add(range.max)
      if (min !== undefined && max !== undefined && min > max) invalid.add(range.max)
    }
  }
  return invalid
}

export interface CatalogueRequest {
  page: number
  size: number
  query: string
  onlineOnly: boolean
  sort: { key: string; direction: 'asc' | 'desc' } | null
  filters: Filters
}

export function catalogueQuery(r: CatalogueRequest): CatalogueQuery {
  const params: CatalogueQuery = { page: r.page, size: r.size }
  const query = r.query.trim()
  if (query !== '') params.query = query
  if (r.onlineOnly) params.onlineOnly = '1'
  if (r.sort) {
    params.sort = r.sort.key
    params.order = r.sort.direction
  }
  const bounds = new Set<string>(RANGE_GROUPS.flatMap((g) => g.ranges.flatMap((r) => [r.min, r.max])))
  for (const name of FILTER_NAMES) {
    const value = r.filters[name].trim()
    if (value === '') continue
    // A bound goes as the amount it was read as, with a decimal point.
    params[name === 'orderStatus' ? 'orderStatusExact' : name] = bounds.has(name) ? normaliseAmount(value) : value
  }
  return params
}

const AVAILABILITY: Record<number, { key: string; tone: Tone }> = {
  1: { key: 'inventory.status.immediate', tone: 'success' },
  2: { key: 'inventory.status.deliverable', tone: 'delivery' },
  3: { key: 'inventory.status.remaining', tone: 'warning' },
  4: { key: 'inventory.status.unavailable', tone: 'canceled' },
}
const UNPUBLISHED = { key: 'inventory.status.unpublished', tone: 'neutral' as Tone }

// The shop availability of a code (0 is unpublished), or of a product.
export function availabilityLabel(code: number | undefined, online?: boolean): { key: string; tone: Tone } {
  if (code !== undefined && AVAILABILITY[code]) return AVAILABILITY[code]
  if (code === undefined && online) return AVAILABILITY[1]
  return UNPUBLISHED
}
export const SHOP_STATUSES = ['1', '2', '3', '4', '0'] as const

// The order-presence label: a catalogue key, or the value itself.
export function orderPresence(value: string | undefined): { key?: string; text?: string } {
  if (value === undefined || value === '') return { key: 'inventory.filters.withoutStatus' }
  if (value === 'order-present') return { key: 'inventory.orderPresence.present' }
  if (value === 'order-absent') return { key: 'inventory.orderPresence.absent' }
  return { text: value }
}

export function marginTone(percent: number): Tone {
  if (percent < 0) return 'canceled'
  if (percent < 15) return 'warning'
  return 'success'
}

export const ADJUSTMENT_REASONS: ReadonlyArray<{ id: number; key: string }> = [
  { id: 9, key: 'stocktaking' },
  { id: 1, key: 'expiry' },
  { id: 2, key: 'destruction' },
  { id: 3, key: 'recall' },
  { id: 4, key: 'return' },
  { id: 7, key: 'crumbled' },
  { id: 8, key: 'batchProduction' },
  { id: 10, key: 'retentionUnit' },
  { id: 11, key: 'fillDeviation' },
  { id: 6, key: 'other' },
]
export const OTHER_REASON = 6

export interface AdjustmentForm {
  charge: string
  quantity: string
  reasonId: number
  note: string
}
export type AdjustmentRefusal = 'chargeRequired' | 'quantityInvalid' | 'noteRequired'

export function adjustmentRefusal(form: AdjustmentForm): AdjustmentRefusal | undefined {
  if (form.charge.trim() === '') return 'chargeRequired'
  if (readAmount(form.quantity) === undefined) return 'quantityInvalid'
  if (form.reasonId === OTHER_REASON && form.note.trim() === '') return 'noteRequired'
  return undefined
}

// Portfolio buckets of the flower products.
export type GeneticsBucket = 'indica' | 'sativa' | 'hybrid' | 'unknown'
export type ThcBucket = 'unknown' | 'low' | 'medium' | 'high'
export interface Bucket<K extends string> {
  key: K
  count: number
  grams: number
  withoutStock: number
  width: number
}

export function geneticsBucket(genetics: string | undefined): GeneticsBucket {
  const text = (genetics ?? '').toLowerCase()
  if (text.includes('indica')) return 'indica'
  if (text.includes('sativa')) return 'sativa'
  if (text.includes('hybrid')) return 'hybrid'
  return 'unknown'
}

export function thcBucket(thc: string | undefined): ThcBucket {
  const m = /^\s*(\d+(?:[.,]\d+)?)/.exec(thc ?? '')
  const value = m ? Number(m[1].replace(',', '.')) : 0
  if (!(value > 0)) return 'unknown'
  if (value < 15) return 'low'
  if (value <= 20) return 'medium'
  return 'high'
}

function bucketsBy<K extends string>(products: readonly Product[], order: readonly K[], keyOf: (p: Product) => K): Bucket<K>[] {
  const flowers = products.filter((p) => p.kind === 'flower')
  const filled = order
    .map((key) => {
      const members = flowers.filter((p) => keyOf(p) === key)
      const grams = members.reduce((sum, p) => sum + (p.stockGrams ?? 0), 0)
      const withoutStock = members.filter((p) => !((p.stockGrams ?? 0) > 0)).length
      return { key, count: members.length, grams, withoutStock, width: 0 }
    })
    .filter((b) => b.count > 0)
  const largest = Math.max(0, ...filled.map((b) => b.grams))
  for (const b of filled) b.width = largest > 0 ? Math.max(3, Math.round((b.grams / largest) * 100)) : 3
  return filled
}

export function portfolioBuckets(products: readonly Product[]) {
  return {
    genetics: bucketsBy(products, ['indica', 'sativa', 'hybrid', 'unknown'] as const, (p) => geneticsBucket(p.genetics)),
    thc: bucketsBy(products, ['unknown', 'low', 'medium', 'high'] as const, (p) => thcBucket(p.thc)),
  }
}

export interface MarginResult {
  purchaseValue: number
  sellingPricePerGram: number
  goodsValue: number
  grossProfit: number
  marginPercent: number
  markupPercent: number | undefined
}

// The selling price that yields a margin on a purchase price; nothing for
// negative inputs or a margin of 100 % and more.
export function marginCalculator(purchasePerGram: number, grams: number, marginPercent: number): MarginResult | undefined {
  const finite = [purchasePerGram, grams, marginPercent].every((v) => Number.isFinite(v) && v >= 0)
  if (!finite || marginPercent >= 100) return undefined
  const selling = purchasePerGram / (1 - marginPercent / 100)
  return {
    purchaseValue: purchasePerGram * grams,
    sellingPricePerGram: selling,
    goodsValue: selling * grams,
    grossProfit: (selling - purchasePerGram) * grams,
    marginPercent,
    markupPercent: purchasePerGram === 0 ? undefined : ((selling - purchasePerGram) / purchasePerGram) * 100,
  }
}
