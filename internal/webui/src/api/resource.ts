// What every resource client shares: a call whose answer is checked
// against its decoder, and the query text of a path. An answer that does not
// fit is the fault internal.error (status 502) and never reaches a view.

import { transportOf, type ApiClient, type CallOptions, type DocumentAnswer } from './client'
import type { Decoder } from './decode'

export type { ApiClient, DocumentAnswer } from './client'
export { checked, MalformedAnswer, MALFORMED_STATUS } from './client'

// How a resource call runs; the method and body are the client's business.
export type Options = Pick<CallOptions, 'background' | 'signal' | 'timeoutMs'>

export function get<T>(api: ApiClient, path: string, decoder: Decoder<T>, options: Options = {}): Promise<T> {
  return transportOf(api).request(path, decoder, options)
}

// A read the client answers from its kept copy when the server tells it the
// answer has not changed; the copy is checked by the decoder as a fresh one.
export function getKept<T>(api: ApiClient, path: string, decoder: Decoder<T>, options: Options = {}): Promise<T> {
  return transportOf(api).request(path, decoder, { ...options, revalidate: true })
}

export function send<T>(
  api: ApiClient,
  method: 'POST' | 'PUT' | 'PATCH' | 'DELETE',
  path: string,
  body: unknown,
  decoder: Decoder<T>,
  options: Options = {},
): Promise<T> {
  return transportOf(api).request(path, decoder, { ...options, method, body })
}

export function download(
  api: ApiClient,
  path: string,
  options: Options & { method?: 'GET' | 'POST'; body?: unknown } = {},
): Promise<DocumentAnswer> {
  return transportOf(api).document(path, options)
}

export function upload<T>(
  api: ApiClient,
  path: string,
  file: Blob,
  decoder: Decoder<T>,
  options: Options & { method?: 'POST' | 'PUT' } = {},
): Promise<T> {
  return transportOf(api).upload(path, file, decoder, options)
}

type QueryValue = string | number | boolean | null | undefined
const isList = (value: QueryValue | readonly string[]): value is readonly string[] => Array.isArray(value)
// A path with its query: members that are undefined, null or empty are left
// out, lists repeat their name.
export function withQuery(path: string, params: Record<string, QueryValue | readonly string[]>): string {
  const query = new URLSearchParams()
  for (const [name, value] of Object.entries(params)) {
    if (isList(value)) for (const v of value) query.append(name, v)
    else if (value !== undefined && value !== null && value !== '') query.set(name, String(value))
  }
  const text = query.toString()
  return text === '' ? path : `${path}?${text}`
}

export const segment = encodeURIComponent
