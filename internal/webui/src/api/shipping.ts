// Shipping: buying a carrier label, the stored label of an order, and who
// shipped.

import { acknowledgement, array, boolean, object, optional, string, withDefault, type Decoded } from './decode'
import { download, get, segment, send, withQuery, type ApiClient, type DocumentAnswer, type Options } from './resource'

const label = object({
  orderNumber: string,
  tracking: withDefault(string, ''),
  carrier: withDefault(string, ''),
  serviceLevel: withDefault(string, ''),
  simulated: withDefault(boolean, false),
  hasLabel: withDefault(boolean, false),
  filename: withDefault(string, ''),
  labelBase64: withDefault(string, ''),
  // Bought, but the server could not store it: the answer carries the PDF.
  recoverable: withDefault(boolean, false),
  problem: withDefault(string, ''),
})
export type LabelAnswer = Decoded<typeof label>

// Buys the order's label; `serviceLevel` only when it is not the order's own.
export function buyLabel(api: ApiClient, params: { orderNumber: string; serviceLevel?: string }, options?: Options): Promise<LabelAnswer> {
  return send(api, 'POST', '/api/v1/shipping/labels', params, label, options)
}

const receipt = object({
  orderNumber: string,
  tracking: withDefault(string, ''),
  carrier: withDefault(string, ''),
  serviceLevel: withDefault(string, ''),
  hasLabel: boolean,
  simulated: withDefault(boolean, false),
})
export type LabelReceipt = Decoded<typeof receipt>

const labelPath = (orderNumber: string) => `/api/v1/shipping/labels/${segment(orderNumber)}`

// What is known of an order's stored label, without the label itself.
export function readLabelReceipt(api: ApiClient, params: { orderNumber: string }, options?: Options): Promise<LabelReceipt> {
  return get(api, withQuery(labelPath(params.orderNumber), { metadata: '1' }), receipt, options)
}

export function downloadLabel(api: ApiClient, params: { orderNumber: string }, options?: Options): Promise<DocumentAnswer> {
  return download(api, labelPath(params.orderNumber), options)
}

// Records who shipped; the answer says nothing the station reads.
export function recordShippingOperator(api: ApiClient, params: { operator: string }, options?: Options): Promise<void> {
  return send(api, 'POST', '/api/v1/shipping/operators', { operator: params.operator }, acknowledgement, options)
}

const progress = object({
  orderNumber: string,
  labelStored: boolean,
  tracking: withDefault(string, ''),
  boughtAt: optional(string),
  // The wire keys of the shipping papers printed since the label was bought.
  printed: array(string),
})
export type ShipmentProgress = Decoded<typeof progress>

// How far the order's shipment got, as the server's records show it.
export function readShipmentProgress(api: ApiClient, params: { orderNumber: string }, options?: Options): Promise<ShipmentProgress> {
  return get(api, `/api/v1/shipping/shipments/${segment(params.orderNumber)}`, progress, options)
}
