import { describe, expect, it } from 'vitest'
import { createApiClient } from '../api/client'
import { ApiFailure } from '../api/fault'
import { MAIL_OFF } from '../components/mail/mailText'
import { createCatalogue, translatorOf } from '../i18n/catalogue'
import { fakeFetch, json, type Call } from '../testing/fakeFetch'
import { canSubmit, printSetup, type PrintSetup } from './printDialog'
import { entryResult, explainDeviceMessage, filterEntries, loadPrintLog, periodStart, type LogEntry } from './printLog'
import { runPrint, type PrintRunRequest } from './printRun'
import type { Room, RoomConfig } from '../api/stations'
import { paperSizeText, printerNames, printerUnknown, testPrint, type PrinterBench } from './printers'
import { completionStatuses, createRunIds, pickupNextAction, printingFault, roomConfigOf, roomForm } from './vocabulary'

function client(handler: (call: Call) => Response | Promise<Response>) {
  const server = fakeFetch(handler)
  return { api: createApiClient({ fetch: server.fetch }), calls: server.calls }
}

const request = (over: Partial<PrintRunRequest>): PrintRunRequest => ({
  mode: 'batch',
  orderNumbers: ['A-1'],
  documents: [{ doctype: 'label', copies: 1 }],
  status: '',
  blocked: new Set(),
  mail: MAIL_OFF,
  runId: createRunIds(() => 'st-1'),
  current: () => true,
  submitted: () => undefined,
  ...over,
})

const batchAnswer = (orderNumber: string, doctype: string, doc: Record<string, unknown>, simulated = false) => ({
  total: 1,
  simulated,
  results: [{ orderNumber, documents: [{ doctype, copies: 1, ...doc }] }],
})

