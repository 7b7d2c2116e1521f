// The server window's backup binding: saving a backup to a file and
// restoring one. Every operation answers the binding's status, which is
// checked before anything reads it; a status that does not fit, and every
// failure that is not one of the binding's own faults, is backup.failed.

import { computed, getCurrentInstance, onBeforeUnmount, ref, watch } from 'vue'
import type { Fault } from '../../../api/fault'
import { notify, showFault } from '../../../api/notices'
import { boundObject } from '../../../frame/windowBindings'

export const BACKUP_PHASES = ['idle', 'selected', 'running', 'completed', 'failed'] as const
export const BACKUP_STAGES = ['validating', 'draining', 'safety-backup', 'importing', 'activating'] as const
export const BACKUP_FAULTS = [
  'backup.restore_conflict', 'backup.invalid_file', 'backup.wrong_key', 'backup.target_unavailable', 'backup.failed',
  'backup.busy', 'backup.restart_required', 'auth.required', 'authz.forbidden',
] as const
const MEMBERS = [
  'available', 'scope', 'phase', 'stage', 'backupId', 'fileName', 'sizeBytes', 'createdAt', 'errorCode', 'restartRequired',
  'savedFileName',
]

export interface BackupStatus {
  available: boolean
  scope: 'server'
  phase: (typeof BACKUP_PHASES)[number]
  stage?: (typeof BACKUP_STAGES)[number]
  backupId?: string
  fileName?: string
  sizeBytes?: number
  // When the chosen backup was taken, as its file records it.
  createdAt?: string
  errorCode?: string
  restartRequired: boolean
  // Only in the answer of a save that wrote its file: the file's name.
  savedFileName?: string
}

export class BackupFailure extends Error {
  constructor(readonly fault: Fault) {
    super(fault.code)
  }
}
const failed = () => new BackupFailure({ code: 'backup.failed' })
const CONTROL = /[\u0000-\u001f\u007f]/

// The status, or backup.failed when any rule is broken.
export function checkBackupStatus(value: unknown): BackupStatus {
  if (typeof value !== 'object' || value === null || Array.isArray(value)) throw failed()
  const v = value as Record<string, unknown>
  if (Object.keys(v).some((k) => !MEMBERS.includes(k))) throw failed()
  const has = (k: string) => v[k] !== undefined && v[k] !== null
  if (typeof v.available !== 'boolean' || v.scope !== 'server' || typeof v.restartRequired !== 'boolean') throw failed()
  if (!(BACKUP_PHASES as readonly unknown[]).includes(v.phase)) throw failed()
  const phase = v.phase as BackupStatus['phase']
  if (v.restartRequired && phase !== 'completed' && phase !== 'failed') throw failed()
  const out: BackupStatus = { available: v.available, scope: 'server', phase, restartRequired: v.restartRequired }
  if (has('stage')) {
    if (!(BACKUP_STAGES as readonly unknown[]).includes(v.stage)) throw failed()
    out.stage = v.stage as BackupStatus['stage']
  }
  if (has('backupId')) {
    const id = v.backupId
    if (typeof id !== 'string' || id === '' || [...id].length > 255 || /[/\\]/.test(id) || CONTROL.test(id)) throw failed()
    out.backupId = id
  }
  if (has('fileName')) {
    if (typeof v.fileName !== 'string' || v.fileName === '') throw failed()
    out.fileName = v.fileName
  }
  if (has('sizeBytes')) {
    if (!Number.isSafeInteger(v.sizeBytes) || (v.sizeBytes as number) < 0) throw failed()
    out.sizeBytes = v.sizeBytes as number
  }
  if (has('createdAt')) {
    if (typeof v.createdAt !== 'string' || !Number.isFinite(Date.parse(v.createdAt))) throw failed()
    out.createdAt = v.createdAt
  }
  if (has('savedFileName')) {
    const name = v.savedFileName
    if (typeof name !== 'string' || name === '' || /[/\\]/.test(name) || CONTROL.test(name)) throw failed()
    out.savedFileName = name
  }
  if (has('errorCode')) {
    if (typeof v.errorCode !== 'string') throw failed()
    out.errorCode = (BACKUP_FAULTS as readonly string[]).includes(v.errorCode) ? v.errorCode : 'backup.failed'
  }
  return out
}

