// The failure report: its categories, the chain of causes, and the reporter
// that deduplicates and sends reports to the program.

import { pageFetch, postFrontendReport, type ReportTransport } from '../api/diagnostics'
import { framesOf, scrubText, type Frame } from './scrub'

export const FRAMEWORK_SOURCE = 'vue'
export type Source = typeof FRAMEWORK_SOURCE | 'error' | 'unhandledrejection'
const SOURCES: readonly string[] = [FRAMEWORK_SOURCE, 'error', 'unhandledrejection']
const CATEGORIES = [
  'TypeError', 'RangeError', 'ReferenceError', 'SyntaxError', 'URIError', 'EvalError',
  'AggregateError', 'Error', 'Unknown',
] as const
export type Category = (typeof CATEGORIES)[number]

export interface ReportException {
  type: string
  value: string
  frames: Frame[]
}
export interface Details {
  message: string
  exceptions: ReportException[]
}
export type Reporter = (source: Source, category: Category, details?: Details) => void

const MAX_CHAIN = 8

export function categoryOf(failure: unknown): Category {
  if (!(failure instanceof Error)) return 'Unknown'
  for (const name of CATEGORIES) {
    if (name !== 'Error' && name !== 'Unknown' && failure.name === name) return name
  }
  const ctor = (failure as { constructor?: { name?: unknown } }).constructor?.name
  if (typeof ctor === 'string' && (CATEGORIES as readonly string[]).includes(ctor)) {
    return ctor as Category
  }
  return 'Error'
}

function messageOf(value: unknown): string | undefined {
  if (typeof value === 'object' && value !== null && typeof (value as Error).message === 'string') {
    return (value as Error).message
  }
  return undefined
}

// The failure and its causes (at most 8, no cycles), deepest cause first;
// the chain stops at an element without a text message.
export function detailsOf(failure: unknown, category: Category): Details | undefined {
  const chain: ReportException[] = []
  const seen = new Set<unknown>()
  let current: unknown = failure
  while (chain.length < MAX_CHAIN && current !== undefined && current !== null && !seen.has(current)) {
    const message = messageOf(current)
    if (message === undefined) break
    seen.add(current)
    chain.push({
      type: chain.length === 0 ? category : 'Error',
      value: scrubText(message),
      frames: framesOf((current as Error).stack),
    })
    current = (current as { cause?: unknown }).cause
  }
  if (chain.length === 0) return undefined
  return { message: chain[0].value, exceptions: chain.reverse() }
}

const WINDOW_MS = 60000
const MEMORY = 256
const MAX_EXCEPTIONS = 8
const MAX_REPORT_FRAMES = 50

function clampNumber(value: unknown): number {
  const n = Math.trunc(Number(value))
  if (!Number.isFinite(n) || n < 0) return 0
  return Math.min(n, 1000000000)
}

function cleanDetails(details: Details): Details {
  return {
    message: String(details.message ?? ''),
    exceptions: details.exceptions.slice(-MAX_EXCEPTIONS).map((e) => ({
      type: String(e.type),
      value: String(e.value),
      frames: e.frames.slice(-MAX_REPORT_FRAMES).map((f) => ({
        function: String(f.function),
        filename: String(f.filename),
        lineno: clampNumber(f.lineno),
        colno: clampNumber(f.colno),
      })),
    })),
  }
}

export function frontendReporter(transport: ReportTransport = pageFetch, now: () => number = Date.now): Reporter {
  const sent = new Map<string, number>() // body -> time sent, oldest first
  return (source, category, details) => {
    try {
      if (!SOURCES.includes(source) || !(CATEGORIES as readonly string[]).includes(category)) return
      const report: Record<string, unknown> = { source, category }
      if (details) report.details = cleanDetails(details)
      const body = JSON.stringify(report)
      const at = now()
      const last = sent.get(body)
      if (last !== undefined && at - last < WINDOW_MS) return
      sent.delete(body)
      if (sent.size >= MEMORY) {
        for (const [b, t] of sent) if (at - t >= WINDOW_MS) sent.delete(b)
        if (sent.size >= MEMORY) sent.delete(sent.keys().next().value!)
      }
      sent.set(body, at)
      const controller = new AbortController()
      const timer = setTimeout(() => controller.abort(), 5000)
      Promise.resolve(
        postFrontendReport(transport, body, controller.signal),
      )
        .catch(() => undefined)
        .finally(() => clearTimeout(timer))
    } catch {
      // a report that cannot be sent is dropped
    }
  }
}