describe('print run', () => {
  it('stops a batch at the first document that did not print and changes no status for it', async () => {
    const { api, calls } = client((call) => {
      const body = call.body as { orderNumbers?: string[]; documents?: Array<{ doctype: string }> }
      if (call.path === '/api/v1/print/batch') {
        const [n] = body.orderNumbers!
        const doctype = body.documents![0].doctype
        if (n === 'B-2' && doctype === 'label') return json(200, { total: 1, simulated: false, results: [{ orderNumber: n, code: 'print.pending', documents: [] }] })
        return json(200, batchAnswer(n, doctype, { ok: true, printed: true }))
      }
      const chunk = body.orderNumbers!
      return json(200, { updated: chunk.length, notAttempted: 0, results: chunk.map((o) => ({ orderNumber: o, updated: true, attempted: true, status: 'complete' })) })
    })
    const submitted: string[] = []
    const results = await runPrint(api, request({
      orderNumbers: ['A-1', 'B-2', 'C-3'],
      documents: [{ doctype: 'label', copies: 1 }, { doctype: 'invoice', copies: 1 }],
      status: 'complete',
      submitted: (n) => submitted.push(n),
    }))
    expect(results.map((r) => r.documents.map((d) => d.outcome))).toEqual([
      ['printed', 'printed'],
      ['pending', 'notAttempted'],
      ['notAttempted', 'notAttempted'],
    ])
    expect(results.map((r) => r.status)).toEqual(['updated', 'skipped', 'skipped'])
    const bulk = calls.filter((c) => c.path === '/api/v1/orders/bulk-status')
    expect(bulk.map((c) => c.body)).toEqual([{ orderNumbers: ['A-1'], targetStatus: 'complete', room: 'batch-print' }])
    const runIds = calls.filter((c) => c.path === '/api/v1/print/batch').map((c) => (c.body as { runId: string }).runId)
    expect(new Set(runIds).size).toBe(3)
    expect(submitted).toEqual(['A-1', 'A-1', 'B-2'])
  })

  it('reads batch answers strictly: test mode, failed codes and malformed answers never count as printed', async () => {
    const cases: Array<[string, unknown, string, string?]> = [
      ['test mode', batchAnswer('A-1', 'label', { ok: true, printed: false }, true), 'simulated'],
      ['document code', batchAnswer('A-1', 'label', { ok: false, code: 'print.out_of_paper' }), 'failed', 'print.out_of_paper'],
      ['ok without printed', batchAnswer('A-1', 'label', { ok: true }), 'unconfirmed'],
      ['other order', batchAnswer('Z-9', 'label', { ok: true, printed: true }), 'unconfirmed', 'internal.error'],
      ['two results', { total: 1, simulated: false, results: [{}, {}] }, 'unconfirmed', 'internal.error'],
      ['other copies', batchAnswer('A-1', 'label', { ok: true, printed: true, copies: 2 }), 'unconfirmed', 'internal.error'],
    ]
    for (const [name, answer, outcome, code] of cases) {
      const { api, calls } = client((call) => (call.path === '/api/v1/print/batch' ? json(200, answer) : json(500, {})))
      const [r] = await runPrint(api, request({ status: 'complete' }))
      expect(r.documents[0].outcome, name).toBe(outcome)
      expect(r.documents[0].fault?.code, name).toBe(code)
      expect(r.status, name).toBe('skipped')
      expect(calls.some((c) => c.path.includes('status')), name).toBe(false)
    }
  })

  // The installation's printer simulator prints: the run goes on, the
  // status changes, and every document says that it was simulated.
  it('counts what the printer simulator printed as printed and says it was simulated', async () => {
    const { api, calls } = client((call) => {
      const body = call.body as { orderNumbers?: string[]; documents?: Array<{ doctype: string }>; doctype?: string; copies?: number }
      if (call.path === '/api/v1/print/batch') return json(200, batchAnswer(body.orderNumbers![0], body.documents![0].doctype, { ok: true, printed: true }, true))
      if (call.path.startsWith('/api/v1/print/documents')) {
        return json(200, { orderNumber: 'A-1', doctype: body.doctype, copies: body.copies, printed: true, simulated: true })
      }
      const chunk = body.orderNumbers!
      return json(200, { updated: chunk.length, notAttempted: 0, results: chunk.map((o) => ({ orderNumber: o, updated: true, attempted: true, status: 'complete' })) })
    })
    const batch = await runPrint(api, request({
      orderNumbers: ['A-1', 'B-2'],
      documents: [{ doctype: 'label', copies: 1 }, { doctype: 'invoice', copies: 1 }],
      status: 'complete',
    }))
    expect(batch.map((r) => r.documents.map((d) => d.outcome))).toEqual([['simulator', 'simulator'], ['simulator', 'simulator']])
    expect(batch.map((r) => r.status)).toEqual(['updated', 'updated'])
    const [single] = await runPrint(api, request({ mode: 'single', documents: [{ doctype: 'label', copies: 1 }] }))
    expect(single.documents.map((d) => d.outcome)).toEqual(['simulator'])
    expect(calls.filter((c) => c.path === '/api/v1/orders/bulk-status')).toHaveLength(1)
  })

  it('prints every document of a single order after a failure and then leaves the status', async () => {
    const { api, calls } = client((call) => {
      const body = call.body as { doctype: string; copies: number }
      if (body.doctype === 'invoice') return json(502, { error: { code: 'print.failed' } })
      return json(200, { orderNumber: 'A-1', doctype: body.doctype, copies: body.copies, printed: true, simulated: false })
    })
    const [r] = await runPrint(api, request({
      mode: 'single',
      documents: [{ doctype: 'invoice', copies: 1 }, { doctype: 'order-confirmation', copies: 2 }],
      status: 'complete',
    }))
    expect(r.documents.map((d) => [d.outcome, d.fault?.code])).toEqual([['unconfirmed', 'print.failed'], ['printed', undefined]])
    expect(r.status).toBe('skipped')
    expect(calls.map((c) => c.path)).toEqual(['/api/v1/print/documents?print=1', '/api/v1/print/documents?print=1'])
    expect(calls[1].body).toEqual({ orderNumber: 'A-1', doctype: 'order-confirmation', copies: 2 })
  })

  it('sends the stored label once, and treats deduplicated and pending answers as not printed', async () => {
    const answers: Record<string, unknown> = {
      'shipping-label': { orderNumber: 'A-1', doctype: 'shipping-label', copies: 1, printed: true, simulated: false, deduplicated: true },
      label: { orderNumber: 'A-1', doctype: 'label', copies: 1, printed: false, simulated: false, pending: true },
    }
    const { api, calls } = client((call) => json(200, answers[(call.body as { doctype: string }).doctype]))
    const [r] = await runPrint(api, request({ mode: 'single', documents: [{ doctype: 'shipping-label', copies: 1 }, { doctype: 'label', copies: 1 }], status: 'complete' }))
    expect(r.documents.map((d) => d.outcome)).toEqual(['unconfirmed', 'pending'])
    expect(calls[0].body).toEqual({ orderNumber: 'A-1', doctype: 'shipping-label', existingLabelOnly: true })
    expect(calls).toHaveLength(2)
  })

  it('calls a status the shop refused refused, and one whose answer was lost uncertain', async () => {
    for (const [answer, outcome] of [
      [() => json(502, { error: { code: 'partner.upstream' } }), 'refused'],
      [() => json(409, { error: { code: 'order.held' } }), 'refused'],
      [() => json(503, { error: { code: 'internal.unavailable' } }), 'uncertain'],
      [() => json(408, { error: { code: 'request.timeout' } }), 'uncertain'],
    ] as const) {
      const { api } = client((call) => {
        if (call.path === '/api/v1/print/batch') {
          const n = (call.body as { orderNumbers: string[] }).orderNumbers[0]
          return json(200, batchAnswer(n, 'label', { ok: true, printed: true }))
        }
        return answer()
      })
      const [r] = await runPrint(api, request({ status: 'complete' }))
      expect(r.status, outcome).toBe(outcome)
    }
    // What the dialog then reads for the shop's refusal.
    expect(translatorOf(createCatalogue('de'))('orderPrint.status.refused')).toBe('Statuswechsel abgelehnt')
  })

  it('marks a chunk whose status answer fails the check as uncertain', async () => {
    const { api } = client((call) => {
      if (call.path === '/api/v1/print/batch') {
        const n = (call.body as { orderNumbers: string[] }).orderNumbers[0]
        return json(200, batchAnswer(n, 'label', { ok: true, printed: true }))
      }
      // Reports the wrong status for an updated order.
      return json(200, { updated: 1, results: [{ orderNumber: 'A-1', updated: true, status: 'new' }] })
    })
    const results = await runPrint(api, request({ status: 'complete' }))
    expect(results[0]).toMatchObject({ status: 'uncertain', statusFault: { code: 'internal.error' } })
  })

  it('ends where it is once the run is no longer current', async () => {
    let open = true
    const { api, calls } = client((call) => {
      open = false
      const n = (call.body as { orderNumbers: string[] }).orderNumbers[0]
      return json(200, batchAnswer(n, 'label', { ok: true, printed: true }))
    })
    await runPrint(api, request({ orderNumbers: ['A-1', 'B-2'], status: 'complete', current: () => open }))
    expect(calls).toHaveLength(1)
  })
})

