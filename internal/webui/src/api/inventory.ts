// The stock: the catalogue's products and their stock, expiry lists, and
// the batches a filling position can take.

import { array, object, optional, string, withDefault, type Decoded } from './decode'
import { get, withQuery, type ApiClient, type Options } from './resource'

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
