// Batch production (Defektur): the runs, their products and operators, the
// coverage of orders by released stock and its booking out.

import { array, boolean, integer, object, optional, string, withDefault, type Decoded } from './decode'
import { send, type ApiClient, type Options } from './resource'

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
