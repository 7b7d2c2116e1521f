// The calls of the set-up state, the first set-up steps and the sign-in,
// and the small address helpers of those screens.

import type { ApiClient } from './client'
import type { FieldFault } from './faultText'
import type { Session } from '../frame/gate'

export { readSession } from '../session/calls'

// The demonstration account's address; a demonstration signs in only with it.
export const DEMO_ACCOUNT_ADDRESS = 'demo@demo.kalvento.invalid'

export interface SetupState {
  installationRequired?: boolean
  installationRole?: string
  serverAdministration?: boolean
  setupRequired?: boolean
  [member: string]: unknown
}

export const readSetupState = async (client: ApiClient): Promise<SetupState> =>
  (await client.request<SetupState>('/api/v1/setup/state')) ?? {}

export const checkSetupDatabase = (client: ApiClient, draft: unknown) =>
  client.request('/api/v1/setup/database', { method: 'POST', body: draft })

export const listSetupDatabases = (client: ApiClient, draft: unknown) =>
  client.request('/api/v1/setup/databases', { method: 'POST', body: draft })

function withDemo(value: unknown, demo: boolean): unknown {
  const base = typeof value === 'object' && value !== null ? value : {}
  return demo ? { ...base, demo: true } : base
}

export const saveSetupPartner = (client: ApiClient, partner: unknown, demo = false) =>
  client.request('/api/v1/setup/partner', { method: 'POST', body: withDemo(partner, demo) })

export const completeSetup = (client: ApiClient, setup: unknown, demo = false) =>
  client.request('/api/v1/setup/complete', { method: 'POST', body: withDemo(setup, demo) })

export interface SignInForm {
  email: string
  password: string
  code?: string
}

export async function submitSignIn(client: ApiClient, form: SignInForm): Promise<Session> {
  const body: Record<string, string> = { email: form.email, password: form.password }
  if (form.code) body.code = form.code
  return (await client.request<Session>('/api/v1/auth/login', { method: 'POST', body })) ?? {}
}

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
