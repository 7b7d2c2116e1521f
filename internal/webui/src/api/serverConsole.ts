// The server console's session and first set-up: its state document, the
// administrator's sign-in and sign-out, the partner check and completion of
// the first set-up, and the password change. The console routes answer only
// the server's own window.

import {
  acknowledgement, boolean, boundedText, literal, object, optional, record, refine, string, type Decoded, type Decoder,
} from './decode'
import { get, send, type ApiClient, type Options } from './resource'

const binding = object({
  tenant: boundedText(512),
  name: boundedText(512),
  accountOrigin: boundedText(512),
  language: literal('de', 'en'),
})
export type ConsoleBinding = Decoded<typeof binding>

const stateShape = object({
  setupRequired: boolean,
  authenticated: boolean,
  demo: optional(boolean),
  recoveryRequired: optional(boolean),
  username: optional(string),
  pharmacyBinding: optional(literal('pending', 'bound')),
  binding: optional(binding),
})
export type ConsoleState = Decoded<typeof stateShape>

// A signed-in state names the one administrator and its binding, and never
// asks for set-up; a binding comes only with a bound signed-in state; a
// recovery never stands beside an outstanding set-up.
function consistent(s: ConsoleState): boolean {
  if (s.recoveryRequired === true && s.setupRequired) return false
  if (s.authenticated) {
    if (s.setupRequired || s.username !== 'admin' || s.pharmacyBinding === undefined) return false
  }
  if (s.binding !== undefined && !(s.authenticated && s.pharmacyBinding === 'bound')) return false
  return true
}
export const consoleState: Decoder<ConsoleState> = refine(stateShape, consistent, 'a consistent console state')

export function readConsoleState(api: ApiClient, options?: Options): Promise<ConsoleState> {
  return get(api, '/api/v1/server-management/state', consoleState, options)
}

export function signInToConsole(api: ApiClient, params: { password: string }, options?: Options): Promise<void> {
  const body = { username: 'admin', password: params.password }
  return send(api, 'POST', '/api/v1/server-management/login', body, acknowledgement, options)
}

export function signOutOfConsole(api: ApiClient, options?: Options): Promise<void> {
  return send(api, 'POST', '/api/v1/server-management/logout', {}, acknowledgement, options)
}

// The partner connection as the forms send it.
export interface PartnerConnection {
  apiKey: string
  interim: { host: string; email: string; password: string }
}

// Key, host and address are sent trimmed; the password as typed.
export function partnerBody(p: PartnerConnection): PartnerConnection {
  return {
    apiKey: p.apiKey.trim(),
    interim: { host: p.interim.host.trim(), email: p.interim.email.trim(), password: p.interim.password },
  }
}

// The pharmacy the partner platform knows: text members only.
export const discoveredPharmacy = record(string)
export type DiscoveredPharmacy = Decoded<typeof discoveredPharmacy>

const partnerCheck: Decoder<DiscoveredPharmacy> = (v, at = '') =>
  v === undefined ? {} : object({ pharmacy: discoveredPharmacy })(v, at).pharmacy

// The first set-up's partner check: the demonstration asks for nothing.
export function checkServerPartner(
  api: ApiClient,
  params: { demo: boolean; partner: PartnerConnection },
  options?: Options,
): Promise<DiscoveredPharmacy> {
  const body = params.demo ? { demo: true } : { partner: partnerBody(params.partner) }
  return send(api, 'POST', '/api/v1/server-management/partner', body, partnerCheck, options)
}

export interface ServerSetup {
  language: 'de' | 'en'
  password: string
  demo: boolean
  partner: PartnerConnection
  preset: '' | 'shipping' | 'pickup'
}

export function completeServerSetup(api: ApiClient, setup: ServerSetup, options?: Options): Promise<void> {
  const body: Record<string, unknown> = { language: setup.language, password: setup.password }
  if (setup.demo) body.demo = true
  else body.partner = partnerBody(setup.partner)
  if (setup.preset !== '') body.preset = setup.preset
  return send(api, 'POST', '/api/v1/server-management/setup', body, acknowledgement, options)
}

export function changeConsolePassword(
  api: ApiClient,
  params: { currentPassword: string; newPassword: string },
  options?: Options,
): Promise<void> {
  const body = { currentPassword: params.currentPassword, newPassword: params.newPassword }
  return send(api, 'POST', '/api/v1/server-management/password', body, acknowledgement, options)
}
