// The words of every order view: statuses, payments, prescriptions,
// channels and deliveries with their catalogue keys and badge tones.

export type Tone = 'info' | 'success' | 'warning' | 'delivery' | 'canceled' | 'neutral'

export const ORDER_STATUSES = [
  'new', 'confirmed', 'inprocess', 'manufactured', 'pickupready', 'delivered', 'complete', 'canceled',
  'onhold_feedback', 'onhold_doc_feedback', 'onhold_missing_goods', 'onhold_other',
] as const
export const ONHOLD_STATUSES = ['onhold_feedback', 'onhold_doc_feedback', 'onhold_missing_goods', 'onhold_other']
export const OFFICE_STATUSES: readonly string[] = ORDER_STATUSES.filter((s) => s !== 'complete' && s !== 'canceled')
export const DEFAULT_STATUS_TARGETS = ['inprocess', 'manufactured', 'pickupready', 'delivered', 'complete']
// The main line an order moves along; the on-hold statuses stand beside it.
const MAIN_LINE = ['new', 'confirmed', 'inprocess', 'manufactured', 'pickupready', 'delivered', 'complete']

// Whether a station may move an order from one status to another: forward
// along the main line (skipping is allowed), onto and off hold, never to new,
// confirmed or canceled and never out of complete or canceled. The server
// refuses every other change.
export function transitionAllowed(from: string, to: string): boolean {
  const known = (s: string) => (ORDER_STATUSES as readonly string[]).includes(s)
  if (!known(from) || !known(to)) return false
  if (to === 'new' || to === 'confirmed' || to === 'canceled') return false
  if (from === 'complete' || from === 'canceled') return false
  if (from === to || ONHOLD_STATUSES.includes(to) || ONHOLD_STATUSES.includes(from)) return true
  return MAIN_LINE.indexOf(to) > MAIN_LINE.indexOf(from)
}
export const PAYMENT_STATUSES = ['open', 'received', 'billed', 'paid', 'unpaid', 'initiated', 'cancelled']
export const PAYMENT_ATTRIBUTES = [
  'open', 'partial', 'insurance', 'courier', 'local', 'localinvoice', 'credit', 'advanced', 'immediate', 'prepaid',
]
export const PRESCRIPTION_STATUSES = ['open', 'received', 'ok']
export const CHANNELS = ['pickup', 'shipping']
export const DELIVERY_TYPES = ['pickup', 'standard', 'express', 'expressplus', 'delivery', 'machine']

function keyOf(prefix: string, values: readonly string[], value: unknown): string {
  return `${prefix}.${typeof value === 'string' && values.includes(value) ? value : 'unknown'}`
}

export const orderStatusKey = (s: unknown) => keyOf('orders.status', ORDER_STATUSES, s)
export const paymentKey = (s: unknown) => keyOf('orders.payment', PAYMENT_STATUSES, s)
export const paymentAttributeKey = (s: unknown) => keyOf('orders.paymentAttribute', PAYMENT_ATTRIBUTES, s)
export const prescriptionKey = (s: unknown) => keyOf('orders.prescription', PRESCRIPTION_STATUSES, s)
export const channelKey = (s: unknown) => keyOf('orders.channel', CHANNELS, s)
export const deliveryKey = (s: unknown) => keyOf('orders.delivery', DELIVERY_TYPES, s)

export function orderStatusTone(status: unknown): Tone {
  switch (status) {
    case 'new':
      return 'info'
    case 'confirmed':
    case 'manufactured':
      return 'success'
    case 'inprocess':
      return 'warning'
    case 'pickupready':
    case 'delivered':
      return 'delivery'
    case 'canceled':
      return 'canceled'
    default:
      return typeof status === 'string' && ONHOLD_STATUSES.includes(status) ? 'warning' : 'neutral'
  }
}

const pick = (value: unknown, tones: Record<string, Tone>): Tone =>
  (typeof value === 'string' && tones[value]) || 'neutral'

export function paymentTone(payment: unknown, orderStatus: unknown): Tone {
  if (orderStatus === 'complete') return 'neutral'
  return pick(payment, { received: 'success', billed: 'success', paid: 'success', open: 'warning', unpaid: 'warning', initiated: 'warning', cancelled: 'canceled' })
}
export function paymentAttributeTone(attribute: unknown, orderStatus: unknown): Tone {
  if (orderStatus === 'complete') return 'neutral'
  return pick(attribute, { open: 'warning', partial: 'warning', advanced: 'success', immediate: 'success', prepaid: 'success' })
}
export function prescriptionTone(prescription: unknown, orderStatus: unknown): Tone {
  if (orderStatus === 'complete') return 'neutral'
  return pick(prescription, { received: 'success', ok: 'success', open: 'warning' })
}

export interface IntakeApproval {
  required?: boolean
  approved?: boolean
  method?: string
  signedBy?: string
  signedAt?: string
}

export function needsApproval(approval: IntakeApproval | undefined): boolean {
  return approval?.required === true && approval.approved !== true
}

export function approvalLabelKey(approval: IntakeApproval | undefined, status: unknown): string {
  if (approval?.approved === true) return 'orders.approval.approved'
  if (status === 'delivered' || status === 'complete') return 'orders.approval.done'
  if (approval?.required === true) return 'orders.approval.required'
  return 'orders.approval.waiting'
}
export function approvalTone(approval: IntakeApproval | undefined): Tone {
  if (approval?.approved === true) return 'success'
  return needsApproval(approval) ? 'warning' : 'neutral'
}

const DELIVERY_KEYS = ['pickup', 'machine', 'delivery', 'standard', 'express', 'expressplus', 'unknown']

// The delivery line of an order's details: the carrier's name, unless the
// shop names its carrier by a delivery word ("PICKUP"), which reads as that
// delivery; else the delivery type's label; nothing known gives the empty
// text.
export function deliveryLineOf(carrier: string, deliveryType: string): { key: string } | { text: string } {
  const named = carrier.trim()
  const word = named.toLowerCase()
  if (named !== '' && !DELIVERY_TYPES.includes(word)) return { text: named }
  const type = named !== '' ? word : deliveryType.trim().toLowerCase()
  return type === '' ? { text: '' } : { key: deliveryKey(type) }
}

// The label of a row's delivery: its catalogue key, or the text to show.
export function deliveryText(row: {
  deliveryValue?: string
  delivery?: string
  channel?: string
  deliveryLabel?: string
}): { key: string } | { text: string } {
  const raw = [row.deliveryValue, row.delivery, row.channel].find((v) => typeof v === 'string' && v.trim() !== '') ?? ''
  const value = raw.trim().toLowerCase()
  if (DELIVERY_KEYS.includes(value)) return { key: `orders.delivery.${value}` }
  if (value === 'shipping') return { key: 'orders.channel.shipping' }
  if (row.deliveryLabel && row.deliveryLabel.trim() !== '') return { text: row.deliveryLabel }
  if (raw !== '') return { text: raw }
  return { key: 'orders.delivery.unknown' }
}
