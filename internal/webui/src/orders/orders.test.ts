import { describe, expect, it } from 'vitest'
import { createApiClient } from '../api/client'
import { createCatalogue, translatorOf } from '../i18n/catalogue'
import { fakeFetch, json, type Call } from '../testing/fakeFetch'
import { BATCH_MISMATCH, checkBatchResult } from './batchCheck'
import { runCancel, runStatusChange } from './bulkRuns'
import {
  FILTER_DEFAULTS, filtersFromQuery, inboxQuery, type InboxAnswer, isBlocked, metricsOf, minAgeValid, notReleasedReason, rowActions, visibleRows,
} from './inbox'
import { MAIL_ON, mailDefaultFor, mailOptionsToSend } from './mailOptions'
import type { OrderRow } from './rows'
import { deliveryLineOf, PAYMENT_ATTRIBUTES, PAYMENT_STATUSES } from './vocabulary'

const MAIL_OFF = { sendMail: false, sendBcc: false, mailTemplateId: '' }
const describeFault = (f: { code: string }) => `text:${f.code}`
const rows = (n: number): OrderRow[] =>
  Array.from({ length: n }, (_, i) => ({ orderNumber: `O-${i + 1}`, name: '', reservationStatus: 'new' }))

function server(answer: (numbers: string[], call: Call) => Response) {
  const s = fakeFetch((call) => {
    const body = call.body as { orderNumbers?: string[]; entries?: Array<{ orderNumber: string }> }
    return answer(body.orderNumbers ?? body.entries!.map((e) => e.orderNumber), call)
  })
  return { api: createApiClient({ fetch: s.fetch }), calls: s.calls }
}
const updatedAll = (numbers: string[]) => ({
  results: numbers.map((orderNumber) => ({ orderNumber, updated: true, attempted: true })),
  updated: numbers.length,
  notAttempted: 0,
})

describe('batch-result check', () => {
  const sent = ['A', 'B']
  const ok = [{ orderNumber: 'A', updated: true }, { orderNumber: 'B', updated: false, error: 'order.not_found' }]
  it('refuses answers that do not confirm what was sent', () => {
    const cases: Array<[string, unknown, unknown, unknown]> = [
      ['not a list', {}, 1, 0],
      ['negative count', ok, -1, 0],
      ['fractional not-attempted', ok, 1, 0.5],
      ['more not attempted than sent', [], 0, 3],
      ['too many results', [...ok, { orderNumber: 'C', updated: true }], 2, 0],
      ['too few results', [ok[0]], 1, 0],
      ['foreign order', [ok[0], { orderNumber: 'Z', updated: false }], 1, 0],
      ['repeated order', [ok[0], ok[0]], 2, 0],
      ['flag not boolean', [ok[0], { orderNumber: 'B', updated: 'yes' }], 1, 0],
      ['flag with error', [ok[0], { orderNumber: 'B', updated: true, error: 'x' }], 2, 0],
      ['count differs', ok, 2, 0],
    ]
    for (const [what, results, count, skipped] of cases) {
      expect(() => checkBatchResult(sent, results, count, 'updated', skipped), what).toThrow(BATCH_MISMATCH)
    }
    expect(checkBatchResult(sent, ok, 1, 'updated', 0)).toHaveLength(2)
    expect(checkBatchResult(sent, [ok[0]], 1, 'updated', 1)).toHaveLength(1)
  })
})

