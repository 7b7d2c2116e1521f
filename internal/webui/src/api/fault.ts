// The fault value every failed call yields, and the error kind that carries it.

export interface Fault {
  code: string
  params?: Record<string, unknown>
  requestId?: string
  number?: string
}

export class ApiFailure extends Error {
  readonly status: number
  readonly error: Fault

  constructor(status: number, error: Fault) {
    super(error.code)
    this.name = 'ApiFailure'
    this.status = status
    this.error = error
  }
}

export function isApiFailure(value: unknown): value is ApiFailure {
  return value instanceof ApiFailure
}

// The fault of anything thrown: an API fault as it is, all else internal.
export function faultOf(err: unknown): Fault {
  return err instanceof ApiFailure ? err.error : { code: 'internal.error' }
}

export const CODE_PATTERN = /^[a-z][a-z0-9_]*(?:\.[a-z0-9_]+)+$/
const REQUEST_ID_PATTERN = /^[A-Za-z0-9._-]{1,64}$/
const NUMBER_PATTERN = /^KV-[0-9]{4}$/

function isObject(value: unknown): value is Record<string, unknown> {
  return typeof value === 'object' && value !== null && !Array.isArray(value)
}

// Reads the fault of a failed answer: the envelope when it is valid, else
// "http." and the status; a valid X-Request-Id header is taken either way.
export function faultFromAnswer(status: number, bodyText: string, headers: Headers): Fault {
  let body: unknown
  try {
    body = JSON.parse(bodyText)
  } catch {
    body = undefined
  }
  const envelope = isObject(body) && isObject(body.error) ? body.error : undefined
  const code =
    envelope && typeof envelope.code === 'string' && CODE_PATTERN.test(envelope.code)
      ? envelope.code
      : undefined
  const params: Record<string, unknown> =
    code && envelope && isObject(envelope.params) ? { ...envelope.params } : {}
  const retryAfter = headers.get('Retry-After')
  if (code && retryAfter !== null && /^[0-9]+$/.test(retryAfter) && !('retryAfterSeconds' in params)) {
    const seconds = Number(retryAfter)
    if (Number.isSafeInteger(seconds)) params.retryAfterSeconds = seconds
  }
  const fault: Fault = { code: code ?? `http.${status}` }
  if (Object.keys(params).length > 0) fault.params = params
  const headerId = headers.get('X-Request-Id')
  if (code && typeof envelope?.requestId === 'string' && REQUEST_ID_PATTERN.test(envelope.requestId)) {
    fault.requestId = envelope.requestId
  } else if (headerId !== null && REQUEST_ID_PATTERN.test(headerId)) {
    fault.requestId = headerId
  }
  if (code && typeof envelope?.number === 'string' && NUMBER_PATTERN.test(envelope.number)) {
    fault.number = envelope.number
  }
  return fault
}

// The fault an answer names in its `error` member (a fault, or its code);
// the fallback when it names none.
export function faultNamed(error: unknown, fallback: Fault = { code: 'resource.conflict' }): Fault {
  if (isObject(error) && typeof error.code === 'string' && CODE_PATTERN.test(error.code)) return error as unknown as Fault
  if (typeof error === 'string' && CODE_PATTERN.test(error)) return { code: error }
  return fallback
}

// A call the server answered 401: the session it relied on has ended.
export function isUnauthorized(err: unknown): boolean {
  return err instanceof ApiFailure && err.status === 401
}
