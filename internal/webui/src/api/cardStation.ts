// The card station of this workstation (the health-professional card and
// its signing agent) and the two-step card signature of a release.

import { acknowledgement, array, boolean, object, optional, string, withDefault, type Decoded } from './decode'
import { get, segment, send, type ApiClient, type Options } from './resource'

const text = withDefault(string, '')

const station = object({
  ok: withDefault(boolean, false),
  ready: withDefault(boolean, false),
  simulated: withDefault(boolean, false),
  // Without a word the station is taken to be rehearsing.
  dryRun: withDefault(boolean, true),
  code: text,
})
export type StationStatus = Decoded<typeof station>

export function readCardStation(api: ApiClient, options?: Options): Promise<StationStatus> {
  return get(api, '/api/v1/qes-station', station, options)
}

// The agent answers with its state; only a ready agent's members count.
const agent = object({
  ok: withDefault(boolean, false),
  ready: withDefault(boolean, false),
  code: text,
  certSubject: text,
  certSerial: text,
  certChain: withDefault(array(string), []),
  value: text,
  alg: text,
})
export type AgentAnswer = Decoded<typeof agent>

export function identifyStationCard(api: ApiClient, options?: Options): Promise<AgentAnswer> {
  return get(api, '/api/v1/qes-station/identify', agent, options)
}

// Signs the base64 payload with the card.
export function signAtStation(api: ApiClient, params: { payload: string }, options?: Options): Promise<AgentAnswer> {
  return send(api, 'POST', '/api/v1/qes-station/sign', { payload: params.payload }, agent, options)
}

// What a card signature releases.
export type SignedKind = 'batch-production' | 'protocols' | 'product-types'

const ticket = object({ payload: text, signedAt: optional(string), ticket: optional(string) })
export type Ticket = Decoded<typeof ticket>

// The server's text to sign for one item, bound to the card's holder.
export function prepareCardSignature(
  api: ApiClient,
  params: { kind: SignedKind; id: string; certificateName: string },
  options?: Options,
): Promise<Ticket> {
  const path = `/api/v1/${params.kind}/${segment(params.id)}/qes/prepare`
  return send(api, 'POST', path, { certificateName: params.certificateName }, ticket, options)
}

export interface CardSignatureFiling {
  signedAt?: string
  payload: string
  ticket?: string
  signature: { value: string; algorithm: string; certificate: { subject: string; serial: string; chain: string[] } }
}

export function finishCardSignature(
  api: ApiClient,
  params: { kind: SignedKind; id: string; filing: CardSignatureFiling },
  options?: Options,
): Promise<void> {
  return send(api, 'POST', `/api/v1/${params.kind}/${segment(params.id)}/qes/finish`, params.filing, acknowledgement, options)
}