describe('status runs', () => {
  it('stops a 45-order run at the chunk that reports orders not attempted', async () => {
    const { api, calls } = server((numbers) => {
      if (numbers[0] !== 'O-21') return json(200, updatedAll(numbers))
      const done = numbers.slice(0, 17)
      return json(200, { ...updatedAll(done), notAttempted: 3 })
    })
    const { result, fault, raised } = await runStatusChange(api, rows(45), 'inprocess', MAIL_OFF, describeFault)
    expect(calls.map((c) => (c.body as { orderNumbers: string[] }).orderNumbers.length)).toEqual([20, 20])
    expect(calls[0].body).toMatchObject({ room: 'office', targetStatus: 'inprocess' })
    expect([fault, raised]).toEqual([undefined, false])
    expect(result).toMatchObject({ updated: 37, total: 45, notAttempted: 8, uncertain: 0 })
    expect(result.accepted).toHaveLength(37)
  })

  it('fails the check when the count claims more than the results show, leaving earlier chunks standing', async () => {
    const { api } = server((numbers) => {
      const answer = updatedAll(numbers)
      if (numbers[0] === 'O-21') answer.results[5].updated = false
      return json(200, answer)
    })
    const { result, fault, raised } = await runStatusChange(api, rows(45), 'inprocess', MAIL_OFF, describeFault)
    expect([fault?.code, raised]).toEqual(['internal.error', false])
    expect(result).toMatchObject({ updated: 20, uncertain: 20, notAttempted: 5 })
    expect(result.accepted).toEqual(rows(20).map((r) => r.orderNumber))
  })

  it('raises a fault that came before any answer, and reads per-order failures', async () => {
    const down = server(() => json(503, { error: { code: 'internal.unavailable' } }))
    const first = await runStatusChange(down.api, rows(3), 'complete', MAIL_OFF, describeFault)
    expect([first.raised, first.fault?.code, first.result.uncertain, first.result.notAttempted]).toEqual([
      true, 'internal.unavailable', 3, 0,
    ])

    const one = fakeFetch(() => json(200, { updated: false, orderNumber: 'O-1', error: 'order.not_found' }))
    const single = await runStatusChange(createApiClient({ fetch: one.fetch }), rows(1), 'complete', { ...MAIL_ON, mailTemplateId: 't' }, describeFault)
    expect(one.calls[0].body).toEqual({
      room: 'office', orderNumber: 'O-1', status: 'complete', shopId: '', sendMail: true, sendBcc: true, mailTemplateId: 't',
    })
    expect(single.result).toMatchObject({ updated: 0, total: 1, failures: [{ orderNumber: 'O-1', reason: 'text:order.not_found' }] })
  })

  it('cancels with shop ids only where known and counts missing results as not attempted', async () => {
    const list = rows(3)
    list[0].shopId = 'S1'
    const { api, calls } = server((numbers) =>
      json(200, { results: numbers.slice(0, 2).map((orderNumber) => ({ orderNumber, cancelled: true })), cancelled: 2 }),
    )
    const { result } = await runCancel(api, list, MAIL_OFF, describeFault)
    expect(calls[0].body).toEqual({ entries: [{ orderNumber: 'O-1', shopId: 'S1' }, { orderNumber: 'O-2' }, { orderNumber: 'O-3' }], sendMail: false })
    expect(result).toMatchObject({ kind: 'cancel', updated: 2, notAttempted: 1, uncertain: 0 })
  })
})

describe('mail options', () => {
  it('reads room defaults and sends only what differs from the default', () => {
    expect(mailDefaultFor({ status: { sendMail: true, sendBcc: true } }, 'status')).toEqual(MAIL_ON)
    expect(mailDefaultFor({ status: { sendMail: false, sendBcc: true } }, 'status')).toEqual(MAIL_OFF)
    expect(mailDefaultFor({}, 'prescription-accept', MAIL_ON)).toEqual(MAIL_ON)
    const cases: Array<[object, object, object]> = [
      [MAIL_OFF, MAIL_OFF, {}],
      [{ ...MAIL_ON, sendBcc: false }, MAIL_OFF, { sendMail: true, sendBcc: false }],
      [{ ...MAIL_ON, mailTemplateId: 't', mailSubject: 'S' }, MAIL_OFF, { sendMail: true, sendBcc: true, mailTemplateId: 't', mailSubject: 'S' }],
      [MAIL_ON, MAIL_ON, {}],
      [{ ...MAIL_ON, sendBcc: false }, MAIL_ON, { sendBcc: false }],
      [MAIL_OFF, MAIL_ON, { sendMail: false, sendBcc: false }],
    ]
    for (const [choice, base, sent] of cases) expect(mailOptionsToSend(choice as never, base as never)).toEqual(sent)
  })
})

