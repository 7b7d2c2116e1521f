// The orders: the office inbox and its searches, one order's details, the
// intake approval, status writes and cancellations, and the order locks.

import {
  array, boolean, integer, number, object, optional, string, unknown, withDefault, type Decoded,
} from './decode'
import { download, get, getKept, send, segment, withQuery, type ApiClient, type DocumentAnswer, type Options } from './resource'
import { intakeApproval, orderRow, type IntakeApproval, type OrderRow } from './orderRow'
import { roomConfig } from './stations'

export { intakeApproval, orderRow, type IntakeApproval, type OrderRow } from './orderRow'

const count = optional(integer)
const inboxAnswer = object({
  orders: array(orderRow),
  count: optional(integer),
  ready: withDefault(array(string), []),
  stale: withDefault(array(string), []),
  pickupReady: withDefault(array(string), []),
  summary: optional(
    object({ total: count, approvalRequired: count, ready: count, pickupReady: count, stale: count }),
  ),
  deliveryOptions: optional(array(object({ value: string, label: withDefault(string, '') }))),
  statusTargets: optional(array(string)),
  // The pickup and shipping rooms' configurations, read by the fulfilment.
  fulfillment: optional(object({ pickup: optional(roomConfig), shipping: optional(roomConfig) })),
})
export type InboxAnswer = Decoded<typeof inboxAnswer>

export interface InboxQuery {
  maxAgeDays: number
  status?: string
  payment?: string
  prescription?: string
  delivery?: string
  deliveryValue?: string
  approval?: string
  q?: string
  minAgeDays?: string
  ready?: string
  stale?: string
  pickupReady?: string
  fulfillment?: string
}

export function listInbox(api: ApiClient, query: InboxQuery, options?: Options): Promise<InboxAnswer> {
  return getKept(api, withQuery('/api/v1/orders', { ...query }), inboxAnswer, options)
}

// Orders of the inbox's window that match a search text.
export async function searchOrders(
  api: ApiClient,
  params: { q: string; maxAgeDays: number },
  options?: Options,
): Promise<OrderRow[]> {
  return (await listInbox(api, { maxAgeDays: params.maxAgeDays, q: params.q }, options)).orders
}

const lookupAnswer = object({
  orders: withDefault(
    array(
      object({
        orderNumber: string,
        name: withDefault(string, ''),
        reservationStatus: withDefault(string, ''),
        channel: withDefault(string, ''),
      }),
    ),
    [],
  ),
  truncated: withDefault(boolean, false),
})
export type LookupAnswer = Decoded<typeof lookupAnswer>

// The quick search by number or name, beyond the inbox's window.
export function lookupOrders(api: ApiClient, params: { q: string }, options?: Options): Promise<LookupAnswer> {
  return get(api, withQuery('/api/v1/orders/lookup', { q: params.q }), lookupAnswer, options)
}

const address = {
  street: withDefault(string, ''),
  streetAdd: withDefault(string, ''),
  postalCode: withDefault(string, ''),
  city: withDefault(string, ''),
  country: withDefault(string, ''),
  phoneNumber: withDefault(string, ''),
}
export const shipment = object({
  carrier: optional(string),
  tracking: optional(string),
  serviceLevel: optional(string),
  simulated: optional(boolean),
})
const orderDetails = object({
  orderNumber: string,
  createdAt: optional(string),
  reservationStatus: optional(string),
  paymentStatus: optional(string),
  paymentAttribute: optional(string),
  prescriptionStatus: optional(string),
  prescriptionAvailable: withDefault(boolean, false),
  deliveryType: withDefault(string, ''),
  carrier: withDefault(string, ''),
  customerMessage: withDefault(string, ''),
  internalNotes: withDefault(string, ''),
  customer: withDefault(
    object({ firstName: withDefault(string, ''), lastName: withDefault(string, ''), email: withDefault(string, ''), ...address }),
    { firstName: '', lastName: '', email: '', street: '', streetAdd: '', postalCode: '', city: '', country: '', phoneNumber: '' },
  ),
  deliveryAddress: optional(object({ name: withDefault(string, ''), email: withDefault(string, ''), ...address })),
  items: withDefault(
    array(
      object({
        name: withDefault(string, ''),
        slug: withDefault(string, ''),
        pzn: withDefault(string, ''),
        type: withDefault(string, ''),
        amount: optional(number),
        pricePerGram: optional(number),
      }),
    ),
    [],
  ),
  shipments: withDefault(array(shipment), []),
  shipmentsKnown: withDefault(boolean, true),
})
export type OrderDetails = Decoded<typeof orderDetails>

