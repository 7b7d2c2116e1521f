// A fake transport for the API client: answers by a handler, records calls.

export interface Call {
  path: string
  init: RequestInit
  body: unknown
  headers: Record<string, string>
}

export type Handler = (call: Call) => Response | Promise<Response>

export function json(status: number, value: unknown, headers: Record<string, string> = {}): Response {
  return new Response(value === undefined ? null : JSON.stringify(value), {
    status,
    headers: { 'Content-Type': 'application/json', ...headers },
  })
}

export function fakeFetch(handler: Handler) {
  const calls: Call[] = []
  const fn = (async (input: RequestInfo | URL, init: RequestInit = {}) => {
    const headers = { ...((init.headers as Record<string, string>) ?? {}) }
    let body: unknown = init.body
    if (typeof body === 'string') {
      try {
        body = JSON.parse(body)
      } catch {
        // keep the text
      }
    }
    const path = typeof input === 'string' ? input : input instanceof URL ? input.href : input.url
    const call = { path, init, body, headers }
    calls.push(call)
    if (init.signal?.aborted) throw new DOMException('aborted', 'AbortError')
    return await new Promise<Response>((resolve, reject) => {
      init.signal?.addEventListener('abort', () => reject(new DOMException('aborted', 'AbortError')))
      Promise.resolve(handler(call)).then(resolve, reject)
    })
  }) as typeof fetch
  return { fetch: fn, calls }
}

// A promise that never settles (a server that does not answer).
export const never = () => new Promise<Response>(() => undefined)