describe('inbox filters and rows', () => {
  it('reads the address, validates the minimum age and builds the query', () => {
    expect(filtersFromQuery({ status: 'complete', ready: '1', approval: 'required', fulfillment: 'pickup', stale: 'x' })).toEqual({
      ...FILTER_DEFAULTS, ready: '1', approval: 'required', fulfillment: 'pickup',
    })
    expect(['', '0', '36500'].every(minAgeValid)).toBe(true)
    expect(['36501', '1.5', ' 3', '-1'].some(minAgeValid)).toBe(false)
    const f = { ...FILTER_DEFAULTS, q: ' 2026 ', delivery: 'source: Bote ', minAgeDays: '3' }
    expect(inboxQuery(f, true)).toEqual({ maxAgeDays: 14, deliveryValue: ' Bote ', q: '2026', minAgeDays: '3' })
    expect(inboxQuery({ ...FILTER_DEFAULTS, delivery: 'pickup' }, false)).toEqual({ maxAgeDays: 14, delivery: 'pickup' })
  })

  const answer: InboxAnswer = {
    orders: [
      { orderNumber: 'A', name: '', reservationStatus: 'new', intakeApproval: { required: true } },
      { orderNumber: 'B', name: '', reservationStatus: 'new', statusPending: true },
      { orderNumber: 'C', name: '', reservationStatus: 'inprocess', fulfillmentRoom: 'pickup' },
    ],
    count: 3,
    ready: ['C'],
    stale: ['A', 'B'],
    pickupReady: [],
  }

  it('keeps the metrics without a summary under a payment filter and computes them otherwise', () => {
    const previous = { total: 9, approvalRequired: 1, ready: 2, pickupReady: 0, stale: 0 }
    expect(metricsOf(answer, { ...FILTER_DEFAULTS, payment: 'paid' }, previous)).toBe(previous)
    expect(metricsOf(answer, { ...FILTER_DEFAULTS, ready: '1' }, previous)).toEqual({
      total: 3, approvalRequired: 1, ready: 1, stale: 2, pickupReady: undefined,
    })
  })

  it('applies overrides, filters and retained rows', () => {
    const retained: OrderRow = { orderNumber: 'R', name: '', reservationStatus: 'complete' }
    const overrides = new Map([['A', 'canceled'], ['B', 'canceled'], ['C', 'manufactured']])
    expect(visibleRows(answer, overrides, FILTER_DEFAULTS, [retained]).map((r) => `${r.orderNumber}:${r.reservationStatus}`)).toEqual([
      'B:new', 'C:manufactured', 'R:complete',
    ])
    expect(visibleRows(answer, new Map(), { ...FILTER_DEFAULTS, stale: '1' }, []).map((r) => r.orderNumber)).toEqual(['A', 'B'])
    expect(visibleRows(answer, new Map(), { ...FILTER_DEFAULTS, fulfillment: 'pickup' }, []).map((r) => r.orderNumber)).toEqual(['C'])
  })

  it('blocks rows that may not progress', () => {
    const base: OrderRow = { orderNumber: 'X', name: '', reservationStatus: 'new', prescriptionStatus: 'ok', paymentStatus: 'paid', channel: 'shipping' }
    const cases: Array<[Partial<OrderRow>, boolean, boolean]> = [
      [{}, false, false],
      [{}, true, true],
      [{ statusPending: true, canProgress: true }, false, true],
      [{ canProgress: true, prescriptionStatus: 'open' }, false, false],
      [{ canProgress: false }, false, true],
      [{ intakeApproval: { required: true } }, false, true],
      [{ prescriptionStatus: 'open' }, false, true],
      [{ paymentStatus: 'unpaid' }, false, true],
      [{ paymentStatus: 'unpaid', channel: 'pickup' }, false, false],
      [{ reservationStatus: 'inprocess', prescriptionStatus: 'open' }, false, false],
    ]
    for (const [change, retained, blocked] of cases) expect(isBlocked({ ...base, ...change }, retained), JSON.stringify(change)).toBe(blocked)
  })
})

