// The set-up state, the first set-up steps, and the small address helpers
// of those screens.

import {
  acknowledgement, array, boolean, literal, map, object, openObject, optional, record, refine, string, type Decoded, type Decoder,
} from './decode'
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
  // The administrator saw what the database is used for and takes it.
  databaseInUseConfirmed?: true
}

export const checkSetupDatabase = (api: ApiClient, probe: DatabaseProbe, options?: Options): Promise<void> =>
  send(api, 'POST', '/api/v1/setup/database', probe, acknowledgement, options)

// What a database found on a server is used for when it is not free to
// take: the server's maintenance database, another installation's data, a
// server running on it, or the database this server itself runs on.
export const DATABASE_USES = ['maintenance', 'installation', 'running', 'live'] as const
export type DatabaseUse = (typeof DATABASE_USES)[number]
export interface FoundDatabase {
  name: string
  use?: DatabaseUse
}

const databaseName = refine(string, (n) => n.trim() !== '', 'a database name')
// The databases found on a database server, each with its use; a use must
// name a database of the list.
export const foundDatabases: Decoder<FoundDatabase[]> = map(
  refine(
    object({
      databases: array(databaseName),
      databaseUse: optional(array(object({ name: databaseName, use: literal(...DATABASE_USES) }))),
    }),
    (v) => (v.databaseUse ?? []).every((u) => v.databases.includes(u.name)),
    'uses of listed databases',
  ),
  (v) => {
    const uses = new Map((v.databaseUse ?? []).map((u) => [u.name, u.use]))
    return v.databases.map((name) => {
      const use = uses.get(name)
      return use === undefined ? { name } : { name, use }
    })
  },
)

export const listSetupDatabases = async (
  api: ApiClient,
  login: { host: string; user: string; password: string },
  options?: Options,
): Promise<FoundDatabase[]> => {
  const body = { host: login.host.trim(), user: login.user.trim(), password: login.password }
  return send(api, 'POST', '/api/v1/setup/databases', body, foundDatabases, options)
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
