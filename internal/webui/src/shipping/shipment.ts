// The shipment of one order: buy the carrier label, print it with the
// order's papers, report the dispatch status and, for orders filled from
// Defektur stock, book that stock out. A bought label is never bought twice
// and, when the server could not store it, its PDF is kept for the staff.

import { bookFulfilment, checkCoverage, type CoverageEntry } from '../api/batchProduction'
import type { ApiClient } from '../api/client'
import { faultOf, type Fault } from '../api/fault'
import { changeOrderStatus, type StatusAnswer } from '../api/orders'
import { printDocument } from '../api/printing'
import { buyLabel as buyShippingLabel, recordShippingOperator, type LabelAnswer, type ShipmentProgress } from '../api/shipping'
import type { MailChoice } from '../components/mail/mailText'
import { mailDefaultFor, mailOptionsToSend } from '../orders/mailOptions'
import { isRecord } from '../orders/rows'
import { completionStatuses, type RoomConfig } from '../printing/vocabulary'

export type { CoverageEntry } from '../api/batchProduction'
export type { LabelAnswer, ShipmentProgress } from '../api/shipping'

export type ServiceLevel = 'from_order' | 'standard' | 'express'
export const SERVICE_LEVELS: readonly ServiceLevel[] = ['from_order', 'standard', 'express']
export const serviceLevelKey = (level: ServiceLevel) =>
  ({ from_order: 'printing.shippingServiceFromOrder', standard: 'printing.shippingServiceStandard', express: 'printing.shippingServiceExpress' })[level]
// Requests carry a service level only when it is not the order's own.
export const serviceLevelBody = (level: ServiceLevel): Record<string, string> => (level === 'from_order' ? {} : { serviceLevel: level })

// The PDF of a label answer, or null when its base64 does not decode.
export function decodeLabel(base64: string): Uint8Array | null {
  const clean = base64.replace(/\s+/g, '')
  if (clean === '' || clean.length % 4 !== 0 || !/^[A-Za-z0-9+/]*={0,2}$/.test(clean)) return null
  try {
    const raw = atob(clean)
    const out = new Uint8Array(raw.length)
    for (let i = 0; i < raw.length; i++) out[i] = raw.charCodeAt(i)
    return out
  } catch {
    return null
  }
}

export interface RescueFile {
  orderNumber: string
  filename: string
  blob: Blob
}

// A bought label the server could not store, as a file for the page; the
// file name is shown as text and used only as the download name.
export function rescueFileOf(label: LabelAnswer | null | undefined): RescueFile | null {
  if (!label || !label.recoverable) return null
  const bytes = decodeLabel(label.labelBase64)
  if (!bytes) return null
  return {
    orderNumber: label.orderNumber,
    filename: label.filename || `${label.orderNumber}.pdf`,
    blob: new Blob([bytes as BlobPart], { type: 'application/pdf' }),
  }
}

export async function buyLabel(api: ApiClient, orderNumber: string, level: ServiceLevel): Promise<LabelAnswer> {
  const answer = await buyShippingLabel(api, { orderNumber, ...serviceLevelBody(level) })
  if (answer.orderNumber !== orderNumber) throw new LabelMismatch()
  return answer
}

export class LabelMismatch extends Error {}

export interface DispatchStep {
  status: string
  mail: MailChoice
  defaultMail: MailChoice
}

export interface ShipmentRequest {
  orderNumber: string
  shopId: string
  operator: string
  shippingService: ServiceLevel
  documents: Record<string, boolean>
  statuses: string[]
  dispatch: DispatchStep
  room?: string
  // The papers (document keys) an earlier run of this shipment printed: a
  // repeat finishes what is missing and prints none of them again.
  done?: string[]
}

export type StopPoint = 'none' | 'label' | 'documents' | 'dispatch'

export interface ShipmentResult {
  orderNumber: string
  label: LabelAnswer | null
  printed: string[]
  failedDocuments: string[]
  // A print the server answered as simulated: nothing reached a printer.
  printSimulated?: boolean
  delivered: boolean
  statusChanged: boolean
  unchanged: boolean
  stoppedAt: StopPoint
  error?: Fault
  finalStatus?: StatusAnswer
}

export type ShipmentOutcome = 'shipment_failed' | 'confirmed' | 'not_confirmed'

const PAPERS = ['invoice', 'order-confirmation', 'prescription'] as const

interface PrintCheck {
  fault: Fault | null
  simulated: boolean
}

async function printChecked(api: ApiClient, orderNumber: string, doctype: string, extra: Record<string, unknown>): Promise<PrintCheck> {
  let a
  try {
    a = await printDocument(api, { doctype, orderNumber, ...extra })
  } catch (err) {
    return { fault: faultOf(err), simulated: false }
  }
  // A parcel leaves only with papers that came out of a printer: a print the
  // printer simulator took is no print.
  const ok =
    a.orderNumber === orderNumber && a.doctype === doctype && a.copies === 1 && a.printed === true &&
    a.simulated === false && a.pending !== true && a.deduplicated !== true
  if (ok) return { fault: null, simulated: false }
  // A job the printer still holds is pending, and so is a print test mode
  // only acknowledged; a simulated print and any other print that reached no
  // printer (deduplicated, unconfirmed) failed.
  const simulated = a.simulated === true
  const rehearsed = simulated && a.printed !== true
  return {
    fault: { code: a.pending === true || rehearsed ? 'print.pending' : 'print.failed' },
    simulated,
  }
}

