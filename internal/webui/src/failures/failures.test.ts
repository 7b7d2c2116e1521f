import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { createApp, defineComponent, h, nextTick } from 'vue'
import { setToastSink } from '../api/notices'
import { installFailureHandling } from './capture'
import { categoryOf, detailsOf, frontendReporter, type Reporter } from './report'
import { cleanFilename, framesOf, scrubText } from './scrub'

describe('scrubText', () => {
  it('removes addresses, credentials, sensitive values and home folders', () => {
    const cases: Array<[string, string]> = [
      ['failed for password=hunter2 now', 'failed for [redacted] now'],
      ['Patient: Erika', '[redacted]'],
      ['api_key = "a b c"', '[redacted]'],
      ['mail to eva.muster@example.org failed', 'mail to [email] failed'],
      ['GET https://shop.example/x?token=1 failed', 'GET [url] failed'],
      ['postgresql://u:p@db/kv', '[url]'],
      ['Authorization header Bearer abc.def-ghi', 'Authorization header [credential]'],
      ['at /home/eva/app.js and C:\\Users\\Eva\\x', 'at [home]/app.js and [home]\\x'],
      ['nothing secret here', 'nothing secret here'],
    ]
    for (const [input, output] of cases) expect(scrubText(input), input).toBe(output)
    expect(scrubText('x'.repeat(20000))).toHaveLength(2048)
  })

  it('reads the three stack forms, oldest call first, with short file names', () => {
    const stack = [
      'TypeError: boom',
      '    at inner (https://host/assets/index-Ab12Cd34.js?v=1:10:5)',
      '    at https://host/src/views/x.vue:3:7',
      'outer@webkit-masked-url://hidden/lib/thing.js:7:9',
      'not a frame',
    ].join('\n')
    expect(framesOf(stack)).toEqual([
      { function: 'outer', filename: 'thing.js', lineno: 7, colno: 9 },
      { function: '', filename: 'src/views/x.vue', lineno: 3, colno: 7 },
      { function: 'inner', filename: 'assets/index-Ab12Cd34.js', lineno: 10, colno: 5 },
    ])
    expect(cleanFilename('C:\\app\\src\\main.ts#x')).toBe('src/main.ts')
    const many = Array.from({ length: 120 }, (_, i) => `    at f${i} (a.js:${i + 1}:1)`).join('\n')
    expect(framesOf(many)).toHaveLength(50)
  })
})

describe('detailsOf', () => {
  it('reports at most eight of a chain of nine causes, deepest first', () => {
    let failure: Error = new Error('cause 9')
    for (let i = 8; i >= 1; i--) failure = new Error(`cause ${i}`, { cause: failure })
    const typed = new TypeError('top', { cause: failure })
    const details = detailsOf(typed, categoryOf(typed))!
    expect(details.message).toBe('top')
    expect(details.exceptions).toHaveLength(8)
    expect(details.exceptions.map((e) => e.value)).toEqual([
      'cause 7', 'cause 6', 'cause 5', 'cause 4', 'cause 3', 'cause 2', 'cause 1', 'top',
    ])
    expect(details.exceptions.at(-1)!.type).toBe('TypeError')
    expect(details.exceptions[0].type).toBe('Error')
  })

  it('stops at cycles and at causes without a message', () => {
    const a = new Error('a')
    const b = new Error('b', { cause: a })
    ;(a as { cause?: unknown }).cause = b
    expect(detailsOf(b, 'Error')!.exceptions.map((e) => e.value)).toEqual(['a', 'b'])
    expect(detailsOf(new Error('x', { cause: 'text' }), 'Error')!.exceptions).toHaveLength(1)
    expect(detailsOf('plain text', 'Unknown')).toBeUndefined()
    expect(categoryOf(new RangeError('r'))).toBe('RangeError')
    expect(categoryOf({})).toBe('Unknown')
  })
})

