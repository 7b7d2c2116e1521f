// The orders inbox's filters, query, metrics and rows.

import type { InboxAnswer, InboxQuery } from '../api/orders'
import type { RowAction } from '../components/table/rowAction'
import type { OrderRow } from './rows'

export type { InboxAnswer } from '../api/orders'
import { ONHOLD_STATUSES, OFFICE_STATUSES, needsApproval, transitionAllowed } from './vocabulary'

export interface InboxFilters {
  status: string
  payment: string
  prescription: string
  delivery: string
  approval: string
  q: string
  minAgeDays: string
  ready: string
  stale: string
  pickupReady: string
  fulfillment: string
}

export const FILTER_DEFAULTS: Readonly<InboxFilters> = Object.freeze({
  status: 'any', payment: 'any', prescription: 'any', delivery: 'any', approval: 'any',
  q: '', minAgeDays: '', ready: '', stale: '', pickupReady: '', fulfillment: '',
})
// The members the address carries.
export const ROUTE_MEMBERS = ['status', 'ready', 'approval', 'stale', 'pickupReady', 'fulfillment'] as const
export const MAX_AGE_DAYS = 14
export const METRICS = ['total', 'approvalRequired', 'ready', 'pickupReady', 'stale'] as const
export type Metric = (typeof METRICS)[number]

type Query = Record<string, unknown>
// A query member given more than once counts with its first value.
function one(v: unknown): unknown {
  if (!Array.isArray(v)) return v
  const values: readonly unknown[] = v
  return values[0]
}

export function filtersFromQuery(query: Query): InboxFilters {
  const f: InboxFilters = { ...FILTER_DEFAULTS }
  const status = one(query.status)
  if (typeof status === 'string' && OFFICE_STATUSES.includes(status)) f.status = status
  for (const flag of ['ready', 'stale', 'pickupReady'] as const) if (one(query[flag]) === '1') f[flag] = '1'
  const approval = one(query.approval)
  if (approval === 'required' || approval === 'approved' || approval === 'waiting') f.approval = approval
  const fulfillment = one(query.fulfillment)
  if (fulfillment === 'pickup' || fulfillment === 'shipping') f.fulfillment = fulfillment
  return f
}

// The address members of an applied record (empty: not set).
export function routeMembers(f: InboxFilters): Record<string, string> {
  const out: Record<string, string> = {}
  for (const m of ROUTE_MEMBERS) {
    const v = f[m]
    if (v !== '' && v !== 'any') out[m] = v
  }
  return out
}

export function minAgeValid(value: string): boolean {
  return value === '' || (/^[0-9]+$/.test(value) && Number(value) <= 36500)
}

// The inbox's query for the applied filters; with the server's own delivery
// options the delivery filter names the option's value.
export function inboxQuery(f: InboxFilters, deliveryOptions: boolean): InboxQuery {
  const query: InboxQuery = { maxAgeDays: MAX_AGE_DAYS }
  for (const [name, raw] of Object.entries(f) as Array<[keyof InboxFilters, string]>) {
    const value = raw.trim()
    if (value === '' || value === 'any') continue
    if (name === 'delivery' && deliveryOptions) {
      query.deliveryValue = raw.startsWith('source:') ? raw.slice('source:'.length) : raw
      continue
    }
    query[name] = value
  }
  return query
}

export type Metrics = Record<Metric, number | undefined>

// The metric cards: the answer's summary, else computed while only the
// ready and stale filters are set, else the previous values.
export function metricsOf(answer: InboxAnswer, applied: InboxFilters, previous: Metrics | null): Metrics | null {
  if (answer.summary) {
    const s = answer.summary
    return { total: s.total, approvalRequired: s.approvalRequired, ready: s.ready, pickupReady: s.pickupReady, stale: s.stale }
  }
  const others = (Object.keys(FILTER_DEFAULTS) as Array<keyof InboxFilters>).filter((k) => k !== 'ready' && k !== 'stale')
  if (others.every((k) => applied[k] === FILTER_DEFAULTS[k])) {
    return {
      total: answer.count ?? answer.orders.length,
      approvalRequired: answer.orders.filter((r) => needsApproval(r.intakeApproval)).length,
      ready: answer.ready.length,
      stale: answer.stale.length,
      pickupReady: undefined,
    }
  }
  return previous
}

export function metricFilters(metric: Metric): InboxFilters {
  const f = { ...FILTER_DEFAULTS }
  if (metric === 'approvalRequired') f.approval = 'required'
  else if (metric !== 'total') f[metric] = '1'
  return f
}

export const sameFilters = (a: InboxFilters, b: InboxFilters) =>
  (Object.keys(FILTER_DEFAULTS) as Array<keyof InboxFilters>).every((k) => a[k] === b[k])

export function visibleRows(
  answer: InboxAnswer,
  overrides: ReadonlyMap<string, string>,
  applied: InboxFilters,
  retained: readonly OrderRow[],
): OrderRow[] {
  const inList = (list: string[], n: string) => list.includes(n)
  const out: OrderRow[] = []
  for (const raw of answer.orders) {
    const override = raw.statusPending ? undefined : overrides.get(raw.orderNumber)
    const row = override ? { ...raw, reservationStatus: override } : raw
    if (override && !OFFICE_STATUSES.includes(override)) continue
    if (applied.status !== 'any' && row.reservationStatus !== applied.status) continue
    if (applied.pickupReady === '1' && !inList(answer.pickupReady, row.orderNumber)) continue
    if (applied.fulfillment !== '' && row.fulfillmentRoom !== applied.fulfillment) continue
    if (!answer.summary) {
      if (applied.ready === '1' && !inList(answer.ready, row.orderNumber)) continue
      if (applied.stale === '1' && !inList(answer.stale, row.orderNumber)) continue
    }
    out.push(row)
  }
  const present = new Set(out.map((r) => r.orderNumber))
  for (const r of retained) if (!present.has(r.orderNumber)) out.push(r)
  return out
}