describe('what a held order lacks', () => {
  it('names the approval, the prescription and the payment it still waits for', () => {
    const held: OrderRow = { orderNumber: 'A-1', name: '', reservationStatus: 'confirmed', channel: 'shipping', canProgress: false }
    const cases: Array<[string, Partial<OrderRow>, string]> = [
      ['approval only', { intakeApproval: { required: true }, canProgressWithoutIntakeApproval: true }, 'orders.inbox.reason.missing.approval'],
      ['prescription', { prescriptionStatus: 'open', paymentStatus: 'paid' }, 'orders.inbox.reason.missing.prescription'],
      ['payment', { prescriptionStatus: 'received', paymentStatus: 'unpaid' }, 'orders.inbox.reason.missing.payment'],
      ['pickup pays at the counter', { channel: 'pickup', prescriptionStatus: 'open', paymentStatus: 'unpaid' }, 'orders.inbox.reason.missing.prescription'],
      ['all three', { intakeApproval: { required: true }, prescriptionStatus: 'open', paymentStatus: 'unpaid' }, 'orders.inbox.reason.missing.approval-prescription-payment'],
      ['an approved intake is not missing', { intakeApproval: { required: true, approved: true }, prescriptionStatus: 'ok', paymentStatus: 'open' }, 'orders.inbox.reason.missing.payment'],
      // Nothing the row tells is missing: the server's own reason stays general.
      ['nothing the row tells', { reservationStatus: 'manufactured', prescriptionStatus: 'ok', paymentStatus: 'paid' }, 'orders.inbox.reason.notReleased'],
    ]
    for (const [name, over, want] of cases) expect(notReleasedReason({ ...held, ...over }), name).toBe(want)
  })

  it('never pairs a paid order with a payment type that reads as unpaid', () => {
    const t = translatorOf(createCatalogue('de'))
    const paymentStates = PAYMENT_STATUSES.map((v) => t(`orders.payment.${v}`))
    for (const type of PAYMENT_ATTRIBUTES) expect(paymentStates, type).not.toContain(t(`orders.paymentAttribute.${type}`))
  })

  it('reads a carrier named by a delivery word as that delivery', () => {
    expect(deliveryLineOf('PICKUP', 'PICKUP')).toEqual({ key: 'orders.delivery.pickup' })
    expect(deliveryLineOf(' DHL ', 'STANDARD')).toEqual({ text: 'DHL' })
    expect(deliveryLineOf('', 'EXPRESS')).toEqual({ key: 'orders.delivery.express' })
    expect(deliveryLineOf('', 'Kurier')).toEqual({ key: 'orders.delivery.unknown' })
    expect(deliveryLineOf('', '')).toEqual({ text: '' })
  })
})

describe('row actions', () => {
  it('says why each disabled action is disabled', () => {
    const row: OrderRow = { orderNumber: 'A-1', name: '', reservationStatus: 'confirmed', prescriptionStatus: 'received', canProgress: true }
    const ctx = {
      t: (k: string) => k, busy: false, demo: false, pharmacist: true, ready: ['A-1'], targets: ['inprocess', 'confirmed'],
      retained: false, printing: true, storedLabel: false,
    }
    const why = (r: OrderRow, over: Partial<typeof ctx> = {}) =>
      Object.fromEntries(rowActions(r, { ...ctx, ...over }).map((a) => [a.key, a.disabled ? a.reason : '']))
    expect(why(row)).toEqual({
      print: '', filling: '', assign: 'orders.inbox.reason.prescribed', 'status:inprocess': '',
      'status:confirmed': 'orders.inbox.reason.sameStatus', cancel: '',
    })
    expect(why({ ...row, prescriptionStatus: 'open', intakeApproval: { required: true } }, { demo: true, pharmacist: false, ready: [] })).toMatchObject({
      approve: 'orders.inbox.reason.demo', filling: 'orders.inbox.reason.notReady', assign: 'orders.inbox.reason.demo',
    })
    expect(why({ ...row, statusPending: true })).toMatchObject({
      filling: 'orders.inbox.reason.pending', 'status:inprocess': 'orders.inbox.reason.pending', cancel: 'orders.inbox.reason.pending',
    })
    expect(why({ ...row, canProgress: false })).toMatchObject({ filling: 'orders.inbox.reason.missing.payment' })
    expect(Object.values(why(row, { busy: true }))).toEqual(Array(6).fill('orders.inbox.reason.busy'))
  })

  it('offers only the statuses the order may move to', () => {
    const targets = ['confirmed', 'inprocess', 'manufactured', 'delivered', 'complete', 'onhold_other']
    const offered = (status: string) =>
      rowActions(
        { orderNumber: 'A-2', name: '', reservationStatus: status, canProgress: true },
        { t: (k: string) => k, busy: false, demo: false, pharmacist: true, ready: [], targets, retained: false, printing: false, storedLabel: false },
      )
        .filter((a) => a.key.startsWith('status:'))
        .map((a) => a.key.slice('status:'.length))
    const cases: Array<[string, string[]]> = [
      // In process never goes back to confirmed.
      ['inprocess', ['inprocess', 'manufactured', 'delivered', 'complete', 'onhold_other']],
      ['manufactured', ['manufactured', 'delivered', 'complete', 'onhold_other']],
      ['onhold_other', ['inprocess', 'manufactured', 'delivered', 'complete', 'onhold_other']],
      ['confirmed', ['confirmed', 'inprocess', 'manufactured', 'delivered', 'complete', 'onhold_other']],
      ['complete', ['complete']],
      ['canceled', []],
    ]
    for (const [status, want] of cases) expect(offered(status), status).toEqual(want)
  })
})
