// The start page's shortcut counts: what waits in the order inbox and the
// prescription inbox.

import type { InboxAnswer } from '../../api/orders'
import type { PrescriptionList } from '../../api/prescriptions'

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

const approvalWanted = (row: InboxAnswer['orders'][number]) =>
  row.intakeApproval?.required === true && row.intakeApproval.approved !== true

// The counts from the answer's summary; without one, the rows that need
// approval and the lengths of the ready and stale lists, pick-up unknown.
export function orderCounts(answer: InboxAnswer): OrderCounts {
  const s = answer.summary
  if (s) return { approvalRequired: s.approvalRequired, ready: s.ready, pickupReady: s.pickupReady, stale: s.stale }
  return {
    approvalRequired: answer.orders.filter(approvalWanted).length,
    ready: answer.ready.length,
    pickupReady: undefined,
    stale: answer.stale.length,
  }
}

export function newPrescriptionCount(answer: PrescriptionList): number {
  return answer.rows.filter((r) => r.status === 'new').length
}
