// The set-up state, the first set-up steps, and the small address helpers
// of those screens.

import { anyObject, boolean, openObject, optional, string, type Decoded } from './decode'
import type { FieldFault } from './faultText'
import { get, send, type ApiClient, type Options } from './resource'

// The demonstration account's address; a demonstration signs in only with it.
export const DEMO_ACCOUNT_ADDRESS = 'demo@demo.kalvento.invalid'

// The members the gate routes by; the installation view reads the others.
const setupState = openObject({
  installationRequired: optional(boolean),
  installationRole: optional(string),
  serverAdministration: optional(boolean),
  setupRequired: optional(boolean),
})
export type SetupState = Decoded<typeof setupState>

export const readSetupState = (api: ApiClient, options?: Options): Promise<SetupState> =>
  get(api, '/api/v1/setup/state', setupState, options)

export const checkSetupDatabase = (api: ApiClient, draft: object, options?: Options) =>
  send(api, 'POST', '/api/v1/setup/database', draft, anyObject, options)

export const listSetupDatabases = (api: ApiClient, draft: object, options?: Options) =>
  send(api, 'POST', '/api/v1/setup/databases', draft, anyObject, options)

const withDemo = (value: object, demo: boolean): object => (demo ? { ...value, demo: true } : value)

export const saveSetupPartner = (api: ApiClient, partner: object, demo = false, options?: Options) =>
  send(api, 'POST', '/api/v1/setup/partner', withDemo(partner, demo), anyObject, options)

export const completeSetup = (api: ApiClient, setup: object, demo = false, options?: Options) =>
  send(api, 'POST', '/api/v1/setup/complete', withDemo(setup, demo), setupState, options)

// The connection address of a database: user and password percent-encoded
// so that an at sign, a colon or a slash in them keeps the address parseable.
// Blanks around the user and the host are dropped; the password is taken as
// typed.
export function databaseAddress(
  connection: { user: string; password: string; host: string },
  database: string,
): string {
  const user = encodeURIComponent(connection.user.trim())
  const password = encodeURIComponent(connection.password)
  return `postgres://${user}:${password}@${connection.host.trim()}/${encodeURIComponent(database)}`
}

function isObject(value: unknown): value is Record<string, unknown> {
  return typeof value === 'object' && value !== null && !Array.isArray(value)
}

// The well-formed entries of a fault's `fields` list.
export function setupFieldFaults(params: Record<string, unknown> | null | undefined): FieldFault[] {
  const fields = params?.fields
  if (!Array.isArray(fields)) return []
  return fields.filter(
    (f): f is FieldFault => isObject(f) && typeof f.field === 'string' && typeof f.code === 'string',
  )
}

// The portal's page for a forgotten password: only for a plain https
// address (no user, password, query or fragment).
export function passwordForgottenAddress(portal: string | null | undefined): string | undefined {
  let url: URL
  try {
    url = new URL(portal ?? '')
  } catch {
    return undefined
  }
  if (url.protocol !== 'https:' || url.username !== '' || url.password !== '') return undefined
  if (url.search !== '' || url.hash !== '' || /[?#]/.test(portal ?? '')) return undefined
  url.pathname = `${url.pathname.replace(/\/+$/, '')}/password/forgotten`
  return url.toString()
}
