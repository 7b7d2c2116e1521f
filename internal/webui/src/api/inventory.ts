// The stock: the catalogue's products and their stock, expiry lists, and
// the batches a filling position can take.

import { acknowledgement, array, boolean, integer, number, object, optional, string, withDefault, type Decoded } from './decode'
import { get, send, withQuery, type ApiClient, type Options } from './resource'

const fillingBatch = object({
  batchNumber: string,
  expiry: withDefault(string, ''),
  expiresAt: withDefault(string, ''),
})
export type FillingBatch = Decoded<typeof fillingBatch>

const fillingBatches = object({
  proposal: optional(fillingBatch),
  batches: withDefault(array(fillingBatch), []),
})
export type FillingBatches = Decoded<typeof fillingBatches>

// The batches of a product on the shelf, with the one to fill first.
export function listFillingBatches(
  api: ApiClient,
  params: { pzn?: string; name?: string },
  options?: Options,
): Promise<FillingBatches> {
  const name = params.name?.trim() === '' ? undefined : params.name
  return get(api, withQuery('/api/v1/filling/batches', { pzn: params.pzn, name }), fillingBatches, options)
}

// ---- the product shelf ----------------------------------------------------------

const amount = optional(number)
const product = object({
  id: string,
  name: withDefault(string, ''),
  slug: optional(string),
  pzn: optional(string),
  kind: withDefault(string, ''),
  genetics: optional(string),
  thc: optional(string),
  cbd: optional(string),
  producer: optional(string),
  strain: optional(string),
  irradiated: optional(boolean),
  online: optional(boolean),
  availabilityCode: optional(integer),
  orderStatus: optional(string),
  stockGrams: amount,
  stockTotalGrams: amount,
  availableGrams: amount,
  ekPricePerGram: amount,
  vkPricePerGram: amount,
  marginPerGram: amount,
  marginPercent: amount,
})
export type Product = Decoded<typeof product>

const cataloguePage = object({
  items: withDefault(array(product), []),
  page: withDefault(integer, 1),
  size: withDefault(integer, 0),
  total: withDefault(integer, 0),
  summary: optional(
    object({ online: amount, stockTotalGrams: amount, stockTotalUnknown: amount, stockGrams: amount, stockUnknown: amount }),
  ),
  orderStatuses: optional(array(string)),
  producers: optional(array(string)),
  genetics: optional(array(string)),
  supplement: optional(
    object({ state: optional(string), fetchedAt: optional(string), matched: amount, missing: amount, ambiguous: amount }),
  ),
})
export type CataloguePage = Decoded<typeof cataloguePage>

export type CatalogueQuery = Record<string, string | number | undefined>

// One page of the catalogue with its filters as query members.
export function listProducts(api: ApiClient, query: CatalogueQuery, options?: Options): Promise<CataloguePage> {
  return listProductsAt(api, '/api/v1/inventory/products', query, options)
}

// The same page from another route that answers it (the console's).
export function listProductsAt(api: ApiClient, path: string, query: CatalogueQuery, options?: Options): Promise<CataloguePage> {
  return get(api, withQuery(path, query), cataloguePage, options)
}

export function setAvailability(
  api: ApiClient,
  params: { productId: string; kind: string; availability: number; pricePerGram: number },
  options?: Options,
): Promise<void> {
  return send(api, 'POST', '/api/v1/inventory/products/availability', params, acknowledgement, options)
}

const batch = object({
  charge: string,
  name: optional(string),
  slug: optional(string),
  expiry: optional(string),
  expiresAt: optional(string),
  expiryState: optional(string),
  daysLeft: optional(integer),
  onHandGrams: amount,
  reservedGrams: amount,
  availableGrams: amount,
  valueEk: amount,
})
export type Batch = Decoded<typeof batch>

// The batches on the shelf of one product.
export async function listProductBatches(api: ApiClient, params: { id: string; kind: string }, options?: Options): Promise<Batch[]> {
  const answer = await get(api, withQuery('/api/v1/inventory/products/stock', params), object({ rows: withDefault(array(batch), []) }), options)
  return answer.rows
}

export function adjustStock(api: ApiClient, body: Record<string, unknown>, options?: Options): Promise<void> {
  return send(api, 'POST', '/api/v1/inventory/products/stock-adjustment', body, acknowledgement, options)
}

const expiryPage = object({
  items: withDefault(array(batch), []),
  page: withDefault(integer, 1),
  size: withDefault(integer, 0),
  total: optional(integer),
  soonDays: optional(integer),
})
export type ExpiryPage = Decoded<typeof expiryPage>

export interface ExpiryQuery {
  soonDays: number
  expiringOnly: boolean
  extracts: boolean
  page: number
  size: number
  sort?: Record<string, string>
}

export function listExpiring(api: ApiClient, q: ExpiryQuery, options?: Options): Promise<ExpiryPage> {
  const path = withQuery('/api/v1/inventory/expiry', {
    soonDays: q.soonDays, expiringOnly: q.expiringOnly ? '1' : '0', extracts: q.extracts ? '1' : '0', page: q.page, size: q.size, ...q.sort,
  })
  return get(api, path, expiryPage, options)
}

// The expiry list as a file, opened by the browser itself.
export const expiryCsvAddress = (soonDays: number) => withQuery('/api/v1/inventory/expiry.csv', { soonDays })