describe('frontendReporter', () => {
  it('sends each body once a minute and remembers at most 256', () => {
    let now = 0
    const transport = vi.fn(() => Promise.resolve(new Response(null, { status: 204 })))
    const report = frontendReporter(transport, () => now)
    const details = { message: 'x', exceptions: [{ type: 'Error', value: 'x', frames: [] }] }
    report('vue', 'Error', details)
    report('vue', 'Error', details)
    expect(transport).toHaveBeenCalledTimes(1)
    now = 60000
    report('vue', 'Error', details)
    expect(transport).toHaveBeenCalledTimes(2)
    const [path, init] = transport.mock.calls[0] as unknown as [string, RequestInit]
    expect(path).toBe('/api/v1/diagnostics/frontend')
    expect(init).toMatchObject({
      method: 'POST',
      credentials: 'omit',
      referrerPolicy: 'no-referrer',
      headers: { 'Content-Type': 'application/json', 'X-Kalvento-Diagnostic': '1' },
    })
    expect(JSON.parse(init.body as string)).toEqual({ source: 'vue', category: 'Error', details })
    // Unknown sources and categories are never sent.
    ;(report as (s: string, c: string) => void)('console', 'Error')
    ;(report as (s: string, c: string) => void)('error', 'Weird')
    expect(transport).toHaveBeenCalledTimes(2)
    // A full memory forgets the oldest body.
    for (let i = 0; i < 256; i++) report('error', 'Error', { message: `m${i}`, exceptions: [] })
    report('vue', 'Error', details)
    expect(transport).toHaveBeenCalledTimes(2 + 256 + 1)
  })

  it('clamps frame numbers and keeps the last 50 frames', () => {
    const transport = vi.fn(() => Promise.resolve(new Response(null)))
    const frames = Array.from({ length: 60 }, (_, i) => ({ function: `f${i}`, filename: 'a.js', lineno: -3, colno: 5e12 }))
    frontendReporter(transport)('error', 'Error', {
      message: 'm',
      exceptions: [{ type: 'Error', value: 'm', frames }],
    })
    const body = JSON.parse((transport.mock.calls[0] as unknown as [string, RequestInit])[1].body as string) as {
      details: { exceptions: Array<{ frames: unknown[] }> }
    }
    const sent = body.details.exceptions[0].frames
    expect(sent).toHaveLength(50)
    expect(sent[0]).toEqual({ function: 'f10', filename: 'a.js', lineno: 0, colno: 1000000000 })
  })
})

describe('installFailureHandling', () => {
  let toasts: string[] = []
  beforeEach(() => {
    toasts = []
    setToastSink((_kind, message) => toasts.push(message))
    vi.useFakeTimers()
  })
  afterEach(() => {
    setToastSink(null)
    vi.useRealTimers()
  })

  it('reports a component failure once, as the framework source, with a toast', async () => {
    const reporter = vi.fn<Reporter>()
    const failure = new TypeError('x is undefined')
    const Broken = defineComponent({
      setup() {
        throw failure
      },
      render: () => h('div'),
    })
    const app = createApp(Broken)
    installFailureHandling(app, (k) => k, window, reporter)
    app.mount(document.createElement('div'))
    await nextTick()
    expect(reporter).toHaveBeenCalledTimes(1)
    expect(reporter.mock.calls[0][0]).toBe('vue')
    expect(reporter.mock.calls[0][1]).toBe('TypeError')
    expect(toasts).toHaveLength(1)
    // The platform's echo of the same failure is not reported again.
    window.dispatchEvent(new ErrorEvent('error', { error: failure, message: failure.message }))
    expect(reporter).toHaveBeenCalledTimes(1)
    expect(() => vi.runAllTimers()).toThrow('x is undefined')
  })

  it('drops a failure raised while another is being handled', () => {
    const seen: string[] = []
    const reporter: Reporter = (source, _category, details) => {
      seen.push(`${source}:${details?.message}`)
      window.dispatchEvent(new ErrorEvent('error', { error: new Error('inner') }))
    }
    const app = createApp({ render: () => null })
    installFailureHandling(app, (k) => k, window, reporter)
    app.config.errorHandler!(new Error('outer'), null, 'test')
    expect(seen).toEqual(['vue:outer'])
    vi.clearAllTimers()
  })
})
