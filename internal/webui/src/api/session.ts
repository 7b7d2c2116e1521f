// The session: who is signed in, signing in and out, the workstation's
// check that its server still holds the session, and the installation's
// public info.

import { acknowledgement, boolean, integer, object, optional, string, type Decoded } from './decode'
import { get, send, type ApiClient, type Options } from './resource'

const session = object({
  user: optional(
    object({ id: optional(string), displayName: optional(string), avatarUrl: optional(string), role: optional(string) }),
  ),
  pharmacy: optional(object({ id: optional(string), name: optional(string), language: optional(string) })),
  session: optional(
    object({ expiresAt: optional(string), idleTimeoutSeconds: optional(integer), sessionVersion: optional(integer) }),
  ),
  workstation: optional(object({ id: optional(string), hostname: optional(string), label: optional(string) })),
})
export type Session = Decoded<typeof session>

export const SESSION_PATH = '/api/v1/auth/session'

export function readSession(api: ApiClient, options?: Options): Promise<Session> {
  return get(api, SESSION_PATH, session, options)
}

export interface SignInForm {
  email: string
  password: string
  code?: string
}

// An empty second-factor code is not sent.
export function signIn(api: ApiClient, form: SignInForm, options?: Options): Promise<Session> {
  const body: Record<string, string> = { email: form.email, password: form.password }
  if (form.code) body.code = form.code
  return send(api, 'POST', '/api/v1/auth/login', body, session, options)
}

export function signOut(api: ApiClient, options?: Options): Promise<void> {
  return send(api, 'POST', '/api/v1/auth/logout', undefined, acknowledgement, options)
}

// A workstation asks its own program whether the server still holds the
// session; only the failure says anything.
export async function checkDeviceStatus(api: ApiClient, options?: Options): Promise<void> {
  await get(api, '/api/v1/auth/device-status', acknowledgement, options)
}

const publicInfo = object({
  demo: optional(boolean),
  version: optional(string),
  storage: optional(string),
  networkClient: optional(boolean),
  inventoryExpiryAvailable: optional(boolean),
  portalUrl: optional(string),
})
export type PublicInfo = Decoded<typeof publicInfo>

export function readPublicInfo(api: ApiClient, options?: Options): Promise<PublicInfo> {
  return get(api, '/api/v1/info', publicInfo, options)
}

// The picture of the signed-in member of staff.
export const AVATAR_PATH = '/api/v1/account/avatar'
