import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { createApiClient, KEPT_ANSWERS, MALFORMED_STATUS, readOnlyApi, recentMutation, resetWriteTracking, transportOf, type ClientHooks } from './client'
import { ShapeError, unknown } from './decode'
import { ApiFailure } from './fault'
import { fakeFetch, json, never } from '../testing/fakeFetch'

async function failureOf(p: Promise<unknown>): Promise<ApiFailure> {
  try {
    await p
  } catch (err) {
    expect(err).toBeInstanceOf(ApiFailure)
    return err as ApiFailure
  }
  throw new Error('the call did not fail')
}

// The transport of a fresh client: the calls of these tests take any answer.
const transport = (hooks: ClientHooks) => transportOf(createApiClient(hooks))

beforeEach(() => resetWriteTracking())
afterEach(() => vi.useRealTimers())

describe('createApiClient', () => {
  it('refuses paths outside the versioned API without sending', async () => {
    const t = fakeFetch(() => json(200, {}))
    const f = await failureOf(transport({ fetch: t.fetch }).request('/api/orders', unknown))
    expect(f.status).toBe(0)
    expect(f.error).toEqual({ code: 'internal.unversioned_path', params: { path: '/api/orders' } })
    expect(f.message).toBe('internal.unversioned_path')
    expect(t.calls).toHaveLength(0)
  })

  it('sends the headers of the call kind', async () => {
    const t = fakeFetch(() => new Response(null, { status: 204 }))
    const client = transport({ fetch: t.fetch })
    await expect(client.request('/api/v1/x', unknown, { method: 'POST', body: { a: 1 }, background: true })).resolves.toBeUndefined()
    expect(t.calls[0].headers).toEqual({
      Accept: 'application/json',
      'Content-Type': 'application/json',
      'X-Kalvento-Background': '1',
    })
    expect(t.calls[0].init.credentials).toBe('same-origin')
    expect(t.calls[0].body).toEqual({ a: 1 })
    await client.upload('/api/v1/avatar', new Blob(['x'], { type: ' image/png ' }), unknown)
    expect(t.calls[1].headers['Content-Type']).toBe('image/png')
    await client.upload('/api/v1/avatar', new Blob(['x']), unknown)
    expect(t.calls[2].headers['Content-Type']).toBe('application/octet-stream')
  })

  it('reads the fault envelope', async () => {
    const envelope = (code: unknown) => ({
      error: { code, params: { limit: 3 }, requestId: 'req-1', number: 'KV-9001' },
    })
    const cases: Array<{ name: string; answer: () => Response; status: number; fault: object }> = [
      {
        name: 'valid envelope',
        answer: () => json(409, envelope('order.ambiguous')),
        status: 409,
        fault: { code: 'order.ambiguous', params: { limit: 3 }, requestId: 'req-1', number: 'KV-9001' },
      },
      {
        name: 'body not JSON',
        answer: () => new Response('<html>', { status: 500 }),
        status: 500,
        fault: { code: 'http.500' },
      },
      {
        name: 'code with capitals: params and id ignored, header id taken',
        answer: () => json(500, envelope('Order.Bad'), { 'X-Request-Id': 'hdr-2' }),
        status: 500,
        fault: { code: 'http.500', requestId: 'hdr-2' },
      },
      {
        name: 'code with a blank',
        answer: () => json(500, envelope('order. bad')),
        status: 500,
        fault: { code: 'http.500' },
      },
      {
        name: 'error member is a list',
        answer: () => json(400, { error: [] }),
        status: 400,
        fault: { code: 'http.400' },
      },
      {
        name: 'invalid number and request id dropped',
        answer: () => json(404, { error: { code: 'resource.not_found', requestId: 'a b', number: 'KV-12' } }),
        status: 404,
        fault: { code: 'resource.not_found' },
      },
      {
        name: 'Retry-After 30',
        answer: () => json(429, { error: { code: 'auth.rate_limited' } }, { 'Retry-After': '30' }),
        status: 429,
        fault: { code: 'auth.rate_limited', params: { retryAfterSeconds: 30 } },
      },
      {
        name: 'Retry-After 30.5',
        answer: () => json(429, { error: { code: 'auth.rate_limited' } }, { 'Retry-After': '30.5' }),
        status: 429,
        fault: { code: 'auth.rate_limited' },
      },
      {
        name: 'Retry-After -1',
        answer: () => json(429, { error: { code: 'auth.rate_limited' } }, { 'Retry-After': '-1' }),
        status: 429,
        fault: { code: 'auth.rate_limited' },
      },
      {
        name: 'Retry-After with an invalid code',
        answer: () => json(429, { error: { code: 'X' } }, { 'Retry-After': '30' }),
        status: 429,
        fault: { code: 'http.429' },
      },
    ]
    for (const c of cases) {
      const t = fakeFetch(c.answer)
      const f = await failureOf(transport({ fetch: t.fetch }).request('/api/v1/x', unknown))
      expect(f.status, c.name).toBe(c.status)
      expect(f.error, c.name).toEqual(c.fault)
    }
  })

  it('fails a success whose body is not JSON with http and the status', async () => {
    const t = fakeFetch(() => new Response('ok', { status: 200 }))
    const f = await failureOf(transport({ fetch: t.fetch }).request('/api/v1/x', unknown))
    expect([f.status, f.error.code]).toEqual([200, 'http.200'])
  })

  it('tells the frame when the server ended the session', async () => {
    const cases = [
      { status: 401, code: 'auth.session_idle_timeout', ended: '', active: false, expired: true },
      { status: 401, code: 'auth.session_invalidated', ended: '', active: true, expired: true },
      { status: 401, code: 'auth.required', ended: '', active: true, expired: false },
      { status: 403, code: 'authz.forbidden', ended: '1', active: true, expired: true },
      { status: 403, code: 'authz.forbidden', ended: '1', active: false, expired: false },
    ]
    for (const c of cases) {
      const onSessionExpired = vi.fn()
      const headers: Record<string, string> = c.ended ? { 'X-Kalvento-Session-Ended': c.ended } : {}
      const t = fakeFetch(() => json(c.status, { error: { code: c.code } }, headers))
      const client = transport({ fetch: t.fetch, sessionActive: () => c.active, onSessionExpired })
      await failureOf(client.request('/api/v1/x', unknown))
      expect(onSessionExpired.mock.calls.length, JSON.stringify(c)).toBe(c.expired ? 1 : 0)
    }
  })

  it('times out, and stays timed out whatever surfaces afterwards', async () => {
    vi.useFakeTimers()
    const t = fakeFetch(never)
    const call = failureOf(transport({ fetch: t.fetch }).request('/api/v1/slow', unknown, { timeoutMs: 1000 }))
    await vi.advanceTimersByTimeAsync(1000)
    const f = await call
    expect([f.status, f.error.code]).toEqual([0, 'internal.timeout'])
    expect(t.calls[0].init.signal!.aborted).toBe(true)
  })

  it('reports network failures and cancellation as network.unreachable', async () => {
    const broken = fakeFetch(() => Promise.reject(new TypeError('Failed to fetch')))
    expect((await failureOf(transport({ fetch: broken.fetch }).request('/api/v1/x', unknown))).error.code).toBe(
      'network.unreachable',
    )
    const caller = new AbortController()
    caller.abort()
    const t = fakeFetch(() => json(200, {}))
    const f = await failureOf(transport({ fetch: t.fetch }).request('/api/v1/x', unknown, { signal: caller.signal }))
    expect([f.status, f.error.code]).toEqual([0, 'network.unreachable'])
  })

  it('counts foreground writes for recent-mutation checks', async () => {
    let answer: (r: Response) => void = () => undefined
    const t = fakeFetch(() => new Promise<Response>((resolve) => (answer = resolve)))
    const client = transport({ fetch: t.fetch })
    expect(recentMutation(5000)).toBe(false)
    const bg = client.request('/api/v1/x', unknown, { method: 'POST', background: true })
    expect(recentMutation(0)).toBe(false)
    answer(json(200, {}))
    await bg
    const write = client.request('/api/v1/x', unknown, { method: 'patch' })
    expect(recentMutation(0)).toBe(true)
    answer(json(200, {}))
    await write
    expect(recentMutation(0)).toBe(false)
    expect(recentMutation(5000)).toBe(true)
  })

  it('reads downloads with their file name', async () => {
    const t = fakeFetch(
      () => new Response('PDF', { status: 200, headers: { 'Content-Disposition': 'attachment; FILENAME = "a b.pdf"' } }),
    )
    const d = await transport({ fetch: t.fetch }).document('/api/v1/doc')
    expect(d.filename).toBe('a b.pdf')
    expect(await d.blob.text()).toBe('PDF')
    expect(t.calls[0].headers.Accept).toBe('*/*')
  })

  it('calls onCachePending and survives its failure', async () => {
    const t = fakeFetch(() => json(200, { ok: true }, { 'X-Kalvento-Cache-Pending': '1' }))
    const onCachePending = vi.fn(() => {
      throw new Error('listener broke')
    })
    await expect(transport({ fetch: t.fetch, onCachePending }).request('/api/v1/x', unknown)).resolves.toEqual({ ok: true })
    expect(onCachePending).toHaveBeenCalledOnce()
  })
})

