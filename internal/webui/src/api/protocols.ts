// The filling protocols: the list by order, one order's revisions, the
// check of the protocol chain, and releases (protocols and batch runs).

import { array, boolean, integer, nullable, number, object, optional, string, withDefault, type Decoded } from './decode'
import { get, segment, send, withQuery, type ApiClient, type Options } from './resource'

const grams = optional(nullable(number))

const release = object({
  type: optional(string),
  signedBy: optional(string),
  signedAt: optional(string),
  signatureImage: optional(string),
})

const protocolRow = object({
  orderNumber: string,
  revision: integer,
  revisionCount: optional(integer),
  isLatest: optional(boolean),
  customer: optional(string),
  targetGrams: grams,
  measuredGrams: grams,
  status: optional(string),
  boveda: optional(nullable(string)),
  recordedAt: optional(string),
  released: optional(boolean),
  release: optional(release),
})
export type ProtocolRow = Decoded<typeof protocolRow>

// The list grouped by order, sorted and searched as the view asks.
export async function listProtocols(
  api: ApiClient,
  params: { sort?: Record<string, string>; query?: string; limit?: 'all' },
  options?: Options,
): Promise<ProtocolRow[]> {
  const path = withQuery('/api/v1/protocols', { group: 'order', ...params.sort, limit: params.limit, query: params.query })
  return (await get(api, path, object({ protocols: array(protocolRow) }), options)).protocols
}

const revision = object({
  revision: integer,
  recordedAt: optional(string),
  operator: optional(string),
  source: optional(string),
  kind: optional(string),
  measuredGrams: grams,
  packagingMaterial: optional(string),
  boveda: optional(nullable(string)),
  packageCount: optional(nullable(integer)),
  productName: optional(string),
  customer: optional(object({ firstName: optional(string), lastName: optional(string) })),
  comparison: optional(
    object({
      status: optional(string),
      targetGrams: grams,
      measuredGrams: grams,
      deviationGrams: grams,
      toleranceGrams: grams,
      tolerancePercent: grams,
    }),
  ),
  items: optional(
    array(object({ name: optional(string), targetGrams: grams, measuredGrams: grams, batchNumber: optional(string) })),
  ),
  release: optional(release),
})
export type ProtocolRevision = Decoded<typeof revision>

export async function listRevisions(api: ApiClient, params: { orderNumber: string }, options?: Options): Promise<ProtocolRevision[]> {
  return (await get(api, `/api/v1/protocols/${segment(params.orderNumber)}`, object({ revisions: array(revision) }), options)).revisions
}

const chain = object({
  valid: boolean,
  count: withDefault(integer, 0),
  // The first revision whose link does not hold.
  brokenAt: optional(integer),
  head: withDefault(string, ''),
})
export type ChainCheck = Decoded<typeof chain>

export function checkProtocolChain(api: ApiClient, options?: Options): Promise<ChainCheck> {
  return get(api, '/api/v1/protocol-chain', chain, options)
}

export type ReleaseProof =
  | { method: 'drawn'; signatureImage: string }
  | { method?: 'internal'; password: string }

// Each identifier's outcome, by the member that names it.
const protocolOutcomes = object({ outcomes: array(object({ orderNumber: string, ok: boolean })) })
const batchOutcomes = object({ outcomes: array(object({ batchNumber: string, ok: boolean })) })

export async function releaseProtocols(
  api: ApiClient,
  params: { orderNumbers: string[]; proof: ReleaseProof },
  options?: Options,
): Promise<Array<{ id: string; ok: boolean }>> {
  const body = { orderNumbers: params.orderNumbers, ...params.proof }
  const answer = await send(api, 'POST', '/api/v1/protocols/releases', body, protocolOutcomes, options)
  return answer.outcomes.map((o) => ({ id: o.orderNumber, ok: o.ok }))
}

export async function releaseBatchRuns(
  api: ApiClient,
  params: { batchNumbers: string[]; proof: ReleaseProof },
  options?: Options,
): Promise<Array<{ id: string; ok: boolean }>> {
  const body = { batchNumbers: params.batchNumbers, ...params.proof }
  const answer = await send(api, 'POST', '/api/v1/batch-production/releases', body, batchOutcomes, options)
  return answer.outcomes.map((o) => ({ id: o.batchNumber, ok: o.ok }))
}
