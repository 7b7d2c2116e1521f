// The set-up state, the first set-up steps, and the small address helpers
// of those screens.

import { acknowledgement, array, boolean, object, openObject, optional, record, refine, string, type Decoded, type Decoder } from './decode'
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

// The state as the first-run set-up reads it.
const wizardState = object({
  setupRequired: boolean,
  storageManaged: optional(boolean),
  installationRole: optional(string),
  accountBaseUrl: optional(string),
})
export type WizardState = Decoded<typeof wizardState>

export const readWizardState = (api: ApiClient, options?: Options): Promise<WizardState> =>
  get(api, '/api/v1/setup/state', wizardState, options)

export interface DatabaseProbe {
  driver: 'postgres'
  dsn: string
  resetDatabase?: true
}

export const checkSetupDatabase = (api: ApiClient, probe: DatabaseProbe, options?: Options): Promise<void> =>
  send(api, 'POST', '/api/v1/setup/database', probe, acknowledgement, options)

// The names found on a database server: non-blank texts.
export const databaseNames = object({ databases: array(refine(string, (n) => n.trim() !== '', 'a database name')) })

export const listSetupDatabases = async (
  api: ApiClient,
  login: { host: string; user: string; password: string },
  options?: Options,
): Promise<string[]> => {
  const body = { host: login.host.trim(), user: login.user.trim(), password: login.password }
  return (await send(api, 'POST', '/api/v1/setup/databases', body, databaseNames, options)).databases
}

const withDemo = (value: object, demo: boolean): object => (demo ? { ...value, demo: true } : value)

// The pharmacy the partner platform knows, its text members; a
// demonstration answers nothing.
const discovered: Decoder<Record<string, string>> = (v, at = '') => (v === undefined ? {} : record(string)(v, at))

export const saveSetupPartner = (api: ApiClient, partner: object, demo = false, options?: Options): Promise<Record<string, string>> =>
  send(api, 'POST', '/api/v1/setup/partner', withDemo(partner, demo), discovered, options)

export const completeSetup = (api: ApiClient, setup: object, demo = false, options?: Options): Promise<void> =>
  send(api, 'POST', '/api/v1/setup/complete', withDemo(setup, demo), acknowledgement, options)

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
