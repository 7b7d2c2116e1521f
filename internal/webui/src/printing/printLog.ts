// The print log: its pages, how each entry came out, what its device message
// means and the client-side filters.

import type { ApiClient } from '../api/client'
import { readPrintLog, type LogEntry } from '../api/printing'

export type { LogEntry } from '../api/printing'

export interface LogSummary {
  total: number
  ok: number
  failed: number
}

export interface LoadedLog {
  entries: LogEntry[]
  summary: LogSummary | null
  truncated: boolean
}

export const MAX_LOG_REQUESTS = 10
export type LogResult = 'printed' | 'simulated' | 'unconfirmed' | 'failed'

// Reads the first page and follows the cursor for at most ten requests in all.
export async function loadPrintLog(
  api: ApiClient,
  options: { onlyFailed: boolean; background?: boolean; signal?: AbortSignal },
): Promise<LoadedLog> {
  const entries: LogEntry[] = []
  let summary: LogSummary | null = null
  let cursor = ''
  for (let request = 0; request < MAX_LOG_REQUESTS; request++) {
    const page = await readPrintLog(
      api,
      { onlyFailed: options.onlyFailed, after: cursor || undefined },
      { background: options.background, signal: options.signal },
    )
    entries.push(...page.entries)
    summary = page.summary ?? summary
    cursor = page.nextCursor
    if (cursor === '') return { entries, summary, truncated: false }
  }
  return { entries, summary, truncated: true }
}

// The texts the print service writes for outputs it cannot confirm.
const HINTS: Readonly<Record<string, string>> = {
  'the printer accepted the job and has not produced it yet': 'printing.logOutputUnconfirmedHint',
  'The local print queue accepted the document; output is not confirmed.': 'printing.logQueueOutputUnconfirmedHint',
  'print.pending': 'printing.logQueueOutputUnconfirmedHint',
  'The local printer outcome is unknown; do not submit the document again automatically.': 'printing.logOutputUnknownHint',
  'The authoritative document outcome could not be established.': 'printing.logOutputUnknownHint',
  'print.agent_unreachable': 'printing.logOutputUnknownHint',
}

export const outcomeHint = (message: string): string | undefined =>
  Object.prototype.hasOwnProperty.call(HINTS, message) ? HINTS[message] : undefined

export function entryResult(entry: Pick<LogEntry, 'ok' | 'simulated' | 'deviceMessage'>): LogResult {
  if (entry.ok) return entry.simulated ? 'simulated' : 'printed'
  return outcomeHint(entry.deviceMessage) ? 'unconfirmed' : 'failed'
}

export const RESULT_BADGES: Readonly<Record<LogResult, { key: string; tone: 'success' | 'warning' | 'destructive'; rank: number }>> = {
  printed: { key: 'printing.logOk', tone: 'success', rank: 3 },
  simulated: { key: 'printing.logSimulated', tone: 'warning', rank: 2 },
  unconfirmed: { key: 'printing.logOutputUnconfirmed', tone: 'warning', rank: 1 },
  failed: { key: 'printing.logFailedRow', tone: 'destructive', rank: 0 },
}

// "printer: out of paper" or "printer: offline", optionally with a
// parenthesised detail on the same line.
const withDetail = (base: string) => new RegExp(`^${base}(?: \\([^\\n\\r]*\\))?$`)
const OUT_OF_PAPER = withDetail('printer: out of paper')
const OFFLINE = withDetail('printer: offline')

export function explainDeviceMessage(message: string): string {
  const hint = outcomeHint(message)
  if (hint) return hint
  if (OUT_OF_PAPER.test(message)) return 'errors.print.out_of_paper'
  if (OFFLINE.test(message)) return 'printing.logOffline'
  return 'errors.print.failed'
}

export type ResultFilter = 'all' | LogResult
export type PeriodFilter = 'all' | 'today' | '7d' | '30d'
export const RESULT_FILTERS: ResultFilter[] = ['all', 'failed', 'unconfirmed', 'simulated', 'printed']
export const PERIOD_FILTERS: PeriodFilter[] = ['all', 'today', '7d', '30d']

// Failed and unconfirmed entries come from the server's failure filter.
export const serverOnlyFailed = (result: ResultFilter) => result === 'failed' || result === 'unconfirmed'

// The start of a period in the browser's own time: today from local
// midnight, the others the same time of day some days earlier.
export function periodStart(period: PeriodFilter, now: Date): Date | null {
  if (period === 'all') return null
  if (period === 'today') return new Date(now.getFullYear(), now.getMonth(), now.getDate())
  const start = new Date(now)
  start.setDate(start.getDate() - (period === '7d' ? 7 : 30))
  return start
}

export interface LogFilters {
  result: ResultFilter
  period: PeriodFilter
  search: string
}

export function filterEntries(
  entries: readonly LogEntry[],
  filters: LogFilters,
  now: Date,
  texts: (entry: LogEntry) => string[],
): LogEntry[] {
  const start = periodStart(filters.period, now)
  const needle = filters.search.trim().toLowerCase()
  return entries.filter((e) => {
    if (filters.result !== 'all' && entryResult(e) !== filters.result) return false
    if (start) {
      const at = Date.parse(e.at)
      if (!Number.isFinite(at) || at < start.getTime()) return false
    }
    if (needle === '') return true
    return texts(e).some((s) => s.toLowerCase().includes(needle))
  })
}
