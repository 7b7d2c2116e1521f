// Whether a bulk answer confirms exactly what was sent.

export const BATCH_MISMATCH = 'The order batch response does not confirm the submitted request'

export interface BatchResult {
  orderNumber: string
  flag: boolean
  error?: unknown
  // Acknowledged only: the shop was never written (test mode).
  simulated?: boolean
}

const count = (v: unknown) => typeof v === 'number' && Number.isInteger(v) && v >= 0

// Throws when the answer does not match; answers the results read.
export function checkBatchResult(
  submitted: readonly string[],
  results: unknown,
  reported: unknown,
  flag: 'updated' | 'cancelled',
  notAttempted: unknown = 0,
): BatchResult[] {
  const fail = (): never => {
    throw new Error(BATCH_MISMATCH)
  }
  if (!Array.isArray(results) || !count(reported) || !count(notAttempted)) return fail()
  const skipped = notAttempted as number
  if (skipped > submitted.length || results.length > submitted.length) fail()
  if (results.length + skipped < submitted.length) fail()
  const sent = new Set(submitted)
  const seen = new Set<string>()
  const out: BatchResult[] = []
  for (const r of results as unknown[]) {
    if (typeof r !== 'object' || r === null) return fail()
    const { orderNumber, error } = r as Record<string, unknown>
    const value = (r as Record<string, unknown>)[flag]
    if (typeof orderNumber !== 'string' || !sent.has(orderNumber) || seen.has(orderNumber)) fail()
    if (typeof value !== 'boolean') fail()
    const hasError = error !== undefined && error !== null && error !== ''
    if (value === true && hasError) fail()
    seen.add(orderNumber as string)
    const simulated = (r as Record<string, unknown>).simulated === true
    out.push({ orderNumber: orderNumber as string, flag: value as boolean, error: hasError ? error : undefined, simulated })
  }
  if (out.filter((r) => r.flag).length !== reported) fail()
  return out
}