// One order's details; `local` reads the stored copy without asking the shop.
export function readOrderDetails(
  api: ApiClient,
  params: { orderNumber: string; local?: boolean },
  options?: Options,
): Promise<OrderDetails> {
  const path = withQuery('/api/v1/orders/details', { orderNumber: params.orderNumber, local: params.local ? '1' : undefined })
  return getKept(api, path, orderDetails, options)
}

export function downloadOrderPrescription(api: ApiClient, params: { orderNumber: string }, options?: Options): Promise<DocumentAnswer> {
  return download(api, withQuery('/api/v1/orders/prescription', { orderNumber: params.orderNumber }), options)
}

export type ApprovalProof = { method: 'drawn'; signatureImage: string } | { password: string }

export function approveIntake(
  api: ApiClient,
  params: { orderNumber: string; proof: ApprovalProof },
  options?: Options,
): Promise<IntakeApproval> {
  return send(api, 'POST', `/api/v1/orders/${segment(params.orderNumber)}/approval`, params.proof, intakeApproval, options)
}

// The mail members of a write, as the mail options send them.
export type MailMembers = Record<string, unknown>

const statusAnswer = object({
  orderNumber: optional(string),
  updated: withDefault(boolean, false),
  status: optional(string),
  // Acknowledged without reaching the shop (test mode).
  simulated: withDefault(boolean, false),
  // A refusal of the shop: a fault or its code.
  error: optional(unknown),
})
export type StatusAnswer = Decoded<typeof statusAnswer>

export function changeOrderStatus(
  api: ApiClient,
  params: { room: string; orderNumber: string; status: string; shopId?: string; mail?: MailMembers },
  options?: Options,
): Promise<StatusAnswer> {
  const { mail, ...body } = params
  return send(api, 'POST', '/api/v1/orders/status', { ...body, ...mail }, statusAnswer, options)
}

// Whether a bulk answer confirms what was sent is the bulk runs' judgement;
// here its form is checked.
const bulkStatusAnswer = object({
  results: array(
    object({
      orderNumber: string,
      updated: boolean,
      attempted: optional(boolean),
      status: optional(string),
      simulated: withDefault(boolean, false),
      error: optional(unknown),
    }),
  ),
  updated: integer,
  notAttempted: withDefault(integer, 0),
})
export type BulkStatusAnswer = Decoded<typeof bulkStatusAnswer>

export function changeOrderStatuses(
  api: ApiClient,
  params: { room: string; orderNumbers: string[]; targetStatus: string; mail?: MailMembers },
  options?: Options,
): Promise<BulkStatusAnswer> {
  const { mail, ...body } = params
  return send(api, 'POST', '/api/v1/orders/bulk-status', { ...body, ...mail }, bulkStatusAnswer, options)
}

const cancelAnswer = object({
  results: array(object({ orderNumber: string, cancelled: boolean, error: optional(unknown) })),
  cancelled: integer,
})
export type CancelAnswer = Decoded<typeof cancelAnswer>

export function cancelOrders(
  api: ApiClient,
  params: { entries: Array<{ orderNumber: string; shopId?: string }>; mail?: MailMembers },
  options?: Options,
): Promise<CancelAnswer> {
  return send(api, 'POST', '/api/v1/orders/cancel', { entries: params.entries, ...params.mail }, cancelAnswer, options)
}

const lockList = object({
  locks: array(
    object({
      orderNumber: withDefault(string, ''),
      stationId: withDefault(string, ''),
      stationLabel: withDefault(string, ''),
      userName: withDefault(string, ''),
      reason: withDefault(string, ''),
      since: withDefault(string, ''),
      claimedAt: withDefault(string, ''),
      expiresAt: withDefault(string, ''),
      leased: withDefault(boolean, false),
    }),
  ),
})
export type OrderLock = Decoded<typeof lockList>['locks'][number]

export async function listOrderLocks(api: ApiClient, options?: Options): Promise<OrderLock[]> {
  return (await get(api, '/api/v1/orders/locks', lockList, options)).locks
}
