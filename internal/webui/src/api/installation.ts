// The installation API the window serves while an installation is pending:
// its state, the server's preparation and resumption, and the workstation's
// pairing with its server.

import {
  boolean, constant, literal, nothing, object, optional, record, refine, ShapeError, string, type Decoded, type Decoder,
} from './decode'
import { checked, get, send, type ApiClient, type Options } from './resource'
import { pairingCandidate } from './serverWorkstations'

const pendingShape = object({
  setupRequired: constant(true),
  installationRequired: constant(true),
  installationRole: literal('desktop', 'server'),
  installationPrepared: boolean,
  installationPairingPending: optional(boolean),
  installationCapabilities: record(boolean),
  installationServerDefaults: optional(object({ listenAddr: string, origin: string })),
  restartRequired: optional(boolean),
  installationDemo: optional(boolean),
})
export type PendingInstallation = Decoded<typeof pendingShape>

// A pairing in progress belongs to a workstation that is neither prepared
// nor restarting.
const pending: Decoder<PendingInstallation> = refine(
  pendingShape,
  (s) =>
    s.installationPairingPending !== true ||
    (s.installationRole === 'desktop' && !s.installationPrepared && s.restartRequired !== true),
  'a consistent pending installation',
)

// The installation is active (nothing more to read) or pending.
export type InstallationState = { active: true; setupRequired: boolean } | ({ active: false } & PendingInstallation)

const installationState: Decoder<InstallationState> = (v, at = '') => {
  const head = object({ setupRequired: boolean, installationRequired: optional(boolean) })(v, at)
  if (head.installationRequired !== true) return { active: true, setupRequired: head.setupRequired }
  return { active: false, ...pending(v, at) }
}

export function readInstallationState(api: ApiClient, options?: Options): Promise<InstallationState> {
  return get(api, '/api/v1/setup/state', installationState, options)
}

const restart = object({ restartRequired: constant(true) })

export interface ServerInstallation {
  database: { host: string; user: string; password: string; name: string }
  listenAddr: string
  origin: string
  resetDatabase: boolean
  databaseInUseConfirmed: boolean
}

export async function prepareServer(api: ApiClient, s: ServerInstallation, options?: Options): Promise<void> {
  const body: Record<string, unknown> = { database: { ...s.database }, listenAddr: s.listenAddr, origin: s.origin }
  if (s.resetDatabase) body.resetDatabase = true
  if (s.databaseInUseConfirmed) body.databaseInUseConfirmed = true
  await send(api, 'POST', '/api/v1/installation/server', body, restart, options)
}

export async function resumeInstallation(api: ApiClient, options?: Options): Promise<void> {
  await send(api, 'POST', '/api/v1/installation/resume', {}, restart, options)
}

// ---- the workstation's pairing -------------------------------------------------

export type PairingResult =
  | { phase: 'pending'; candidate: Decoded<typeof pairingCandidate> }
  | { phase: 'renewal-required'; reason: 'expired' }
  | { phase: 'restart-required' }

const pairingResult: Decoder<PairingResult> = (v, at = '') => {
  const head = object({ phase: literal('pending', 'renewal-required', 'restart-required') })(v, at)
  const extra = v as Record<string, unknown>
  switch (head.phase) {
    case 'pending':
      if (extra.reason !== undefined) break
      return { phase: 'pending', candidate: object({ candidate: pairingCandidate })(v, at).candidate }
    case 'renewal-required':
      if (extra.candidate !== undefined) break
      object({ reason: constant('expired') })(v, at)
      return { phase: 'renewal-required', reason: 'expired' }
    case 'restart-required':
      if (extra.candidate !== undefined || extra.reason !== undefined) break
      return { phase: 'restart-required' }
  }
  throw new ShapeError(at, 'one pairing result')
}

export const PAIRING_TIMEOUT_MS = 90000

export interface PairingUser {
  email: string
  password: string
  code: string
}

// The code goes only when given.
const userBody = (u: PairingUser) => (u.code === '' ? { email: u.email, password: u.password } : { ...u })

export type PairingStep = 'prepare' | 'redeem' | 'renew'

// The workstation's own identity at the account service; a demonstration
// server draws one itself and refuses any given.
export interface PairingAccount {
  instanceId: string
  instanceSecret: string
}

export function beginPairing(
  api: ApiClient,
  params: { serverConnection: string; deviceName: string; user: PairingUser; account?: PairingAccount },
  options?: Options,
): Promise<PairingResult> {
  const body = {
    serverConnection: params.serverConnection,
    deviceName: params.deviceName,
    user: userBody(params.user),
    ...(params.account ? { instanceId: params.account.instanceId, instanceSecret: params.account.instanceSecret } : {}),
  }
  return send(api, 'POST', '/api/v1/installation/network/begin', body, pairingResult, { timeoutMs: PAIRING_TIMEOUT_MS, ...options })
}

export function continuePairing(
  api: ApiClient,
  params: { step: PairingStep; user: PairingUser },
  options?: Options,
): Promise<PairingResult> {
  const path = `/api/v1/installation/network/${params.step}`
  return send(api, 'POST', path, { user: userBody(params.user) }, pairingResult, { timeoutMs: PAIRING_TIMEOUT_MS, ...options })
}

export function pollPairing(api: ApiClient, options?: Options): Promise<PairingResult> {
  return send(api, 'POST', '/api/v1/installation/network/poll', {}, pairingResult, { timeoutMs: PAIRING_TIMEOUT_MS, ...options })
}

// Starts the pairing over: the pairing begun (not redeemed) is put aside
// on the workstation, which then awaits another connection file.
export async function abandonPairing(api: ApiClient, options?: Options): Promise<void> {
  await send(api, 'POST', '/api/v1/installation/network/abandon', {}, nothing, options)
}

// The state document as the set-up entry view read it, checked as the
// installation view needs it.
export function checkInstallationState(value: unknown): InstallationState {
  return checked(installationState, value)
}
