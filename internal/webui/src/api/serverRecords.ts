// The single records the console edits: the staff's idle sign-out, the
// stored partner access and the pharmacy's master data with its logo.

import {
  acknowledgement, boolean, integer, literal, object, refine, string, boundedText, type Decoded, type Decoder,
} from './decode'
import { get, send, withQuery, type ApiClient, type Options } from './resource'
import type { PartnerConnection } from './serverConsole'

const sessionPolicy = object({
  idleTimeoutSeconds: refine(integer, (n) => n >= 60 && n <= 7200 && n % 60 === 0, 'whole minutes from 1 to 120'),
  source: literal('local', 'server'),
  editable: boolean,
})
export type SessionPolicy = Decoded<typeof sessionPolicy>

const POLICY = '/api/v1/server-management/session-policy'

export function readSessionPolicy(api: ApiClient, options?: Options): Promise<SessionPolicy> {
  return get(api, POLICY, sessionPolicy, options)
}

export function saveSessionPolicy(api: ApiClient, params: { minutes: number }, options?: Options): Promise<SessionPolicy> {
  return send(api, 'PUT', POLICY, { idleTimeoutSeconds: params.minutes * 60 }, sessionPolicy, options)
}

const partnerAccess = object({
  revision: boundedText(Number.MAX_SAFE_INTEGER),
  host: string,
  email: string,
  apiKeyConfigured: boolean,
  passwordConfigured: boolean,
})
export type PartnerAccess = Decoded<typeof partnerAccess>

const PARTNER = '/api/v1/server-management/partner'

export function readPartnerAccess(api: ApiClient, options?: Options): Promise<PartnerAccess> {
  return get(api, PARTNER, partnerAccess, options)
}

// Every value goes as typed; empty secrets keep the stored ones.
export function savePartnerAccess(
  api: ApiClient,
  params: { revision: string; partner: PartnerConnection },
  options?: Options,
): Promise<void> {
  const { apiKey, interim } = params.partner
  const partner = { apiKey, interim: { host: interim.host, email: interim.email, password: interim.password } }
  return send(api, 'PUT', PARTNER, { revision: params.revision, partner }, acknowledgement, options)
}

export const PHARMACY_EDITABLE = [
  'name', 'officialName', 'street', 'zip', 'city', 'licenseNumber', 'phone', 'email', 'logoText',
] as const
export type PharmacyField = (typeof PHARMACY_EDITABLE)[number]
export type PharmacyDraft = Record<PharmacyField, string>
const PHARMACY_MEMBERS = [...PHARMACY_EDITABLE, 'logoUrl', 'brandColor'] as const
type PharmacyBlock = Record<(typeof PHARMACY_MEMBERS)[number], string>

const pharmacyBlock: Decoder<PharmacyBlock> = object(
  Object.fromEntries(PHARMACY_MEMBERS.map((m) => [m, string])) as Record<(typeof PHARMACY_MEMBERS)[number], Decoder<string>>,
)
const pharmacyRecord = object({ revision: boundedText(Number.MAX_SAFE_INTEGER), pharmacy: pharmacyBlock })
export type PharmacyRecord = Decoded<typeof pharmacyRecord>

const PHARMACY = '/api/v1/server-management/pharmacy'

export function readPharmacy(api: ApiClient, options?: Options): Promise<PharmacyRecord> {
  return get(api, PHARMACY, pharmacyRecord, options)
}

export function savePharmacy(
  api: ApiClient,
  params: { revision: string; pharmacy: PharmacyDraft },
  options?: Options,
): Promise<PharmacyRecord> {
  const pharmacy = Object.fromEntries(PHARMACY_EDITABLE.map((m) => [m, params.pharmacy[m]]))
  return send(api, 'PUT', PHARMACY, { revision: params.revision, pharmacy }, pharmacyRecord, options)
}

// The address of the stored logo image; the counter makes each received
// record load it afresh.
export const pharmacyLogoAddress = (version: number): string => withQuery(`${PHARMACY}/logo`, { v: version })
