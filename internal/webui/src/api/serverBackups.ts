// The server's manual backups, the database prepared as the target of a
// future recovery, and the recorded status of a recovery in progress.

import {
  acknowledgement, constant, exactObject, instantText, integer, literal, oneOf, object, refine, string, uniqueList,
  type Decoded,
} from './decode'
import { get, send, type ApiClient, type Options } from './resource'
import { foundDatabases, type FoundDatabase } from './setup'

const BACKUP_ID = /^manual-\d{8}T\d{6}\.\d{9}Z-[0-9a-f]{32}$/
export const manualBackup = object({
  id: refine(string, (s) => BACKUP_ID.test(s), 'a manual backup id'),
  createdAt: instantText,
  sizeBytes: refine(integer, (n) => n > 0, 'a positive size'),
})
export type ManualBackup = Decoded<typeof manualBackup>

const BACKUPS = '/api/v1/server-management/backups'

export async function listServerBackups(api: ApiClient, options?: Options): Promise<ManualBackup[]> {
  return (await get(api, BACKUPS, object({ backups: uniqueList(manualBackup, (b) => b.id, 100) }), options)).backups
}

export function createServerBackup(api: ApiClient, options?: Options): Promise<ManualBackup> {
  return send(api, 'POST', BACKUPS, {}, manualBackup, options)
}

// Either not configured, or configured with its database and check time;
// nothing else.
export const recoveryTarget = oneOf(
  exactObject({ configured: constant(false) }),
  exactObject({
    configured: constant(true),
    databaseName: refine(string, (s) => s.trim() !== '', 'a database name'),
    verifiedAt: refine(instantText, (s) => s.endsWith('Z'), 'a UTC time'),
  }),
)
export type RecoveryTarget = Decoded<typeof recoveryTarget>

const TARGET = '/api/v1/server-management/recovery-target'

export function readRecoveryTarget(api: ApiClient, options?: Options): Promise<RecoveryTarget> {
  return get(api, TARGET, recoveryTarget, options)
}

export interface DatabaseLogin {
  host: string
  user: string
  password: string
}
export interface DatabaseChoice extends DatabaseLogin {
  name: string
}

export async function discoverRecoveryDatabases(api: ApiClient, login: DatabaseLogin, options?: Options): Promise<FoundDatabase[]> {
  const body = { host: login.host, user: login.user, password: login.password }
  return send(api, 'POST', `${TARGET}/databases`, body, foundDatabases, options)
}

const targetBody = (d: DatabaseChoice) => ({
  database: { host: d.host, user: d.user, password: d.password, name: d.name },
  dedicatedTarget: true,
})

export function probeRecoveryTarget(api: ApiClient, database: DatabaseChoice, options?: Options): Promise<void> {
  return send(api, 'POST', `${TARGET}/probe`, targetBody(database), acknowledgement, options)
}

export function saveRecoveryTarget(api: ApiClient, database: DatabaseChoice, options?: Options): Promise<RecoveryTarget> {
  return send(api, 'PUT', TARGET, targetBody(database), recoveryTarget, options)
}

const IDENTIFIER = /^[A-Za-z0-9_.-]{1,128}$/
const identifier = refine(string, (s) => IDENTIFIER.test(s) && s !== '.' && s !== '..', 'an identifier')
const recoveryStatus = object({
  phase: literal('prepared', 'imported'),
  operationId: identifier,
  backupId: identifier,
  safetyBackupId: identifier,
})
export type RecoveryStatus = Decoded<typeof recoveryStatus>

export function readRecoveryStatus(api: ApiClient, options?: Options): Promise<RecoveryStatus> {
  return get(api, '/api/v1/server-management/recovery', recoveryStatus, options)
}