export async function runShipment(api: ApiClient, req: ShipmentRequest): Promise<ShipmentResult> {
  const result: ShipmentResult = {
    orderNumber: req.orderNumber, label: null, printed: [], failedDocuments: [],
    delivered: false, statusChanged: false, unchanged: false, stoppedAt: 'none',
  }
  const stop = (at: StopPoint, error: Fault) => Object.assign(result, { stoppedAt: at, error })
  const status = req.dispatch.status
  if (status !== '' && status !== 'delivered') return stop('dispatch', { code: 'request.invalid_parameter', params: { parameter: 'status' } })

  const operator = req.operator.trim()
  // Recording who shipped is best effort: its failure neither stops nor delays.
  if (operator !== '') void recordShippingOperator(api, { operator }, { background: true }).catch(() => undefined)

  if (req.documents.dhl === true) {
    let label: LabelAnswer
    try {
      label = await buyLabel(api, req.orderNumber, req.shippingService)
    } catch (err) {
      return stop('label', err instanceof LabelMismatch ? { code: 'internal.error' } : faultOf(err))
    }
    result.label = label
    if (label.recoverable) return stop('label', { code: label.problem || 'internal.error' })
    // A label an earlier run of this shipment printed is not printed again;
    // buying it once more only answered the stored one.
    const printLabel = req.done?.includes('dhl') !== true
    if (printLabel) {
      const printed = await printChecked(api, req.orderNumber, 'shipping-label', serviceLevelBody(req.shippingService))
      if (printed.fault) {
        result.printSimulated = printed.simulated
        return stop('label', printed.fault)
      }
    }
    // A label no postage was paid for cannot go on a parcel: the order is not
    // reported as dispatched with it.
    if (label.simulated) return stop('label', { code: 'print.pending' })
    if (printLabel) result.printed.push('dhl')
  }

  for (const paper of PAPERS) {
    if (req.documents[paper] !== true || req.done?.includes(paper)) continue
    const printed = await printChecked(api, req.orderNumber, paper, {})
    if (printed.fault) {
      result.failedDocuments.push(paper)
      result.printSimulated = printed.simulated
      return stop('documents', printed.fault)
    }
    result.printed.push(paper)
  }

  if (status !== '') {
    let a: StatusAnswer
    try {
      a = await changeOrderStatus(api, {
        orderNumber: req.orderNumber, status, shopId: req.shopId ?? '', room: req.room ?? 'shipping',
        mail: mailOptionsToSend(req.dispatch.mail),
      })
    } catch (err) {
      return stop('dispatch', faultOf(err))
    }
    result.finalStatus = a
    if (!a.updated || a.orderNumber !== req.orderNumber || a.status !== status) {
      result.unchanged = !a.updated
      const error = isRecord(a.error) && typeof a.error.code === 'string' ? (a.error as unknown as Fault) : typeof a.error === 'string' && a.error !== '' ? { code: a.error } : { code: 'resource.conflict' }
      return stop('dispatch', error)
    }
    result.delivered = true
    result.statusChanged = true
  }
  return result
}

export function shipmentOutcome(req: ShipmentRequest, result: ShipmentResult): ShipmentOutcome {
  if (result.stoppedAt !== 'none') return 'shipment_failed'
  const f = result.finalStatus
  // A dispatch only acknowledged in test mode confirms nothing: no stock is
  // booked for it.
  const confirmed =
    req.dispatch.status === 'delivered' && f?.updated === true && f.simulated !== true && f.orderNumber === req.orderNumber && f.status === 'delivered'
  return confirmed ? 'confirmed' : 'not_confirmed'
}

// The document keys of the papers a shipment's progress names as printed.
export function papersDone(progress: ShipmentProgress): string[] {
  if (!progress.labelStored) return []
  return progress.printed.map((type) => (type === 'shipping-label' ? 'dhl' : type))
}

export async function bookStock(api: ApiClient, orderNumber: string): Promise<'booked' | 'already'> {
  return (await bookFulfilment(api, { orderNumber })).alreadyApplied ? 'already' : 'booked'
}

// After a confirmed shipment: book the Defektur stock the order used, if any.
export async function settleStock(api: ApiClient, orderNumber: string): Promise<'nothing' | 'booked' | 'already'> {
  const entries: CoverageEntry[] = await checkCoverage(api, { orderNumbers: [orderNumber] })
  const entry = entries.find((e) => e.orderNumber === orderNumber)
  if (!entry || entry.matches.length === 0) return 'nothing'
  return bookStock(api, orderNumber)
}

// The dispatch step a shipping room offers: delivered when enabled, chosen
// in advance when the room completes its dispatch with it.
export function dispatchOffer(config: RoomConfig): { offered: string[]; preselected: string; defaultMail: MailChoice } {
  const offered = config.statuses.includes('delivered') ? ['delivered'] : []
  const chosen = completionStatuses('shipping', config).dispatch ?? ''
  return { offered, preselected: offered.includes(chosen) ? chosen : '', defaultMail: mailDefaultFor(config.mailDefaults, 'dispatch') }
}

// The request the confirmation submits, from the room and the chosen order.
export function shipmentRequest(
  config: RoomConfig,
  order: { orderNumber: string; shopId?: string },
  operator: string,
  level: ServiceLevel,
): ShipmentRequest {
  const offer = dispatchOffer(config)
  return {
    orderNumber: order.orderNumber,
    shopId: order.shopId ?? '',
    operator,
    shippingService: level,
    documents: { ...config.documents },
    statuses: [...config.statuses],
    dispatch: { status: offer.preselected, mail: { ...offer.defaultMail }, defaultMail: offer.defaultMail },
  }
}
