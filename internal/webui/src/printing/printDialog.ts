// The print dialog's choices: which documents a room offers, which orders may
// change status after printing, and when the dialog can be submitted.

import type { OrderRow } from '../orders/rows'
import { needsApproval } from '../orders/vocabulary'
import type { Room, RoomConfig } from '../api/stations'
import { completionStatuses, documentKind } from './vocabulary'

export const MAX_COPIES = 20

export interface PrintSetup {
  room: string
  config: RoomConfig
  documents: Array<{ doctype: string; selected: boolean; copies: number }>
  targets: string[]
  signatureRequired: boolean
}

export class ConfigMismatch extends Error {}

// Builds the dialog's choices from the room list and the room's configuration;
// throws when they do not name the print room.
export function printSetup(mode: 'single' | 'batch', rooms: Room[], config: RoomConfig): PrintSetup {
  const room = mode === 'single' ? 'quick-print' : 'batch-print'
  const def = rooms.find((r) => r.key === room)
  if (!def || config.room !== room) throw new ConfigMismatch()
  const kinds: string[] = []
  for (const key of def.documents) {
    const kind = documentKind(key)
    if (config.documents[key] === true && !kinds.includes(kind)) kinds.push(kind)
  }
  return {
    room,
    config,
    documents: kinds.map((doctype) => ({
      doctype,
      copies: 1,
      selected: doctype !== 'shipping-label' && !(mode === 'single' && doctype === 'protocol'),
    })),
    targets: config.statuses.filter((s) => def.statuses.includes(s)),
    signatureRequired: config.requireIntakeApproval !== false,
  }
}

// The reason key why an order may not change status after printing, or ''.
export function blockReason(row: OrderRow, signatureRequired: boolean): string {
  if (row.statusPending) return 'orderPrint.statusPending'
  if (signatureRequired && needsApproval(row.intakeApproval)) return 'orderPrint.signatureRequired'
  if (signatureRequired ? row.canProgress === false : row.canProgressWithoutIntakeApproval !== true) {
    return 'orderPrint.statusWorkflowBlocked'
  }
  return ''
}

export function preselectedStatus(setup: PrintSetup, anyBlocked: boolean): string {
  const status = completionStatuses(setup.room, setup.config).status ?? ''
  return status !== '' && setup.targets.includes(status) && !anyBlocked ? status : ''
}

export const copiesValid = (copies: unknown) =>
  typeof copies === 'number' && Number.isInteger(copies) && copies >= 1 && copies <= MAX_COPIES

export function ordersValid(mode: 'single' | 'batch', orderNumbers: readonly string[]): boolean {
  if (orderNumbers.length === 0 || (mode === 'single' && orderNumbers.length !== 1)) return false
  const trimmed = orderNumbers.map((n) => n.trim())
  return trimmed.every((n) => n !== '') && new Set(trimmed).size === trimmed.length
}

export interface SubmitState {
  busy: boolean
  setup: PrintSetup | null
  mode: 'single' | 'batch'
  orderNumbers: readonly string[]
  station: string | null
  status: string
  anyBlocked: boolean
  mailValid: boolean
}

export function canSubmit(s: SubmitState): boolean {
  if (s.busy || !s.setup || !ordersValid(s.mode, s.orderNumbers) || !s.station) return false
  const chosen = s.setup.documents.filter((d) => d.selected)
  if (chosen.length === 0 || !s.setup.documents.every((d) => copiesValid(d.copies))) return false
  if (s.status !== '' && (s.anyBlocked || !s.setup.targets.includes(s.status) || !s.mailValid)) return false
  return true
}
