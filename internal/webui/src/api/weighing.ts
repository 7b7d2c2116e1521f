// The filling bench's weighing calls: an order's scan view and the record of
// its weighing.

import { array, boolean, number, object, optional, string, withDefault, type Decoded } from './decode'
import { send, type ApiClient, type Options } from './resource'

const scanItem = object({
  name: withDefault(string, ''),
  pzn: withDefault(string, ''),
  targetGrams: optional(number),
  toleranceGrams: optional(number),
})

const scanView = object({
  orderNumber: string,
  customer: optional(object({ firstName: withDefault(string, ''), lastName: withDefault(string, '') })),
  items: withDefault(array(scanItem), []),
  target: optional(object({ totalGrams: optional(number), complete: withDefault(boolean, false) })),
  // The order's tolerance, for positions without their own.
  toleranceGrams: optional(number),
  alreadyRecorded: withDefault(boolean, false),
})
export type ScanView = Decoded<typeof scanView>
export type ScanItem = Decoded<typeof scanItem>

const recordAnswer = object({
  record: optional(
    object({
      orderNumber: optional(string),
      revision: optional(number),
      measuredGrams: optional(number),
      // The tolerance verdicts, of the whole and of each position.
      comparison: optional(object({ status: optional(string) })),
      items: withDefault(array(object({ status: optional(string) })), []),
    }),
  ),
  recorded: withDefault(boolean, false),
  releasePermitted: withDefault(boolean, false),
  statusChangePermitted: withDefault(boolean, false),
})
export type WeighingRecordAnswer = Decoded<typeof recordAnswer>

export interface WeighingRecord {
  orderNumber: string
  operator: string
  confirmedAt: string
  source: 'not-weighed' | 'scale' | 'manual'
  value?: number
  unit?: 'g'
  stability?: string
  packagingMaterial?: string
  boveda?: string
  packageCount?: number
  allowReplace?: boolean
  items?: Array<{ measuredGrams?: number; batchNumber?: string; batchProposed?: string }>
  confirmedAgeMs: number
  completion?: { status: string } & Record<string, unknown>
}

// Loads an order for a room from typed or scanned text.
export function scanOrder(api: ApiClient, params: { qr: string; room: string }, options?: Options): Promise<ScanView> {
  return send(api, 'POST', '/api/v1/scan', { qr: params.qr, room: params.room }, scanView, options)
}

export function recordWeighing(api: ApiClient, record: WeighingRecord, options?: Options): Promise<WeighingRecordAnswer> {
  return send(api, 'POST', '/api/v1/scan/weight', record, recordAnswer, options)
}
