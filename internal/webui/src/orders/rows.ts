// The rows of the order lists, and two small readers for values of unknown
// form.

export type { OrderDetails, OrderRow } from '../api/orders'

export const isRecord = (v: unknown): v is Record<string, unknown> => typeof v === 'object' && v !== null && !Array.isArray(v)
export const text = (v: unknown): string => (typeof v === 'string' ? v : '')
