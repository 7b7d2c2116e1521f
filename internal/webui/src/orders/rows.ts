// The rows of the order lists as the server sends them, read defensively.

import type { IntakeApproval } from './vocabulary'

export interface OrderRow {
  orderNumber: string
  shopId?: string
  createdAt?: string
  name: string
  value?: number
  delivery?: string
  deliveryValue?: string
  deliveryLabel?: string
  channel?: string
  paymentStatus?: string
  paymentAttribute?: string
  prescriptionStatus?: string
  reservationStatus: string
  statusPending?: boolean
  canProgress?: boolean
  canProgressWithoutIntakeApproval?: boolean
  intakeApproval?: IntakeApproval
  fulfillmentRoom?: string
  ageDays?: number
}

export const isRecord = (v: unknown): v is Record<string, unknown> => typeof v === 'object' && v !== null && !Array.isArray(v)
export const text = (v: unknown): string => (typeof v === 'string' ? v : '')
const optionalText = (v: unknown): string | undefined => (typeof v === 'string' ? v : undefined)
const optionalBool = (v: unknown): boolean | undefined => (typeof v === 'boolean' ? v : undefined)
const optionalNumber = (v: unknown): number | undefined => (typeof v === 'number' && Number.isFinite(v) ? v : undefined)

export function readOrderRow(raw: unknown): OrderRow | undefined {
  if (!isRecord(raw) || typeof raw.orderNumber !== 'string' || raw.orderNumber === '') return undefined
  const approval = isRecord(raw.intakeApproval) ? raw.intakeApproval : undefined
  return {
    orderNumber: raw.orderNumber,
    shopId: optionalText(raw.shopId),
    createdAt: optionalText(raw.createdAt),
    name: text(raw.name),
    value: optionalNumber(raw.value),
    delivery: optionalText(raw.delivery),
    deliveryValue: optionalText(raw.deliveryValue),
    deliveryLabel: optionalText(raw.deliveryLabel),
    channel: optionalText(raw.channel),
    paymentStatus: optionalText(raw.paymentStatus),
    paymentAttribute: optionalText(raw.paymentAttribute),
    prescriptionStatus: optionalText(raw.prescriptionStatus),
    reservationStatus: text(raw.reservationStatus),
    statusPending: optionalBool(raw.statusPending),
    canProgress: optionalBool(raw.canProgress),
    canProgressWithoutIntakeApproval: optionalBool(raw.canProgressWithoutIntakeApproval),
    intakeApproval: approval
      ? {
          required: optionalBool(approval.required),
          approved: optionalBool(approval.approved),
          method: optionalText(approval.method),
          signedBy: optionalText(approval.signedBy),
          signedAt: optionalText(approval.signedAt),
        }
      : undefined,
    fulfillmentRoom: optionalText(raw.fulfillmentRoom),
    ageDays: optionalNumber(raw.ageDays),
  }
}

export interface OrderDetails {
  orderNumber: string
  createdAt?: string
  reservationStatus?: string
  paymentStatus?: string
  paymentAttribute?: string
  prescriptionStatus?: string
  prescriptionAvailable?: boolean
  deliveryType?: string
  carrier?: string
  customerMessage?: string
  internalNotes?: string
  customer?: Record<string, unknown>
  deliveryAddress?: Record<string, unknown>
  items: Array<Record<string, unknown>>
  shipments: Array<Record<string, unknown>>
  shipmentsKnown?: boolean
}

export function readOrderDetails(raw: unknown): OrderDetails | undefined {
  if (!isRecord(raw) || typeof raw.orderNumber !== 'string') return undefined
  const list = (v: unknown) => (Array.isArray(v) ? v.filter(isRecord) : [])
  return {
    ...(raw as Record<string, unknown>),
    orderNumber: raw.orderNumber,
    customer: isRecord(raw.customer) ? raw.customer : undefined,
    deliveryAddress: isRecord(raw.deliveryAddress) ? raw.deliveryAddress : undefined,
    items: list(raw.items),
    shipments: list(raw.shipments),
  } as OrderDetails
}
