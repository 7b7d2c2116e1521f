// The packaging and other consumables a filled order uses, with their
// suppliers and prices.

import { acknowledgement, array, integer, nullable, number, object, optional, string, withDefault, type Decoded } from './decode'
import { get, segment, send, type ApiClient, type Options } from './resource'

const price = withDefault(nullable(number), null)
const supplier = object({ name: optional(string), phone: optional(string), email: optional(string), website: optional(string) })

const consumable = object({
  id: string,
  name: withDefault(string, ''),
  supplier: optional(supplier),
  pricePerUnit: price,
  perOrder: price,
  costPerCustomer: price,
  notes: optional(string),
})
export type Consumable = Decoded<typeof consumable>
export type Supplier = Decoded<typeof supplier>

const list = object({
  items: withDefault(array(consumable), []),
  summary: withDefault(object({ count: optional(integer), priced: optional(integer), costPerCustomer: optional(nullable(number)) }), {}),
})
export type ConsumableList = Decoded<typeof list>

export function listConsumables(api: ApiClient, options?: Options): Promise<ConsumableList> {
  return get(api, '/api/v1/consumables', list, options)
}

// Amounts travel as the text typed (a decimal point), or null when blank.
export interface ConsumableFields {
  name?: string
  pricePerUnit: string | null
  perOrder: string | null
  supplier?: Supplier
  notes: string
}

export function createConsumable(api: ApiClient, fields: ConsumableFields, options?: Options): Promise<void> {
  return send(api, 'POST', '/api/v1/consumables', fields, acknowledgement, options)
}

export function updateConsumable(
  api: ApiClient,
  params: { id: string; fields: Omit<ConsumableFields, 'name' | 'supplier'> },
  options?: Options,
): Promise<void> {
  return send(api, 'PATCH', `/api/v1/consumables/${segment(params.id)}`, params.fields, acknowledgement, options)
}

export function removeConsumable(api: ApiClient, params: { id: string }, options?: Options): Promise<void> {
  return send(api, 'DELETE', `/api/v1/consumables/${segment(params.id)}`, undefined, acknowledgement, options)
}
