// The console's reports on the bound pharmacy: the shop-order analytics of
// a period, the daily performance with its fill jobs, the channel insights,
// the staff report, and the product page the purchasing section reads.

import {
  array, boolean, count, integer, nullable, number, object, optional, string, withDefault, type Decoded, type Decoder,
} from './decode'
import { fault } from './freshness'
import { listProductsAt, type CataloguePage } from './inventory'
import { get, send, withQuery, type ApiClient, type Options } from './resource'

// The period as the routes name it.
export interface PeriodQuery {
  range: string
  from?: string
  to?: string
}

const figure: Decoder<number | null> = withDefault(nullable(number), null)
const whole = withDefault(integer, 0)
const texts = withDefault(array(string), [])

const operations = object({
  orders: whole,
  items: whole,
  grams: figure,
  revenue: withDefault(object({ total: figure }), { total: null }),
  margin: withDefault(object({ avgPct: figure, basis: figure, total: figure }), { avgPct: null, basis: null, total: null }),
  byStatus: withDefault(array(object({ status: string, orders: whole })), []),
  payment: withDefault(
    object({
      paidOrders: whole, paidRevenue: figure, openOrders: whole, openRevenue: figure, otherOrders: whole, otherRevenue: figure,
    }),
    { paidOrders: 0, paidRevenue: null, openOrders: 0, openRevenue: null, otherOrders: 0, otherRevenue: null },
  ),
  ordersWithoutItems: whole,
  itemsWithoutFigures: whole,
  sample: withDefault(object({ complete: withDefault(boolean, true), orders: whole, limit: whole }), {
    complete: true, orders: 0, limit: 0,
  }),
})
export type OperationsReport = Decoded<typeof operations>

const product = object({
  name: withDefault(string, ''),
  orders: whole,
  grams: figure,
  revenue: figure,
  items: whole,
  avgOrderValue: figure,
  avgOrderGrams: figure,
  thc: optional(nullable(string)),
  cbd: optional(nullable(string)),
})
export type ProductFigures = Decoded<typeof product>

const AGGREGATE_FIGURES = [
  'orders', 'revenue', 'grams', 'avgPricePerGram', 'avgOrderValue', 'shippingOrders', 'pickupOrders', 'shippingRevenue',
  'shippingGrams',
] as const
export type AggregateFigure = (typeof AGGREGATE_FIGURES)[number]
export { AGGREGATE_FIGURES }

const figures = Object.fromEntries(AGGREGATE_FIGURES.map((k) => [k, figure])) as Record<AggregateFigure, typeof figure>
const aggregate = object({ ...figures, items: whole, itemsWithoutFigures: whole, products: withDefault(array(product), []) })
const emptyAggregate: Decoded<typeof aggregate> = {
  ...(Object.fromEntries(AGGREGATE_FIGURES.map((k) => [k, null])) as Record<AggregateFigure, null>),
  items: 0, itemsWithoutFigures: 0, products: [],
}

const dailyPerformance = object({
  supported: withDefault(boolean, true),
  complete: withDefault(boolean, true),
  days: texts,
  missing: texts,
  missingPrev: texts,
  aggregate: withDefault(aggregate, emptyAggregate),
  change: withDefault(object(figures), Object.fromEntries(AGGREGATE_FIGURES.map((k) => [k, null])) as Record<AggregateFigure, null>),
  series: withDefault(
    array(object({ day: string, fulfilledOrders: whole, fulfilledShippingOrders: whole, fulfilledPickupOrders: whole })),
    [],
  ),
})
export type DailyPerformance = Decoded<typeof dailyPerformance>

const insights = object({
  supported: withDefault(boolean, true),
  days: texts,
  missing: texts,
  insights: withDefault(
    object({
      orders: whole,
      revenue: figure,
      avgBasket: figure,
      pickup: whole,
      pickupPct: figure,
      shipping: whole,
      shippingPct: figure,
      weekdays: withDefault(array(object({ weekday: string, pickup: whole, shipping: whole })), []),
      topProducts: withDefault(array(object({ name: withDefault(string, ''), grams: figure, revenue: figure, items: whole })), []),
      items: whole,
      itemsWithoutFigures: whole,
      days: whole,
    }),
    {
      orders: 0, revenue: null, avgBasket: null, pickup: 0, pickupPct: null, shipping: 0, shippingPct: null, weekdays: [],
      topProducts: [], items: 0, itemsWithoutFigures: 0, days: 0,
    },
  ),
})
export type ChannelInsights = Decoded<typeof insights>

const lastAt = withDefault(nullable(string), null)
const staffReport = object({
  pharmacists: withDefault(array(object({ name: withDefault(string, ''), signatures: whole, lastAt })), []),
  operators: withDefault(
    array(object({ name: withDefault(string, ''), fillings: whole, flowers: whole, grams: figure, weighed: whole, lastAt })),
    [],
  ),
  shipping: withDefault(array(object({ name: withDefault(string, ''), shipments: whole, lastAt })), []),
  signatures: whole,
  fillings: whole,
  flowers: whole,
  grams: figure,
  weighed: whole,
  operatorsIncluded: withDefault(boolean, true),
  operatorsSkipped: whole,
  sample: withDefault(object({ complete: withDefault(boolean, true), records: whole }), { complete: true, records: 0 }),
})
export type StaffReport = Decoded<typeof staffReport>

const ANALYTICS = '/api/v1/server-management/analytics'
const periodPath = (path: string, p: PeriodQuery) => withQuery(path, { range: p.range, from: p.from, to: p.to })

export function readOperations(api: ApiClient, period: PeriodQuery, options?: Options): Promise<OperationsReport> {
  return get(api, periodPath(ANALYTICS, period), operations, options)
}

export function readDailyPerformance(api: ApiClient, period: PeriodQuery, options?: Options): Promise<DailyPerformance> {
  return get(api, periodPath(`${ANALYTICS}/daily-performance`, period), dailyPerformance, options)
}

export function readChannelInsights(api: ApiClient, period: PeriodQuery, options?: Options): Promise<ChannelInsights> {
  return get(api, periodPath(`${ANALYTICS}/insights`, period), insights, options)
}

export function readStaffReport(api: ApiClient, options?: Options): Promise<StaffReport> {
  return get(api, `${ANALYTICS}/staff`, staffReport, options)
}

const fillJob = object({ state: string, total: count, completed: count, revision: count, error: optional(fault) })
export type FillJob = Decoded<typeof fillJob>

export function startFillJob(api: ApiClient, params: { dayKeys: string[] }, options?: Options): Promise<FillJob> {
  return send(api, 'POST', `${ANALYTICS}/daily-performance/fill-jobs`, { dayKeys: params.dayKeys }, fillJob, options)
}

// The bound pharmacy's products, as many as one page holds.
export function listServerProducts(api: ApiClient, params: { size: number }, options?: Options): Promise<CataloguePage> {
  return listProductsAt(api, '/api/v1/server-management/inventory/products', { page: 1, size: params.size }, options)
}
