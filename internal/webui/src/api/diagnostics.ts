// The front-end failure report.

// A report goes straight to the transport, without the session cookie: it
// must not fail, count as a write or end a session, and its answer is
// never read.
export type ReportTransport = typeof fetch

// The page's own fetch, looked up at each report.
export const pageFetch: ReportTransport = (...args) => globalThis.fetch(...args)

export function postFrontendReport(transport: ReportTransport, body: string, signal: AbortSignal): Promise<unknown> {
  return transport('/api/v1/diagnostics/frontend', {
    method: 'POST',
    credentials: 'omit',
    referrerPolicy: 'no-referrer',
    headers: { 'Content-Type': 'application/json', 'X-Kalvento-Diagnostic': '1' },
    body,
    signal,
  })
}