describe('print dialog choices', () => {
  const rooms: Room[] = [
    {
      key: 'quick-print', handlesOrders: false, inboxStatuses: [], documents: ['label', 'protocol', 'dhl', 'invoice'],
      statuses: ['complete', 'delivered'], completionActions: [], mailSteps: [],
    },
  ]
  const config: RoomConfig = { room: 'quick-print', documents: { label: true, protocol: true, dhl: true, invoice: false }, statuses: ['complete', 'new'] }

  it('offers the switched-on documents and preselects neither the stored label nor the single protocol', () => {
    const setup = printSetup('single', rooms, config)
    expect(setup.documents.map((d) => [d.doctype, d.selected])).toEqual([['label', true], ['protocol', false], ['shipping-label', false]])
    expect(setup.targets).toEqual(['complete'])
    expect(setup.signatureRequired).toBe(true)
    expect(() => printSetup('single', rooms, { ...config, room: 'batch-print' })).toThrow()
    expect(() => printSetup('batch', rooms, config)).toThrow()
  })

  it('refuses copies outside one to twenty whole copies', () => {
    const base = printSetup('single', rooms, config)
    const state = (setup: PrintSetup) => ({ busy: false, setup, mode: 'single' as const, orderNumbers: ['A-1'], station: 'st-1', status: '', anyBlocked: false, mailValid: true })
    for (const [copies, ok] of [[1, true], [20, true], [0, false], [21, false], [2.5, false]] as const) {
      const setup = { ...base, documents: base.documents.map((d, i) => (i === 0 ? { ...d, copies } : d)) }
      expect(canSubmit(state(setup)), String(copies)).toBe(ok)
    }
    expect(canSubmit({ ...state(base), station: null })).toBe(false)
    expect(canSubmit({ ...state(base), orderNumbers: ['A-1', 'B-2'] })).toBe(false)
    expect(canSubmit({ ...state(base), status: 'complete', anyBlocked: true })).toBe(false)
  })

  it('maps a sign-in demand while signed in to this workstation not printing', () => {
    const auth = new ApiFailure(401, { code: 'auth.required' })
    expect(printingFault(auth, true)).toEqual({ code: 'printing.not_this_workstation' })
    expect(printingFault(auth, false)).toEqual({ code: 'auth.required' })
    expect(printingFault(new Error('x'), true)).toEqual({ code: 'internal.error' })
  })
})

