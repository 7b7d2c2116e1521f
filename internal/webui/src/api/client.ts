// The one client through which the application calls the program's API.
// Views and composables hold an ApiClient and hand it to the resource
// clients of this folder; the transport inside it (paths, bodies, the answer
// before its decoder checked it) is reached only from here.

import { inject, type InjectionKey } from 'vue'
import { ShapeError, type Decoder } from './decode'
import { ApiFailure, faultFromAnswer, type Fault } from './fault'
import { noteFault } from './outage'

export interface CallOptions {
  method?: string
  body?: unknown
  background?: boolean
  signal?: AbortSignal
  timeoutMs?: number
  // A read answered again and again (the office inbox, an order's details):
  // the client keeps its last answer and asks the server only whether it
  // changed.
  revalidate?: boolean
}

export interface ClientHooks {
  fetch?: typeof fetch
  observeRequest?: (path: string, options: CallOptions) => (() => void) | void
  onCachePending?: () => void
  sessionActive?: () => boolean
  onSessionExpired?: (fault: Fault) => void
}

export interface DocumentAnswer {
  blob: Blob
  filename: string
}

// A JSON answer is handed on only as its decoder read it: the decoder is part
// of the call, so no answer leaves the transport unchecked.
export interface Transport {
  request<T>(path: string, decoder: Decoder<T>, options?: CallOptions): Promise<T>
  document(path: string, options?: CallOptions): Promise<DocumentAnswer>
  upload<T>(path: string, file: Blob, decoder: Decoder<T>, options?: CallOptions): Promise<T>
}

const TRANSPORT = Symbol('kalvento.transport')

// What a screen holds to reach the program: it offers no call of its own,
// only the resource clients can use it.
export class ApiClient {
  readonly [TRANSPORT]: Transport
  constructor(transport: Transport) {
    this[TRANSPORT] = transport
  }
}

export function transportOf(api: ApiClient): Transport {
  return api[TRANSPORT]
}

export const MALFORMED_STATUS = 502

// The failure of an answer that arrived but did not fit: a write it answers
// may have happened.
export class MalformedAnswer extends ApiFailure {
  constructor() {
    super(MALFORMED_STATUS, { code: 'internal.error' })
  }
}

export function checked<T>(decoder: Decoder<T>, value: unknown): T {
  try {
    return decoder(value, '')
  } catch (err) {
    if (err instanceof ShapeError) throw new MalformedAnswer()
    throw err
  }
}

export const API_PREFIX = '/api/v1/'
export const DEFAULT_TIMEOUT_MS = 130000

// Page-wide write tracking: foreground writes in flight and when the last
// one ended.
const writes = { inFlight: 0, lastEnded: Number.NEGATIVE_INFINITY }

export function recentMutation(windowMs = 0, now: number = Date.now()): boolean {
  return writes.inFlight > 0 || now - writes.lastEnded < windowMs
}

// For tests: forget the page's write history.
export function resetWriteTracking(): void {
  writes.inFlight = 0
  writes.lastEnded = Number.NEGATIVE_INFINITY
}

function isForegroundWrite(options: CallOptions): boolean {
  return (options.method ?? 'GET').toUpperCase() !== 'GET' && options.background !== true
}

type Reader<T> = (answer: Response) => Promise<T>

const NOT_MODIFIED = 304

function parseJSON(status: number, text: string): unknown {
  if (text === '') return undefined
  try {
    return JSON.parse(text)
  } catch {
    throw new ApiFailure(status, { code: `http.${status}` })
  }
}

async function readJSON(answer: Response): Promise<unknown> {
  if (answer.status === 204) return undefined
  // "Not modified" is an answer only to a client that holds the answer.
  if (answer.status === NOT_MODIFIED) throw new MalformedAnswer()
  return parseJSON(answer.status, await answer.text())
}

// How many revalidated answers a client keeps; the one used longest ago goes
// first.
export const KEPT_ANSWERS = 16

