// The start page's shortcut counts: what waits in the order inbox and the
// prescription inbox.

export const INBOX_PATH = '/api/v1/orders?maxAgeDays=14'
export const PRESCRIPTIONS_PATH = '/api/v1/prescriptions'

export type OrderMetric = 'approvalRequired' | 'ready' | 'pickupReady' | 'stale'
export const ORDER_METRICS: readonly OrderMetric[] = ['approvalRequired', 'ready', 'pickupReady', 'stale']

// The inbox filter each order card opens.
export const METRIC_FILTERS: Readonly<Record<OrderMetric, Record<string, string>>> = {
  approvalRequired: { approval: 'required' },
  ready: { ready: '1' },
  pickupReady: { pickupReady: '1' },
  stale: { stale: '1' },
}

export type OrderCounts = Record<OrderMetric, number | undefined>

const isRecord = (v: unknown): v is Record<string, unknown> => typeof v === 'object' && v !== null && !Array.isArray(v)
const count = (v: unknown) => (typeof v === 'number' && Number.isFinite(v) ? v : undefined)
const length = (v: unknown) => (Array.isArray(v) ? v.length : undefined)

function needsApproval(row: unknown): boolean {
  const approval = isRecord(row) && isRecord(row.intakeApproval) ? row.intakeApproval : undefined
  return approval?.required === true && approval.approved !== true
}

// The counts from the answer's summary; without one, the rows that need
// approval and the lengths of the ready and stale lists, pick-up unknown.
export function orderCounts(answer: unknown): OrderCounts {
  const a = isRecord(answer) ? answer : {}
  if (isRecord(a.summary)) {
    const s = a.summary
    return {
      approvalRequired: count(s.approvalRequired),
      ready: count(s.ready),
      pickupReady: count(s.pickupReady),
      stale: count(s.stale),
    }
  }
  return {
    approvalRequired: Array.isArray(a.orders) ? a.orders.filter(needsApproval).length : undefined,
    ready: length(a.ready),
    pickupReady: undefined,
    stale: length(a.stale),
  }
}

export function newPrescriptionCount(answer: unknown): number | undefined {
  const rows = isRecord(answer) ? answer.rows : undefined
  if (!Array.isArray(rows)) return undefined
  return rows.filter((r) => isRecord(r) && r.status === 'new').length
}