const HOLDING = ['new', 'confirmed', ...ONHOLD_STATUSES]

// What a held order still lacks before it moves on, as far as its row tells:
// the intake approval, the prescription, the payment (an order for pickup is
// paid at the counter).
export type Missing = 'approval' | 'prescription' | 'payment'
export function missingForProgress(row: OrderRow): Missing[] {
  const missing: Missing[] = []
  if (needsApproval(row.intakeApproval)) missing.push('approval')
  // A server that says the order could move on but for its approval has
  // nothing else missing.
  if (row.canProgressWithoutIntakeApproval === true || !HOLDING.includes(row.reservationStatus)) return missing
  if (row.prescriptionStatus !== 'received' && row.prescriptionStatus !== 'ok') missing.push('prescription')
  if (row.channel !== 'pickup' && !['paid', 'received', 'billed'].includes(row.paymentStatus ?? '')) missing.push('payment')
  return missing
}

// The reason key of a row that may not move on: what it lacks, or the
// general reason where the row does not tell.
export function notReleasedReason(row: OrderRow): string {
  const missing = missingForProgress(row)
  return missing.length > 0 ? `orders.inbox.reason.missing.${missing.join('-')}` : 'orders.inbox.reason.notReleased'
}

// No status change and no filling for this row.
export function isBlocked(row: OrderRow, retained: boolean): boolean {
  if (row.statusPending || retained) return true
  if (row.canProgress !== undefined) return !row.canProgress
  return missingForProgress(row).length > 0
}

export type { RowAction }

export interface ActionContext {
  t: (key: string) => string
  busy: boolean
  demo: boolean
  pharmacist: boolean
  ready: readonly string[]
  targets: readonly string[]
  retained: boolean
  // Whether the print dialog and a stored label are offered for the row.
  printing: boolean
  storedLabel: boolean
  // The row's fulfilment step, offered by the shipping and pickup rooms.
  fulfilment?: RowAction[]
}

// The row menu, in its order; every action opens a dialog or a view.
// Why a row may take no status and no filling now: its reason key, or none.
export function blockedReason(row: OrderRow, retained: boolean): string | null {
  if (row.statusPending) return 'orders.inbox.reason.pending'
  if (retained) return 'orders.inbox.reason.retained'
  return isBlocked(row, false) ? notReleasedReason(row) : null
}

// The row menu, in its order; every action opens a dialog or a view, and a
// disabled one says why.
export function rowActions(row: OrderRow, ctx: ActionContext): RowAction[] {
  const out: RowAction[] = []
  // The first reason that holds disables the action; `given` is one already
  // put in words (a fulfilment step's own).
  const add = (key: string, label: string, reasons: Array<string | false | null>, destructive = false, given?: string) => {
    let reason: string | undefined
    if (ctx.busy) reason = ctx.t('orders.inbox.reason.busy')
    else if (given !== undefined) reason = given
    else {
      const first = reasons.find((r): r is string => typeof r === 'string' && r !== '')
      if (first) reason = ctx.t(first)
    }
    out.push({ key, label, disabled: reason !== undefined, reason, destructive, confirm: false })
  }
  if (ctx.printing) add('print', ctx.t('nav.stationsQuickPrint'), [])
  if (ctx.printing && ctx.storedLabel) add('shipping-label', ctx.t('stations.document.dhl'), [])
  if (ctx.retained) return out
  const pending = row.statusPending === true && 'orders.inbox.reason.pending'
  const blocked = blockedReason(row, false)
  const demo = ctx.demo && 'orders.inbox.reason.demo'
  if (needsApproval(row.intakeApproval)) {
    add('approve', ctx.t('orders.approval.action'), [pending, demo, !ctx.pharmacist && 'orders.inbox.reason.pharmacistOnly'])
  }
  add('filling', ctx.t('stations.selectForFilling'), [blocked, !ctx.ready.includes(row.orderNumber) && 'orders.inbox.reason.notReady'])
  const prescribed = (row.prescriptionStatus === 'received' || row.prescriptionStatus === 'ok') && 'orders.inbox.reason.prescribed'
  add('assign', ctx.t('orders.assignment.fromOrder'), [pending, demo, prescribed])
  for (const a of ctx.fulfilment ?? []) add(a.key, a.label, [], false, a.disabled ? (a.reason ?? ctx.t('orders.inbox.reason.unavailable')) : undefined)
  // Only the statuses the order may move to are offered: an order in
  // process never goes back along the main line.
  for (const target of ctx.targets) {
    if (target !== row.reservationStatus && !transitionAllowed(row.reservationStatus, target)) continue
    add(`status:${target}`, ctx.t(`orders.status.${target}`), [blocked, target === row.reservationStatus && 'orders.inbox.reason.sameStatus'])
  }
  add('cancel', ctx.t('orders.inbox.cancel'), [pending], true)
  return out
}
