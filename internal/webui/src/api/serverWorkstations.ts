// The workstations of the server: the connection file a new one imports,
// the pairing requests awaiting approval, the paired ones with their
// presence, and the orders their stations hold locked.

import {
  acknowledgement, array, boolean, boundedText, instantText, literal, object, optional, refine, string, uniqueList,
  withDefault, type Decoded, type Decoder,
} from './decode'
import { download, get, segment, send, type ApiClient, type DocumentAnswer, type Options } from './resource'

const text512 = boundedText(512)
const time512 = refine(text512, (s) => Number.isFinite(Date.parse(s)), 'a time')

const candidateShape = object({
  id: text512,
  pharmacyId: text512,
  pharmacyName: text512,
  userId: text512,
  deviceId: text512,
  instanceId: text512,
  name: text512,
  expiresAt: time512,
  approved: boolean,
  consumed: boolean,
})
export type PairingCandidate = Decoded<typeof candidateShape>
// A consumed request was approved first.
export const pairingCandidate: Decoder<PairingCandidate> = refine(
  candidateShape,
  (c) => !c.consumed || c.approved,
  'consumed only when approved',
)

const candidates = object({ candidates: uniqueList(pairingCandidate, (c) => c.id, 16) })

export async function listPairingCandidates(api: ApiClient, options?: Options): Promise<PairingCandidate[]> {
  return (await get(api, '/api/v1/server-management/pairing-candidates', candidates, options)).candidates
}

export function approvePairing(api: ApiClient, params: { id: string }, options?: Options): Promise<void> {
  return send(api, 'POST', '/api/v1/server-management/pairing-approval', { id: params.id }, acknowledgement, options)
}

const VERSION = /^[A-Za-z0-9][A-Za-z0-9.+-]{0,63}$/
const client = object({
  id: text512,
  instanceId: text512,
  name: text512,
  pairedAt: time512,
  revokedAt: optional(instantText),
  lastSeenAt: optional(instantText),
  presence: literal('online', 'offline', 'unknown'),
  version: optional(refine(string, (v) => VERSION.test(v), 'a version')),
})
export type PairedClient = Decoded<typeof client>

export async function listClients(api: ApiClient, options?: Options): Promise<PairedClient[]> {
  const list = object({ clients: uniqueList(client, (c) => c.id, 1000) })
  return (await get(api, '/api/v1/server-management/clients', list, options)).clients
}

export function revokeClient(api: ApiClient, params: { id: string }, options?: Options): Promise<void> {
  const path = `/api/v1/server-management/clients/${segment(params.id)}/revoke`
  return send(api, 'POST', path, {}, acknowledgement, options)
}

// The connection file as the server hands it out; the connection card
// checks its type, name and size before saving it.
export function downloadConnectionFile(api: ApiClient, options?: Options): Promise<DocumentAnswer> {
  return download(api, '/api/v1/server-management/connection', options)
}

export const LOCK_STEPS = ['filling', 'shipping', 'pickup', 'status', 'bulk-status', 'cancel', 'fulfillment', 'assignment'] as const

const lock = object({
  orderNumber: string,
  stationId: string,
  stationLabel: withDefault(string, ''),
  userName: optional(string),
  reason: withDefault(string, ''),
  since: withDefault(string, ''),
  claimedAt: withDefault(string, ''),
  expiresAt: optional(string),
})
export type ServerOrderLock = Decoded<typeof lock>

export async function listServerOrderLocks(api: ApiClient, options?: Options): Promise<ServerOrderLock[]> {
  const list = object({ locks: withDefault(array(lock), []) })
  return (await get(api, '/api/v1/server-management/order-locks', list, options)).locks
}

export async function releaseServerOrderLock(
  api: ApiClient,
  params: { orderNumber: string },
  options?: Options,
): Promise<boolean> {
  const body = { orderNumber: params.orderNumber }
  const answer = await send(api, 'POST', '/api/v1/server-management/order-locks/release', body, object({ released: boolean }), options)
  return answer.released
}