// A failure of the binding as one of its faults.
export function backupFault(err: unknown): Fault {
  if (err instanceof BackupFailure) return err.fault
  const candidates: unknown[] = [err]
  if (typeof err === 'object' && err !== null) {
    const e = err as { message?: unknown; code?: unknown }
    candidates.push(e.message, e.code)
  }
  const code = candidates.find((c) => typeof c === 'string' && (BACKUP_FAULTS as readonly string[]).includes(c))
  return { code: (code as string | undefined) ?? 'backup.failed' }
}

type Operation = 'Status' | 'Create' | 'Select' | 'Restore' | 'Close'
export type BackupBinding = Record<Operation, (...args: unknown[]) => unknown>
const OPERATIONS = ['Status', 'Create', 'Select', 'Restore', 'Close'] as const

export function backupBinding(win: Window = window): BackupBinding | undefined {
  return boundObject('nativebackup', 'Backups', OPERATIONS, win)
}

export const STATUS_POLL_MS = 1000

export function useBackupBinding(o: {
  enabled: () => boolean
  refreshState: () => void
  binding?: () => BackupBinding | undefined
}) {
  const bound = o.binding ?? (() => backupBinding())
  const status = ref<BackupStatus | null>(null)
  const fault = ref<Fault | null>(null)
  const acting = ref(false)
  const loading = ref(false)
  let generation = 0
  let timer: ReturnType<typeof setTimeout> | undefined
  let reading = false

  function record(f: Fault | null): void {
    fault.value = f
    if (!f) return
    showFault(f)
    if (f.code === 'auth.required') o.refreshState()
  }

  async function read(mine = generation): Promise<void> {
    const binding = bound()
    if (!binding || reading) return
    reading = true
    loading.value = true
    try {
      const next = checkBackupStatus(await binding.Status())
      if (mine !== generation) return
      status.value = next
    } catch (err) {
      if (mine === generation) record(backupFault(err))
    } finally {
      reading = false
      if (mine === generation) loading.value = false
    }
    if (mine === generation && status.value?.phase === 'running' && o.enabled()) {
      timer = setTimeout(() => void read(mine), STATUS_POLL_MS)
    }
  }

  watch(
    () => o.enabled(),
    (on) => {
      generation++
      if (timer !== undefined) clearTimeout(timer)
      if (on) void read(generation)
    },
    { immediate: true },
  )

  const restartRequired = computed(() => status.value?.restartRequired === true)
  const busy = computed(() => acting.value || status.value?.phase === 'running' || restartRequired.value)
  const ready = computed(
    () =>
      o.enabled() &&
      !busy.value &&
      !loading.value &&
      status.value !== null &&
      status.value.available &&
      status.value.phase !== 'completed' &&
      fault.value?.code !== 'auth.required' &&
      fault.value?.code !== 'authz.forbidden',
  )
  const canRestore = computed(() => ready.value && status.value?.phase === 'selected')
  const canClose = computed(
    () => restartRequired.value && (status.value?.phase === 'completed' || status.value?.phase === 'failed'),
  )

  async function act(operation: Exclude<Operation, 'Status'>): Promise<void> {
    const binding = bound()
    if (!binding || acting.value) return
    acting.value = true
    let failure: Fault | null = null
    try {
      const answer = await binding[operation]()
      if (operation !== 'Close') {
        const next = checkBackupStatus(answer)
        status.value = next
        // A cancelled save dialog answers without a file: nothing to confirm.
        if (operation === 'Create' && next.savedFileName) {
          notify({ kind: 'success', key: 'nativeBackup.saved', params: { name: next.savedFileName } })
        }
      }
    } catch (err) {
      failure = backupFault(err)
    } finally {
      acting.value = false
    }
    if (operation === 'Close' && !failure) return
    fault.value = null
    await read()
    if (failure) record(failure)
  }

  if (getCurrentInstance()) {
    onBeforeUnmount(() => {
      generation++
      if (timer !== undefined) clearTimeout(timer)
    })
  }
  return {
    status, fault, loading, busy, ready, canRestore, canClose, restartRequired,
    available: () => bound() !== undefined,
    read: () => read(),
    create: () => act('Create'),
    select: () => act('Select'),
    restore: () => act('Restore'),
    close: () => act('Close'),
  }
}