// The last answer of each revalidated path with its entity tag, held in
// memory only (the browser's cache never stores an API answer). The text is
// kept, not the value: every use parses and checks it afresh, so a screen
// that changes what it was handed never changes what comes next.
class KeptAnswers {
  private readonly answers = new Map<string, { tag: string; text: string }>()

  get(path: string): { tag: string; text: string } | undefined {
    const held = this.answers.get(path)
    if (held) {
      this.answers.delete(path)
      this.answers.set(path, held)
    }
    return held
  }

  keep(path: string, tag: string | null, text: string): void {
    this.answers.delete(path)
    if (tag === null || tag === '') return
    this.answers.set(path, { tag, text })
    if (this.answers.size > KEPT_ANSWERS) this.answers.delete(this.answers.keys().next().value as string)
  }
}

const FILENAME = /filename\s*=\s*"([^"]*)"|filename\s*=\s*([^;]+)/i

async function readDocument(answer: Response): Promise<DocumentAnswer> {
  if (answer.status === NOT_MODIFIED) throw new MalformedAnswer()
  const blob = await answer.blob()
  const match = FILENAME.exec(answer.headers.get('Content-Disposition') ?? '')
  const filename = (match ? (match[1] ?? match[2] ?? '') : '').trim()
  return { blob, filename }
}

