import { describe, expect, it } from 'vitest'
import { createApiClient } from './client'
import {
  array, boolean, integer, literal, nullable, number, object, oneOf, openObject, optional, record, string, withDefault,
  ShapeError,
} from './decode'
import { checked, get, MalformedAnswer, withQuery } from './resource'
import { fakeFetch, json } from '../testing/fakeFetch'

describe('decoders', () => {
  const row = object({
    id: string,
    count: withDefault(integer, 0),
    note: optional(string),
    tags: withDefault(array(literal('a', 'b')), []),
    price: nullable(number),
  })

  it('keep what was named, drop the rest and fill defaults for absent or null members', () => {
    expect(row({ id: 'x', note: null, price: null, extra: true }, '')).toEqual({ id: 'x', count: 0, tags: [], price: null })
    expect(row({ id: 'x', count: 3, note: 'n', tags: ['b'], price: 1.5 }, '')).toEqual({ id: 'x', count: 3, note: 'n', tags: ['b'], price: 1.5 })
    expect(openObject({ id: string })({ id: 'x', more: [1] }, '')).toEqual({ id: 'x', more: [1] })
  })

  it('name the member that does not fit', () => {
    const cases: Array<[unknown, string]> = [
      [[], 'answer: expected an object'],
      [{ price: 1 }, 'id: expected a text'],
      [{ id: 'x', price: 1, count: 1.5 }, 'count: expected a whole number'],
      [{ id: 'x', price: 1, tags: ['a', 'c'] }, 'tags[1]: expected a | b'],
      [{ id: 'x', price: Number.NaN }, 'price: expected a number'],
      [{ id: 'x' }, 'price: expected a number'],
    ]
    for (const [value, message] of cases) expect(() => row(value, ''), message).toThrow(message)
    expect(() => row([], '')).toThrow(ShapeError)
    expect(() => record(boolean)({ a: true, b: 'no' }, 'documents')).toThrow('documents.b: expected true or false')
    expect(oneOf(string, integer)(7, '')).toBe(7)
    expect(() => oneOf(string, integer)(true, 'v')).toThrow('v: expected one of the known forms')
  })

  it('turn an answer that does not fit into internal.error with status 502, and send nothing twice', async () => {
    const server = fakeFetch(() => json(200, { id: 5 }))
    const api = createApiClient({ fetch: server.fetch })
    const failure = await get(api, '/api/v1/x', row).catch((err: unknown) => err)
    expect(failure).toBeInstanceOf(MalformedAnswer)
    expect(failure).toMatchObject({ status: 502, error: { code: 'internal.error' } })
    expect(server.calls).toHaveLength(1)
    expect(() => checked(row, undefined)).toThrow(MalformedAnswer)
  })

  it('build a query from the members given, in their order', () => {
    expect(withQuery('/api/v1/x', { a: 'one two', b: undefined, c: '', d: 0, e: false, f: ['x', 'y'] })).toBe(
      '/api/v1/x?a=one+two&d=0&e=false&f=x&f=y',
    )
    expect(withQuery('/api/v1/x', { b: null })).toBe('/api/v1/x')
  })
})
