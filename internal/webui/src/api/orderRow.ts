// An order as the order lists show it, shared by the inbox, the room queues
// and the searches.

import { boolean, number, object, optional, string, withDefault, type Decoded } from './decode'

export const intakeApproval = object({
  required: optional(boolean),
  approved: optional(boolean),
  method: optional(string),
  signedBy: optional(string),
  signedAt: optional(string),
})
export type IntakeApproval = Decoded<typeof intakeApproval>

export const orderRow = object({
  orderNumber: string,
  shopId: optional(string),
  createdAt: optional(string),
  name: withDefault(string, ''),
  value: optional(number),
  delivery: optional(string),
  deliveryValue: optional(string),
  deliveryLabel: optional(string),
  channel: optional(string),
  paymentStatus: optional(string),
  paymentAttribute: optional(string),
  prescriptionStatus: optional(string),
  reservationStatus: withDefault(string, ''),
  statusPending: optional(boolean),
  canProgress: optional(boolean),
  canProgressWithoutIntakeApproval: optional(boolean),
  intakeApproval: optional(intakeApproval),
  fulfillmentRoom: optional(string),
  ageDays: optional(number),
})
export type OrderRow = Decoded<typeof orderRow>
