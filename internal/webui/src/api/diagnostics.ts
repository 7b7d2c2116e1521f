// The front-end failure report and the fault-number table of the help page.

import { array, integer, object, string } from './decode'
import { get, type ApiClient, type Options } from './resource'

// A report goes straight to the transport, without the session cookie: it
// must not fail, count as a write or end a session, and its answer is
// never read.
export function postFrontendReport(transport: typeof fetch, body: string, signal: AbortSignal): Promise<unknown> {
  return transport('/api/v1/diagnostics/frontend', {
    method: 'POST',
    credentials: 'omit',
    referrerPolicy: 'no-referrer',
    headers: { 'Content-Type': 'application/json', 'X-Kalvento-Diagnostic': '1' },
    body,
    signal,
  })
}

const helpCodes = object({ codes: array(object({ number: string, code: string, class: integer })) })
export type HelpCode = { number: string; code: string; class: number }

export async function listFaultNumbers(api: ApiClient, options?: Options): Promise<HelpCode[]> {
  return (await get(api, '/api/v1/help/error-codes', helpCodes, options)).codes
}