describe('room workflow', () => {
  it('keeps completion statuses only where the room enables them', () => {
    expect(completionStatuses('shipping', { statuses: ['delivered'], completionStatuses: { complete: 'complete' } })).toEqual({ dispatch: 'delivered', complete: '' })
    expect(completionStatuses('pickup', { statuses: ['pickupready', 'delivered'], completionStatuses: { handover: 'delivered' } })).toEqual({ prepare: 'pickupready', handover: 'delivered' })
  })

  it('finds the next pickup step', () => {
    expect(pickupNextAction('manufactured', ['pickupready'])).toEqual({ action: 'prepare', target: 'pickupready', confirm: false })
    expect(pickupNextAction('pickupready', ['pickupready'])).toBeNull()
    expect(pickupNextAction('inprocess', ['x'], { prepare: 'inprocess', handover: 'complete' })).toEqual({ action: 'handover', target: 'complete', confirm: true })
    expect(pickupNextAction('complete', ['x'], { prepare: 'pickupready', handover: 'complete' })).toBeNull()
  })

  it('turns a room configuration into its form and back', () => {
    const def: Room = {
      key: 'batch-print', handlesOrders: false, inboxStatuses: [], documents: ['label', 'invoice'], statuses: ['complete', 'new'],
      completionActions: ['status'], mailSteps: ['status'],
    }
    const form = roomForm(def, { documents: { label: true }, statuses: ['new'], mailDefaults: { status: { sendMail: false, sendBcc: true } } })
    expect(form.requireIntakeApproval).toBe(true)
    expect(roomConfigOf(form)).toEqual({
      documents: { label: true, invoice: false },
      statuses: ['new'],
      requireIntakeApproval: true,
      completionStatuses: { status: '' },
      mailDefaults: { status: { sendMail: false, sendBcc: false } },
    })
    expect(roomForm({ ...def, key: 'shipping' }, {}).requireIntakeApproval).toBeUndefined()
  })

  it('makes run identifiers from the station and a counter without random identifiers', () => {
    const next = createRunIds(() => null, () => 1700, null)
    expect([next(), next()]).toEqual(['station-1700-1', 'station-1700-2'])
  })
})

