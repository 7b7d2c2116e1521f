// Batch production (Defektur): the runs, their products and operators, the
// coverage of orders by released stock and its booking out.

import {
  acknowledgement, array, boolean, integer, map, number, object, oneOf, optional, string, withDefault, type Decoded,
} from './decode'
import { download, get, segment, send, withQuery, type ApiClient, type DocumentAnswer, type Options } from './resource'

const coverageMatch = object({
  batchProductionNumber: string,
  storageLocation: withDefault(string, ''),
  name: withDefault(string, ''),
  packages: optional(integer),
  remaining: optional(integer),
  // The 1-based order line the match covers.
  line: optional(integer),
})
const coverage = object({
  orders: array(
    object({
      orderNumber: string,
      covered: withDefault(boolean, false),
      customer: withDefault(string, ''),
      code: withDefault(string, ''),
      matches: withDefault(array(coverageMatch), []),
    }),
  ),
})
export type CoverageEntry = Decoded<typeof coverage>['orders'][number]
export type CoverageMatch = Decoded<typeof coverageMatch>

// Which of the orders released batch stock covers.
export async function checkCoverage(api: ApiClient, params: { orderNumbers: string[] }, options?: Options): Promise<CoverageEntry[]> {
  return (await send(api, 'POST', '/api/v1/batch-production/coverage', { orderNumbers: params.orderNumbers }, coverage, options)).orders
}

const fulfilment = object({ alreadyApplied: withDefault(boolean, false) })

// Books out the batch stock a shipped order used.
export function bookFulfilment(api: ApiClient, params: { orderNumber: string }, options?: Options) {
  return send(api, 'POST', '/api/v1/batch-production/fulfilment', { orderNumber: params.orderNumber }, fulfilment, options)
}

// ---- the runs ---------------------------------------------------------------

const content = optional(oneOf(string, map(number, String)))

const run = object({
  batchNumber: string,
  product: optional(
    object({ name: optional(string), pzn: optional(string), kind: optional(string), thc: content, cbd: content }),
  ),
  producedAt: optional(string),
  status: optional(string),
  release: optional(
    object({
      signedBy: optional(string),
      signedAt: optional(string),
      integrity: optional(string),
      kind: optional(string),
      qualifiedContainer: optional(boolean),
    }),
  ),
  sourceBatch: optional(string),
  applicationRoute: optional(string),
  fillWeightMg: optional(integer),
  packageCount: optional(integer),
  totalWeightMg: optional(integer),
  weighedAmountsMg: optional(array(integer)),
  storageLocation: optional(string),
  useByDate: optional(string),
  expired: optional(boolean),
  soldCount: optional(integer),
  remaining: optional(integer),
  scale: optional(string),
})
export type BatchRun = Decoded<typeof run>

const count = optional(integer)
const runPage = object({
  items: array(run),
  total: optional(integer),
  summary: withDefault(
    object({
      total: count,
      released: count,
      stock: count,
      expired: count,
      quota: withDefault(object({ limit: count, produced: count, remaining: count }), {}),
    }),
    { quota: {} },
  ),
})
export type BatchRunPage = Decoded<typeof runPage>

export function listBatchRuns(
  api: ApiClient,
  params: { page: number; size: number; sort?: Record<string, string> },
  options?: Options,
): Promise<BatchRunPage> {
  return get(api, withQuery('/api/v1/batch-production', { page: params.page, size: params.size, ...params.sort }), runPage, options)
}

const created = object({ batchNumber: withDefault(string, '') })

export function createBatchRun(api: ApiClient, form: Record<string, unknown>, options?: Options): Promise<{ batchNumber: string }> {
  return send(api, 'POST', '/api/v1/batch-production', form, created, options)
}

const runPath = (batchNumber: string) => `/api/v1/batch-production/${segment(batchNumber)}`

export function sellFromRun(api: ApiClient, params: { batchNumber: string; quantity: number }, options?: Options): Promise<void> {
  return send(api, 'POST', `${runPath(params.batchNumber)}/sales`, { quantity: params.quantity }, acknowledgement, options)
}

export function setRunWeights(
  api: ApiClient,
  params: { batchNumber: string; weighedAmountsMg: number[] },
  options?: Options,
): Promise<void> {
  const body = { weighedAmountsMg: params.weighedAmountsMg }
  return send(api, 'PUT', `${runPath(params.batchNumber)}/weights`, body, acknowledgement, options)
}

export function removeBatchRun(api: ApiClient, params: { batchNumber: string }, options?: Options): Promise<void> {
  return send(api, 'DELETE', runPath(params.batchNumber), undefined, acknowledgement, options)
}

export function downloadRunDocument(
  api: ApiClient,
  params: { batchNumber: string; paper: 'label' | 'protocol' | 'inspection' },
  options?: Options,
): Promise<DocumentAnswer> {
  return download(api, `${runPath(params.batchNumber)}/documents/${params.paper}`, options)
}

// ---- what a new run is made of -------------------------------------------------

const products = object({
  products: array(
    object({
      id: withDefault(string, ''),
      name: withDefault(string, ''),
      pzn: withDefault(string, ''),
      kind: withDefault(string, ''),
      thc: withDefault(content, ''),
      cbd: withDefault(content, ''),
      producer: withDefault(string, ''),
      stockGrams: optional(number),
    }),
  ),
})
export type ProductionProduct = Decoded<typeof products>['products'][number]

export async function listProductionProducts(api: ApiClient, options?: Options): Promise<ProductionProduct[]> {
  return (await get(api, '/api/v1/batch-production/products', products, options)).products
}

const operators = object({ operators: array(object({ id: withDefault(string, ''), name: withDefault(string, '') })) })

export async function listProductionOperators(api: ApiClient, options?: Options): Promise<Array<{ id: string; name: string }>> {
  return (await get(api, '/api/v1/batch-production/operators', operators, options)).operators
}