export function createApiClient(hooks: ClientHooks = {}): ApiClient {
  const send = (...args: Parameters<typeof fetch>) => (hooks.fetch ?? globalThis.fetch)(...args)
  const kept = new KeptAnswers()

  async function call<T>(
    path: string,
    options: CallOptions,
    headers: Record<string, string>,
    body: BodyInit | undefined,
    read: Reader<T>,
  ): Promise<T> {
    if (!path.startsWith(API_PREFIX)) {
      throw new ApiFailure(0, { code: 'internal.unversioned_path', params: { path } })
    }
    if (options.background === true) headers['X-Kalvento-Background'] = '1'
    const own = new AbortController()
    const onCallerAbort = () => own.abort()
    if (options.signal) {
      if (options.signal.aborted) own.abort()
      else options.signal.addEventListener('abort', onCallerAbort, { once: true })
    }
    const write = isForegroundWrite(options)
    if (write) writes.inFlight++
    let observed: (() => void) | void = undefined
    let timer: ReturnType<typeof setTimeout> | undefined
    let timedOut = false
    try {
      observed = hooks.observeRequest?.(path, options)
      const work = (async () => {
        const answer = await send(path, {
          method: options.method ?? 'GET',
          headers,
          body,
          credentials: 'same-origin',
          signal: own.signal,
        })
        if (answer.ok || answer.status === NOT_MODIFIED) {
          const value = await read(answer)
          if (answer.headers.get('X-Kalvento-Cache-Pending') === '1') {
            try {
              hooks.onCachePending?.()
            } catch {
              // a failing listener must not fail the call
            }
          }
          return value
        }
        const fault = faultFromAnswer(answer.status, await answer.text(), answer.headers)
        noteFault(fault)
        if (own.signal.aborted) throw new ApiFailure(0, { code: 'network.unreachable' })
        const ended =
          (answer.status === 401 &&
            (fault.code === 'auth.session_idle_timeout' || fault.code === 'auth.session_invalidated')) ||
          (answer.headers.get('X-Kalvento-Session-Ended') === '1' && hooks.sessionActive?.() === true)
        if (ended) hooks.onSessionExpired?.(fault)
        throw new ApiFailure(answer.status, fault)
      })()
      const timeoutMs = options.timeoutMs ?? DEFAULT_TIMEOUT_MS
      if (timeoutMs > 0) {
        const expiry = new Promise<never>((_, reject) => {
          timer = setTimeout(() => {
            timedOut = true
            own.abort()
            reject(new ApiFailure(0, { code: 'internal.timeout' }))
          }, timeoutMs)
        })
        work.catch(() => undefined) // the race below reports it
        return await Promise.race([work, expiry])
      }
      return await work
    } catch (err) {
      if (timedOut) throw new ApiFailure(0, { code: 'internal.timeout' })
      if (err instanceof ApiFailure) throw err
      throw new ApiFailure(0, { code: 'network.unreachable' })
    } finally {
      try {
        observed?.()
      } catch {
        // an observer's failure does not change the call's outcome
      }
      if (timer !== undefined) clearTimeout(timer)
      options.signal?.removeEventListener('abort', onCallerAbort)
      if (write) {
        writes.inFlight--
        writes.lastEnded = Date.now()
      }
    }
  }

  function jsonBody(options: CallOptions, headers: Record<string, string>): BodyInit | undefined {
    if (options.body === undefined) return undefined
    headers['Content-Type'] = 'application/json'
    return JSON.stringify(options.body)
  }

  const transport: Transport = {
    // The decoder runs after the call has ended, so a decoder's own fault
    // is not taken for a failed connection.
    async request<T>(path: string, decoder: Decoder<T>, options: CallOptions = {}) {
      const headers: Record<string, string> = { Accept: 'application/json' }
      const body = jsonBody(options, headers)
      if (options.revalidate !== true || (options.method ?? 'GET').toUpperCase() !== 'GET') {
        return checked(decoder, await call(path, options, headers, body, readJSON))
      }
      const held = kept.get(path)
      if (held) headers['If-None-Match'] = held.tag
      const read = async (answer: Response): Promise<unknown> => {
        if (answer.status !== NOT_MODIFIED) {
          const text = await answer.text()
          kept.keep(path, answer.headers.get('ETag'), text)
          return parseJSON(answer.status, text)
        }
        if (!held) throw new MalformedAnswer()
        return parseJSON(answer.status, held.text)
      }
      return checked(decoder, await call(path, options, headers, body, read))
    },
    document(path: string, options: CallOptions = {}) {
      const headers: Record<string, string> = { Accept: '*/*' }
      const body = jsonBody(options, headers)
      return call(path, options, headers, body, readDocument)
    },
    async upload<T>(path: string, file: Blob, decoder: Decoder<T>, options: CallOptions = {}) {
      const type = file.type.trim()
      const headers: Record<string, string> = {
        Accept: 'application/json',
        'Content-Type': type === '' ? 'application/octet-stream' : type,
      }
      return checked(decoder, await call(path, { method: 'POST', ...options }, headers, file, readJSON))
    },
  }
  return new ApiClient(transport)
}

// A client for views that must not write: defaults merged under each call's
// options (a `background` or `signal` given here wins over the call's).
export function readOnlyApi(client: ApiClient, defaults: CallOptions = {}): ApiClient {
  const inner = transportOf(client)
  function merged(options: CallOptions = {}): CallOptions {
    const out: CallOptions = { ...defaults, ...options }
    if (defaults.background !== undefined) out.background = defaults.background
    if (defaults.signal !== undefined) out.signal = defaults.signal
    const method = (out.method ?? 'GET').toUpperCase()
    if (method !== 'GET' && method !== 'HEAD') {
      throw new Error('A read-only API client cannot perform mutations')
    }
    return out
  }
  // A refused write is the call's failure, as any other.
  return new ApiClient({
    request: async (path, decoder, options) => await inner.request(path, decoder, merged(options)),
    document: async (path, options) => await inner.document(path, merged(options)),
    upload: () => Promise.reject(new Error('A read-only API client cannot upload')),
  })
}

export const API_KEY: InjectionKey<ApiClient> = Symbol('kalvento.api')

export function useApiClient(): ApiClient {
  const client = inject(API_KEY, null)
  if (!client) throw new Error('useApiClient() needs the API client provided by the application frame')
  return client
}