describe('print log', () => {
  const entry = (over: Partial<LogEntry>): LogEntry => ({ id: '1', at: '', orderNumber: 'A-1', doctype: 'label', printer: 'P', station: 'S', ok: false, simulated: false, deviceMessage: '', ...over })

  it('follows at most ten pages and says when more were left', async () => {
    const { api, calls } = client((call) => {
      const at = Number(new URL(call.path, 'http://x').searchParams.get('after') ?? '0')
      return json(200, { summary: { total: 12, ok: 12, failed: 0 }, entries: [{ id: `e${at}` }], nextCursor: at < 11 ? String(at + 1) : '' })
    })
    const log = await loadPrintLog(api, { onlyFailed: true })
    expect(log.entries).toHaveLength(10)
    expect(log.truncated).toBe(true)
    expect(calls[0].path).toBe('/api/v1/print/log?onlyFailed=1')
    expect(calls[9].path).toBe('/api/v1/print/log?onlyFailed=1&after=9')
  })

  it('explains device messages', () => {
    const cases: Array<[string, string]> = [
      ['printer: out of paper (Fach 2)', 'errors.print.out_of_paper'],
      ['printer: out of paper', 'errors.print.out_of_paper'],
      ['printer: out of paper (Fach\n2)', 'errors.print.failed'],
      ['printer: offline (USB)', 'printing.logOffline'],
      ['print.pending', 'printing.logQueueOutputUnconfirmedHint'],
      ['The authoritative document outcome could not be established.', 'printing.logOutputUnknownHint'],
      ['the printer accepted the job and has not produced it yet.', 'errors.print.failed'],
    ]
    for (const [message, key] of cases) expect(explainDeviceMessage(message), message).toBe(key)
    expect(entryResult(entry({ deviceMessage: 'print.agent_unreachable' }))).toBe('unconfirmed')
    expect(entryResult(entry({ deviceMessage: 'printer: offline' }))).toBe('failed')
    expect(entryResult(entry({ ok: true, deviceMessage: 'print.pending' }))).toBe('printed')
    expect(entryResult(entry({ ok: true, simulated: true }))).toBe('simulated')
  })

  it('filters by result, local period and search text', () => {
    const now = new Date(2026, 11, 19, 9, 30)
    expect(periodStart('today', now)).toEqual(new Date(2026, 11, 19))
    expect(periodStart('7d', now)).toEqual(new Date(2026, 11, 12, 9, 30))
    const entries = [
      entry({ id: 'a', at: new Date(2026, 11, 19, 0, 5).toISOString(), ok: true }),
      entry({ id: 'b', at: new Date(2026, 11, 18, 23, 55).toISOString(), printer: 'Zebra' }),
      entry({ id: 'c', at: 'nonsense', ok: true }),
    ]
    const ids = (f: Parameters<typeof filterEntries>[1]) => filterEntries(entries, f, now, (e) => [e.printer]).map((e) => e.id)
    expect(ids({ result: 'all', period: 'today', search: '' })).toEqual(['a'])
    expect(ids({ result: 'printed', period: 'all', search: '' })).toEqual(['a', 'c'])
    expect(ids({ result: 'all', period: 'all', search: ' ZEB' })).toEqual(['b'])
  })
})

describe('printers', () => {
  it('lists and matches printers only from a reachable bench', () => {
    const bench: PrinterBench = { reachable: true, printers: [{ name: ' Zebra-GK420 ' }], problem: 'print.discovery_incomplete', partial: true }
    expect(printerNames(bench)).toEqual([' Zebra-GK420 '])
    expect([printerUnknown(bench, 'zebra-gk420'), printerUnknown(bench, 'Brother')]).toEqual([false, true])
    const offline: PrinterBench = { reachable: false, printers: [{ name: 'Zebra' }], problem: '', partial: false }
    expect([printerNames(offline), printerUnknown(offline, 'Brother')]).toEqual([[], false])
  })

  it('reads paper sizes and test print outcomes', async () => {
    expect(paperSizeText({ name: 'A4', width: 210, height: 297 })).toBe('210 × 297 mm')
    expect(paperSizeText({ name: 'Etikett', width: 62.04, height: 29.25 })).toBe('62 × 29.3 mm')
    expect(paperSizeText({ name: 'Rolle', width: 62, height: 0 })).toBe('Rolle')
    const { api, calls } = client(() => json(200, { simulated: true, printed: false }))
    expect(await testPrint(api, 'label')).toEqual({ outcome: 'simulated', printer: '' })
    expect([calls[0].path, calls[0].init.method, calls[0].body]).toEqual(['/api/v1/print/test', 'POST', { doctype: 'label' }])
  })
})
