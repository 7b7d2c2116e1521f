// Small decoders that check an answer's shape where it enters the
// application. A decoder returns the value typed, or throws ShapeError naming
// the member that did not fit; members a decoder does not name are dropped,
// so a view sees only what was checked.

export class ShapeError extends Error {
  constructor(
    readonly at: string,
    expected: string,
  ) {
    super(`${at || 'answer'}: expected ${expected}`)
    this.name = 'ShapeError'
  }
}

export type Decoder<T> = (value: unknown, at?: string) => T

// A member that may be absent (or null): the object decoder leaves its key
// optional in the type.
export interface OptionalDecoder<T> extends Decoder<T | undefined> {
  readonly optional: true
}

export type Decoded<D> = D extends Decoder<infer T> ? T : never

type Shape = Record<string, Decoder<unknown>>
type OptionalKeys<S extends Shape> = { [K in keyof S]: S[K] extends OptionalDecoder<unknown> ? K : never }[keyof S]
type Flat<T> = { [K in keyof T]: T[K] }
export type ObjectOf<S extends Shape> = Flat<
  { -readonly [K in Exclude<keyof S, OptionalKeys<S>>]: Decoded<S[K]> } & {
    -readonly [K in OptionalKeys<S>]?: Exclude<Decoded<S[K]>, undefined>
  }
>

const fail = (at: string, expected: string): never => {
  throw new ShapeError(at, expected)
}

export const isPlainObject = (v: unknown): v is Record<string, unknown> =>
  typeof v === 'object' && v !== null && !Array.isArray(v)

export const string: Decoder<string> = (v, at = '') => (typeof v === 'string' ? v : fail(at, 'a text'))
export const boolean: Decoder<boolean> = (v, at = '') => (typeof v === 'boolean' ? v : fail(at, 'true or false'))
export const number: Decoder<number> = (v, at = '') =>
  typeof v === 'number' && Number.isFinite(v) ? v : fail(at, 'a number')
export const integer: Decoder<number> = (v, at = '') => (Number.isSafeInteger(v) ? (v as number) : fail(at, 'a whole number'))
// Anything at all, for members passed on unread (a fault, a document).
export const unknown: Decoder<unknown> = (v) => v

export function literal<const T extends readonly string[]>(...values: T): Decoder<T[number]> {
  return (v, at = '') => (values.includes(v as string) ? (v as T[number]) : fail(at, values.join(' | ')))
}

export function optional<T>(decoder: Decoder<T>): OptionalDecoder<T> {
  const d = (v: unknown, at = '') => (v === undefined || v === null ? undefined : decoder(v, at))
  return Object.assign(d, { optional: true as const })
}

// Absent or null reads as the fallback; a present value must fit.
export function withDefault<T>(decoder: Decoder<T>, fallback: T): Decoder<T> {
  return (v, at = '') => (v === undefined || v === null ? fallback : decoder(v, at))
}

export function nullable<T>(decoder: Decoder<T>): Decoder<T | null> {
  return (v, at = '') => (v === null ? null : decoder(v, at))
}

export function array<T>(item: Decoder<T>): Decoder<T[]> {
  return (v, at = '') => (Array.isArray(v) ? v.map((x, i) => item(x, `${at}[${i}]`)) : fail(at, 'a list'))
}

export function record<T>(value: Decoder<T>): Decoder<Record<string, T>> {
  return (v, at = '') => {
    if (!isPlainObject(v)) return fail(at, 'an object')
    const out: Record<string, T> = {}
    for (const [k, x] of Object.entries(v)) out[k] = value(x, `${at}.${k}`)
    return out
  }
}

export function object<S extends Shape>(shape: S): Decoder<ObjectOf<S>> {
  const entries = Object.entries(shape)
  return (v, at = '') => {
    if (!isPlainObject(v)) return fail(at, 'an object')
    const out: Record<string, unknown> = {}
    for (const [k, d] of entries) {
      const x = d(v[k], at === '' ? k : `${at}.${k}`)
      if (x !== undefined) out[k] = x
    }
    return out as ObjectOf<S>
  }
}

// The first decoder that fits.
export function oneOf<T extends unknown[]>(...decoders: { [K in keyof T]: Decoder<T[K]> }): Decoder<T[number]> {
  return (v, at = '') => {
    for (const d of decoders) {
      try {
        return d(v, at)
      } catch (err) {
        if (!(err instanceof ShapeError)) throw err
      }
    }
    return fail(at, 'one of the known forms')
  }
}

export function map<A, B>(decoder: Decoder<A>, f: (value: A) => B): Decoder<B> {
  return (v, at = '') => f(decoder(v, at))
}

// An answer with no body (204 or empty).
export const nothing: Decoder<undefined> = (v, at = '') => (v === undefined ? undefined : fail(at, 'no body'))
// A JSON object whose members the caller does not read.
export const anyObject: Decoder<Record<string, unknown>> = (v, at = '') => (isPlainObject(v) ? v : fail(at, 'an object'))
// A write's answer the caller does not read: nothing, or an object.
export const acknowledgement: Decoder<void> = (v, at = '') => {
  if (v !== undefined && !isPlainObject(v)) fail(at, 'no body or an object')
}

// Members the server relays from a partner as it got them: a text when it
// is one, else the empty text. Only for relayed data whose form the
// program does not own.
export const relayedText: Decoder<string> = (v) => (typeof v === 'string' ? v : '')

// An object whose named members are checked and whose other members are
// kept as they came, for documents a later view reads further.
export function openObject<S extends Shape>(shape: S): Decoder<ObjectOf<S> & Record<string, unknown>> {
  const named = object(shape)
  return (v, at = '') => ({ ...(v as Record<string, unknown>), ...named(v, at) })
}

// A value that fits the decoder and also passes the check.
export function refine<T>(decoder: Decoder<T>, check: (value: T) => boolean, expected: string): Decoder<T> {
  return (v, at = '') => {
    const value = decoder(v, at)
    return check(value) ? value : fail(at, expected)
  }
}

// A text that is not blank and holds at most `max` characters.
export const boundedText = (max: number): Decoder<string> =>
  refine(string, (s) => s.trim() !== '' && [...s].length <= max, `a text of 1 to ${max} characters`)

// A text that parses as an instant.
export const instantText: Decoder<string> = refine(string, (s) => Number.isFinite(Date.parse(s)), 'a time')

// A whole number of zero or more.
export const count: Decoder<number> = refine(integer, (n) => n >= 0, 'a whole number of zero or more')

// An object with exactly the named members: any other member is refused.
export function exactObject<S extends Record<string, Decoder<unknown>>>(shape: S): Decoder<ObjectOf<S>> {
  const named = object(shape)
  return (v, at = '') => {
    if (isPlainObject(v)) {
      const extra = Object.keys(v).find((k) => !(k in shape))
      if (extra !== undefined) fail(at === '' ? extra : `${at}.${extra}`, 'no such member')
    }
    return named(v, at)
  }
}

// A list whose entries have distinct keys and which holds at most `max`.
export function uniqueList<T>(item: Decoder<T>, key: (value: T) => string, max: number): Decoder<T[]> {
  const list = array(item)
  return (v, at = '') => {
    const values = list(v, at)
    if (values.length > max) fail(at, `at most ${max} entries`)
    if (new Set(values.map(key)).size !== values.length) fail(at, 'distinct entries')
    return values
  }
}

// Exactly this value (a boolean or number the answer must carry).
export function constant<const T extends boolean | number | string>(value: T): Decoder<T> {
  return (v, at = '') => (v === value ? value : fail(at, JSON.stringify(value)))
}
