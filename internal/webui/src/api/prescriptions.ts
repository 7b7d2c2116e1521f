// The partner prescriptions: the inbox list and its documents, accepting
// and rejecting them, and assigning one to a shop order.

import {
  array, boolean, map, number, object, oneOf, optional, string, withDefault, type Decoded,
} from './decode'
import { download, get, send, withQuery, type ApiClient, type DocumentAnswer, type Options } from './resource'

const text = withDefault(string, '')

const prescriptionRow = object({
  id: string,
  name: text,
  prescriptionNumber: text,
  orderNumber: text,
  createdAt: text,
  customerName: text,
  doctorName: text,
  prepaid: withDefault(boolean, false),
  status: text,
  statusPending: withDefault(boolean, false),
  documentAvailable: withDefault(boolean, false),
  telemediziner: text,
  platform: text,
  items: withDefault(
    array(object({ name: text, quantity: withDefault(oneOf(string, map(number, String)), '') })),
    [],
  ),
})
export type PrescriptionRow = Decoded<typeof prescriptionRow>

export type PrescriptionAction = 'accept' | 'reject' | 'assign'

const prescriptionList = object({
  // The actions this pharmacy may take; none named means all.
  actions: optional(array(string)),
  rows: array(prescriptionRow),
})

export interface PrescriptionList {
  actions: PrescriptionAction[] | null
  rows: PrescriptionRow[]
}

export async function listPrescriptions(api: ApiClient, options?: Options): Promise<PrescriptionList> {
  const answer = await get(api, '/api/v1/prescriptions', prescriptionList, options)
  const known = (a: string): a is PrescriptionAction => a === 'accept' || a === 'reject' || a === 'assign'
  return { actions: answer.actions ? answer.actions.filter(known) : null, rows: answer.rows }
}

export function downloadPrescription(api: ApiClient, params: { prescriptionId: string }, options?: Options): Promise<DocumentAnswer> {
  return download(api, withQuery('/api/v1/prescriptions/document', { prescriptionId: params.prescriptionId }), options)
}

const outcome = object({
  prescriptionId: string,
  ok: withDefault(boolean, false),
  status: text,
  reason: text,
  simulated: withDefault(boolean, false),
})
export type Outcome = Decoded<typeof outcome>

// Whether each result names a prescription that was sent, once, is the
// caller's judgement.
const outcomes = object({ results: array(outcome) })

export async function acceptPrescriptions(
  api: ApiClient,
  params: { prescriptionIds: string[]; mail?: Record<string, unknown> },
  options?: Options,
): Promise<Outcome[]> {
  const body = { prescriptionIds: params.prescriptionIds, ...params.mail }
  return (await send(api, 'POST', '/api/v1/prescriptions/confirm', body, outcomes, options)).results
}

export async function setPrescriptionStatus(
  api: ApiClient,
  params: { prescriptionIds: string[]; status: string; mail?: Record<string, unknown> },
  options?: Options,
): Promise<Outcome[]> {
  const body = { prescriptionIds: params.prescriptionIds, status: params.status, ...params.mail }
  return (await send(api, 'POST', '/api/v1/prescriptions/status', body, outcomes, options)).results
}

const assignmentState = object({
  prescriptionId: text,
  prescriptionNumber: text,
  orderNumber: text,
  linkedOrderNumber: text,
  orderPrescriptionId: text,
  prescriptionCustomer: text,
  orderCustomer: text,
})
export type AssignmentState = Decoded<typeof assignmentState>

const assignmentPreview = object({
  state: assignmentState,
  // Why the assignment cannot be made; empty when it can.
  reason: text,
  // The version the assignment must carry.
  version: text,
})
export type AssignmentPreview = Decoded<typeof assignmentPreview>

export interface AssignmentSelection {
  prescriptionId: string
  prescriptionNumber: string
  orderNumber: string
}

export function previewAssignment(api: ApiClient, selection: AssignmentSelection, options?: Options): Promise<AssignmentPreview> {
  return send(api, 'POST', '/api/v1/prescriptions/assignment-preview', selection, assignmentPreview, options)
}

// The assignment answers the new state, bare or under `state`.
const assigned = oneOf(map(object({ state: assignmentState }), (a) => a.state), assignmentState)

export function assignPrescription(
  api: ApiClient,
  params: AssignmentSelection & { version: string },
  options?: Options,
): Promise<AssignmentState> {
  return send(api, 'PUT', '/api/v1/prescriptions/assignment', params, assigned, options)
}
