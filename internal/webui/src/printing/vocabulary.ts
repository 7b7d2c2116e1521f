// What every printing and room-workflow screen shares: the room
// configuration's workflow defaults, document labels, the outcome of a print
// answer, the fault mapping and the batch run identifier.

import { faultOf, type Fault } from '../api/fault'
import type { PrintJob } from '../api/printing'
import type { Room, RoomConfig } from '../api/stations'
import { ORDER_STATUSES } from '../orders/vocabulary'

export type { RoomConfig } from '../api/stations'
export { ROOM_HAS_NO_INBOX } from '../api/stations'
export const INTERNAL_UNAVAILABLE = 'internal.unavailable'

// The workflow actions of each room with their default status ('' none).
export const WORKFLOW_DEFAULTS: Readonly<Record<string, ReadonlyArray<readonly [string, string]>>> = {
  filling: [['finish', 'manufactured']],
  pickup: [
    ['prepare', 'pickupready'],
    ['handover', 'complete'],
  ],
  shipping: [
    ['dispatch', 'delivered'],
    ['complete', 'complete'],
  ],
  'quick-print': [['status', '']],
  'batch-print': [['status', '']],
}

// Per workflow action the status it leads to, kept only when the room
// enables that status ('' otherwise).
export function completionStatuses(room: string, config: Pick<RoomConfig, 'statuses' | 'completionStatuses'>): Record<string, string> {
  const out: Record<string, string> = {}
  for (const [action, fallback] of WORKFLOW_DEFAULTS[room] ?? []) {
    const status = config.completionStatuses?.[action] ?? fallback
    out[action] = status !== '' && config.statuses.includes(status) ? status : ''
  }
  return out
}

export interface PickupAction {
  action: 'prepare' | 'handover'
  target: string
  confirm: boolean
}

// The next pickup step of an order, or null when it has none.
export function pickupNextAction(status: string, enabled: readonly string[], completion?: Record<string, string>): PickupAction | null {
  if (completion) {
    if (status === 'complete' || status === 'canceled' || enabled.length === 0) return null
    if (status === 'manufactured') return { action: 'prepare', target: completion.prepare ?? '', confirm: false }
    if (status === 'pickupready' || (completion.prepare && status === completion.prepare)) {
      return { action: 'handover', target: completion.handover ?? '', confirm: true }
    }
    return null
  }
  if (status === 'manufactured' && enabled.includes('pickupready')) return { action: 'prepare', target: 'pickupready', confirm: false }
  if (status === 'pickupready' && enabled.includes('complete')) return { action: 'handover', target: 'complete', confirm: true }
  return null
}

// Room document keys to print kinds.
export const documentKind = (key: string) => (key === 'dhl' ? 'shipping-label' : key)
export const REPRINTABLE = ['label', 'barcode', 'qr']
export const SINGLE_COPY_KINDS = ['shipping-label']

export function documentLabelKey(kind: string): string {
  if (kind === 'shipping-label' || kind === 'dhl') return 'stations.document.dhl'
  if (kind === 'barcode' || kind === 'qr') return `printing.doctype.${kind}`
  return `stations.document.${kind}`
}
// The label of the step to a status (every order status has one).
export const advanceLabelKey = (target: string) => `stations.advance.${(ORDER_STATUSES as readonly string[]).includes(target) ? target : 'unknown'}`
export const roomLabelKey = (room: string) => `stations.room.${room || 'none'}`
export const paperLabelKey = (paper: string) => `stations.paper.${paper || 'default'}`

export type PrintOutcome = 'simulated' | 'printed' | 'pending' | 'deduplicated' | 'refused'

// The outcome of one print answer (print log entries and reprints). A job
// the printer already had is held back, not refused.
export function printOutcome(answer: PrintJob): PrintOutcome {
  if (answer.simulated === true) return 'simulated'
  if (answer.printed === true) return 'printed'
  if (answer.pending === true) return 'pending'
  if (answer.deduplicated === true) return 'deduplicated'
  return 'refused'
}

// Printing faults: an API fault keeps its code, all else is internal; a
// sign-in demand while signed in means this workstation may not print.
export function printingFault(err: unknown, signedIn: boolean): Fault {
  const fault = faultOf(err)
  if (fault.code === 'auth.required' && signedIn) return { code: 'printing.not_this_workstation' }
  return fault
}

// A fresh identifier per batch request: random where the page offers it,
// else the station, the time and a counter.
export function createRunIds(
  station: () => string | null,
  now: () => number = Date.now,
  random: Pick<Crypto, 'randomUUID'> | null = globalThis.crypto ?? null,
) {
  let counter = 0
  return () => {
    if (random && typeof random.randomUUID === 'function') return random.randomUUID()
    counter++
    return `${station() || 'station'}-${now()}-${counter}`
  }
}

// ---- room configuration form -------------------------------------------

export interface RoomForm {
  requireIntakeApproval?: boolean
  documents: Array<{ key: string; on: boolean }>
  statuses: Array<{ key: string; on: boolean }>
  completionStatuses: Record<string, string>
  mailDefaults: Record<string, { sendMail: boolean; sendBcc: boolean }>
}

const APPROVAL_ROOMS = ['quick-print', 'batch-print']

export function roomForm(
  def: Pick<Room, 'key' | 'documents' | 'statuses' | 'completionActions' | 'mailSteps'>,
  config: Partial<RoomConfig>,
): RoomForm {
  const form: RoomForm = {
    documents: def.documents.map((key) => ({ key, on: config.documents?.[key] === true })),
    statuses: def.statuses.map((key) => ({ key, on: (config.statuses ?? []).includes(key) })),
    completionStatuses: {},
    mailDefaults: {},
  }
  if (APPROVAL_ROOMS.includes(def.key)) form.requireIntakeApproval = config.requireIntakeApproval !== false
  for (const action of def.completionActions) form.completionStatuses[action] = config.completionStatuses?.[action] ?? ''
  for (const step of def.mailSteps) {
    const d = config.mailDefaults?.[step]
    const send = d?.sendMail === true
    form.mailDefaults[step] = { sendMail: send, sendBcc: send && d?.sendBcc === true }
  }
  return form
}

export function roomConfigOf(form: RoomForm): Omit<RoomConfig, 'room'> {
  const out: Omit<RoomConfig, 'room'> = {
    documents: Object.fromEntries(form.documents.map((d) => [d.key, d.on])),
    statuses: form.statuses.filter((s) => s.on).map((s) => s.key),
  }
  if (form.requireIntakeApproval !== undefined) out.requireIntakeApproval = form.requireIntakeApproval
  if (Object.keys(form.completionStatuses).length > 0) out.completionStatuses = { ...form.completionStatuses }
  if (Object.keys(form.mailDefaults).length > 0) {
    out.mailDefaults = Object.fromEntries(
      Object.entries(form.mailDefaults).map(([k, v]) => [k, { sendMail: v.sendMail, sendBcc: v.sendMail && v.sendBcc }]),
    )
  }
  return out
}