describe('revalidated reads', () => {
  const notModified = () => new Response(null, { status: 304, headers: { ETag: '"t1"' } })
  const list = (value: unknown): string[] => {
    if (!Array.isArray(value) || !value.every((v) => typeof v === 'string')) throw new ShapeError('list', '')
    return value
  }

  it('sends the kept tag and hands back the kept answer, checked again, on 304', async () => {
    const answers: Array<() => Response> = [
      () => json(200, ['a'], { ETag: '"t1"' }),
      notModified,
      () => json(200, ['b'], { ETag: '"t2"' }),
      () => json(200, ['c']),
      () => json(200, ['d'], { ETag: '"t4"' }),
    ]
    const t = fakeFetch(() => answers[t.calls.length - 1]())
    const client = transport({ fetch: t.fetch })
    const read = () => client.request('/api/v1/orders', list, { revalidate: true })
    const first = await read()
    expect(first).toEqual(['a'])
    expect(t.calls[0].headers['If-None-Match']).toBeUndefined()
    first.push('changed by a screen')
    expect(await read()).toEqual(['a'])
    expect(t.calls[1].headers['If-None-Match']).toBe('"t1"')
    expect(await read()).toEqual(['b'])
    expect(t.calls[2].headers['If-None-Match']).toBe('"t1"')
    // An answer without a tag is not kept, so nothing is asked for next.
    expect(await read()).toEqual(['c'])
    expect(t.calls[3].headers['If-None-Match']).toBe('"t2"')
    expect(await read()).toEqual(['d'])
    expect(t.calls[4].headers['If-None-Match']).toBeUndefined()
    // A read that does not revalidate sends no tag.
    await client.request('/api/v1/orders', unknown).catch(() => undefined)
    expect(t.calls[5].headers['If-None-Match']).toBeUndefined()
  })

  it('fails a 304 it holds no answer for, and a kept answer that no longer fits', async () => {
    const t = fakeFetch(notModified)
    const client = transport({ fetch: t.fetch })
    for (const options of [{ revalidate: true }, {}]) {
      const f = await failureOf(client.request('/api/v1/orders', list, options))
      expect(f.status).toBe(MALFORMED_STATUS)
      expect(f.error.code).toBe('internal.error')
    }
    expect((await failureOf(client.document('/api/v1/orders/invoice'))).status).toBe(MALFORMED_STATUS)
    let answer: () => Response = () => json(200, { not: 'a list' }, { ETag: '"t1"' })
    const u = fakeFetch(() => answer())
    const other = transport({ fetch: u.fetch })
    expect((await failureOf(other.request('/api/v1/x', list, { revalidate: true }))).status).toBe(MALFORMED_STATUS)
    answer = notModified
    expect((await failureOf(other.request('/api/v1/x', list, { revalidate: true }))).status).toBe(MALFORMED_STATUS)
  })

  it('keeps a bounded number of answers, dropping the one used longest ago', async () => {
    const t = fakeFetch((call) => (call.headers['If-None-Match'] ? notModified() : json(200, [call.path], { ETag: '"t1"' })))
    const client = transport({ fetch: t.fetch })
    const read = (i: number) => client.request(`/api/v1/x?i=${i}`, list, { revalidate: true })
    for (let i = 0; i <= KEPT_ANSWERS; i++) await read(i)
    await read(KEPT_ANSWERS)
    expect(t.calls.at(-1)?.headers['If-None-Match']).toBe('"t1"')
    await read(0)
    expect(t.calls.at(-1)?.headers['If-None-Match']).toBeUndefined()
  })
})

describe('readOnlyApi', () => {
  it('refuses writes and uploads and merges its defaults', async () => {
    const t = fakeFetch(() => json(200, {}))
    const signal = new AbortController().signal
    const ro = transportOf(readOnlyApi(createApiClient({ fetch: t.fetch }), { background: true, signal, timeoutMs: 5 }))
    await expect(ro.request('/api/v1/x', unknown, { method: 'POST' })).rejects.toThrow(
      'A read-only API client cannot perform mutations',
    )
    await expect(ro.upload('/api/v1/x', new Blob([]), unknown)).rejects.toThrow('A read-only API client cannot upload')
    await ro.request('/api/v1/x', unknown, { background: false, timeoutMs: 0 })
    expect(t.calls).toHaveLength(1)
    expect(t.calls[0].headers['X-Kalvento-Background']).toBe('1')
  })
})
