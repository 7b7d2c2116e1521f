import { describe, expect, it } from 'vitest'
import { flushPromises } from '@vue/test-utils'
import { ref } from 'vue'
import { createApiClient } from '../api/client'
import { MAIL_OFF } from '../components/mail/mailText'
import type { OrderRow } from '../orders/rows'
import { fakeFetch, json, type Call } from '../testing/fakeFetch'
import { createCoverageChecker, ordersToCheck } from './coverage'
import { createLabelCache, keepProbed } from './labelCache'
import { papersDone, rescueFileOf, runShipment, settleStock, shipmentOutcome, type ShipmentRequest } from './shipment'
import { stopNotice } from './stopNotice'
import { createCatalogue, translatorOf } from '../i18n/catalogue'

function client(handler: (call: Call) => Response | Promise<Response>) {
  const server = fakeFetch(handler)
  return { api: createApiClient({ fetch: server.fetch }), calls: server.calls }
}

const shipment = (over: Partial<ShipmentRequest> = {}): ShipmentRequest => ({
  orderNumber: 'S-1',
  shopId: 'shop-1',
  operator: ' Anna ',
  shippingService: 'from_order',
  documents: { dhl: true, invoice: true, 'order-confirmation': true, prescription: false },
  statuses: ['delivered'],
  dispatch: { status: 'delivered', mail: MAIL_OFF, defaultMail: MAIL_OFF },
  ...over,
})

const printed = (call: Call) => {
  const b = call.body as { orderNumber: string; doctype: string }
  return json(200, { orderNumber: b.orderNumber, doctype: b.doctype, copies: 1, printed: true, simulated: false })
}
const label = { orderNumber: 'S-1', tracking: 'T1', hasLabel: true, simulated: false }

// A server whose print answers can be replaced per document kind.
function shop(over: Record<string, (call: Call) => Response> = {}) {
  return client((call) => {
    const path = call.path.split('?')[0]
    if (path === '/api/v1/shipping/operators') return json(204, undefined)
    if (path === '/api/v1/shipping/labels') return over.label?.(call) ?? json(200, label)
    if (path === '/api/v1/print/documents') return over[(call.body as { doctype: string }).doctype]?.(call) ?? printed(call)
    if (path === '/api/v1/orders/status') return over.status?.(call) ?? json(200, { updated: true, orderNumber: 'S-1', status: 'delivered' })
    return over[path]?.(call) ?? json(404, { error: { code: 'resource.not_found' } })
  })
}
const writes = (calls: Call[]) => calls.map((c) => `${c.path.split('?')[0]}${c.body && typeof c.body === 'object' && 'doctype' in c.body ? `:${(c.body as { doctype: string }).doctype}` : ''}`)

describe('shipment workflow', () => {
  it('buys, prints the label and papers in order, then reports the dispatch', async () => {
    const { api, calls } = shop()
    const req = shipment()
    const result = await runShipment(api, req)
    expect(result).toMatchObject({ stoppedAt: 'none', delivered: true, statusChanged: true, printed: ['dhl', 'invoice', 'order-confirmation'] })
    expect(shipmentOutcome(req, result)).toBe('confirmed')
    // A dispatch test mode only acknowledged confirms nothing, so no stock is booked for it.
    const rehearsed = await runShipment(shop({ status: () => json(200, { updated: true, orderNumber: 'S-1', status: 'delivered', simulated: true }) }).api, req)
    expect(shipmentOutcome(req, rehearsed)).toBe('not_confirmed')
    expect(writes(calls)).toEqual([
      '/api/v1/shipping/operators', '/api/v1/shipping/labels', '/api/v1/print/documents:shipping-label',
      '/api/v1/print/documents:invoice', '/api/v1/print/documents:order-confirmation', '/api/v1/orders/status',
    ])
    expect(calls[0].body).toEqual({ operator: 'Anna' })
    expect(calls.at(-1)!.body).toEqual({ orderNumber: 'S-1', status: 'delivered', shopId: 'shop-1', room: 'shipping' })
  })

  it('finishes a shipment begun before without printing again what it printed', async () => {
    const progress = { orderNumber: 'S-1', labelStored: true, tracking: 'T1', printed: ['shipping-label', 'invoice'] }
    expect(papersDone(progress)).toEqual(['dhl', 'invoice'])
    expect(papersDone({ ...progress, labelStored: false })).toEqual([])
    const { api, calls } = shop({ label: () => json(200, { ...label, reused: true }) })
    const req = shipment({ done: papersDone(progress) })
    const result = await runShipment(api, req)
    expect(result).toMatchObject({ stoppedAt: 'none', delivered: true, statusChanged: true, printed: ['order-confirmation'] })
    expect(shipmentOutcome(req, result)).toBe('confirmed')
    // The label is asked for once more, which answers the stored one; only
    // the paper still missing prints before the status.
    expect(writes(calls)).toEqual([
      '/api/v1/shipping/operators', '/api/v1/shipping/labels', '/api/v1/print/documents:order-confirmation', '/api/v1/orders/status',
    ])
    // Everything printed: only the status is left.
    const all = shop()
    await runShipment(all.api, shipment({ done: ['dhl', 'invoice', 'order-confirmation'] }))
    expect(writes(all.calls)).toEqual(['/api/v1/shipping/operators', '/api/v1/shipping/labels', '/api/v1/orders/status'])
    // A simulated label still stops the run, printed or not.
    const simulated = await runShipment(shop({ label: () => json(200, { ...label, simulated: true }) }).api, shipment({ done: ['dhl'] }))
    expect(simulated).toMatchObject({ stoppedAt: 'label', error: { code: 'print.pending' } })
  })

  it('ends before buying when the dispatch status is not delivered', async () => {
    const { api, calls } = shop()
    const result = await runShipment(api, shipment({ dispatch: { status: 'complete', mail: MAIL_OFF, defaultMail: MAIL_OFF } }))
    expect(result).toMatchObject({ stoppedAt: 'dispatch', error: { code: 'request.invalid_parameter' } })
    expect(calls).toHaveLength(0)
  })

  it('stops after a label that did not really print, or that no postage was paid for, with no status written', async () => {
    const cases: Array<[string, Record<string, unknown>, Record<string, unknown>, string]> = [
      ['test mode, which prints nothing', { printed: false, simulated: true }, {}, 'print.pending'],
      ['pending print', { printed: false, simulated: false, pending: true }, {}, 'print.pending'],
      ['deduplicated', { printed: true, simulated: false, deduplicated: true }, {}, 'print.failed'],
      ['simulated label, printed', { printed: true, simulated: false }, { simulated: true }, 'print.pending'],
      ['printed on the printer simulator', { printed: true, simulated: true }, {}, 'print.failed'],
      ['no word whether it was simulated', { printed: true }, {}, 'print.failed'],
    ]
    for (const [name, answer, bought, code] of cases) {
      const { api, calls } = shop({
        label: () => json(200, { ...label, ...bought }),
        'shipping-label': () => json(200, { orderNumber: 'S-1', doctype: 'shipping-label', copies: 1, ...answer }),
      })
      const req = shipment()
      const result = await runShipment(api, req)
      expect(result, name).toMatchObject({ stoppedAt: 'label', error: { code }, statusChanged: false, printed: [] })
      expect(shipmentOutcome(req, result), name).toBe('shipment_failed')
      expect(calls.some((c) => c.path.includes('/orders/status') || c.path.includes('batch-production') || JSON.stringify(c.body ?? null).includes('invoice')), name).toBe(false)
    }
  })

  it('names the document it stopped at, why, and what to do next', async () => {
    const t = translatorOf(createCatalogue('de'))
    const missing = () => json(404, { error: { code: 'document.not_found' } })
    const atInvoice = await runShipment(shop({ invoice: missing }).api, shipment())
    expect(stopNotice(t, atInvoice)).toEqual({
      message: t('stations.shipping.stopped.atDocument', { orderNumber: 'S-1', document: t('stations.document.invoice') }),
      description: `${t('errors.document.not_found')} ${t('stations.shipping.stopped.adviceLabelKept')}`,
    })
    // Without a label in the room nothing was bought; a simulated label says
    // so; a refused dispatch names no document.
    const noLabel = await runShipment(shop({ invoice: missing }).api, shipment({ documents: { invoice: true } }))
    expect(stopNotice(t, noLabel).description).toContain(t('stations.shipping.stopped.adviceNothingBought'))
    const simulated = await runShipment(shop({ label: () => json(200, { ...label, simulated: true }) }).api, shipment())
    expect(stopNotice(t, simulated)).toMatchObject({
      message: t('stations.shipping.stopped.atDocument', { orderNumber: 'S-1', document: t('stations.document.dhl') }),
      // eslint-disable-next-line @typescript-eslint/no-unsafe-assignment -- vitest types its asymmetric matchers as any
      description: expect.stringContaining(t('stations.shipping.stopped.adviceSimulatedLabel')),
    })
    const refused = await runShipment(shop({ status: () => json(409, { error: { code: 'resource.conflict' } }) }).api, shipment())
    expect(stopNotice(t, refused).message).toBe(t('stations.shipping.stopped.atDispatch', { orderNumber: 'S-1' }))
  })

  it('does not ship on the printer simulator, and says the print was only simulated', async () => {
    const t = translatorOf(createCatalogue('de'))
    const simulator = (call: Call) => json(200, { orderNumber: 'S-1', doctype: (call.body as { doctype: string }).doctype, copies: 1, printed: true, simulated: true })
    for (const [paper, stoppedAt] of [['shipping-label', 'label'], ['invoice', 'documents']] as const) {
      const { api, calls } = shop({ [paper]: simulator })
      const req = shipment()
      const result = await runShipment(api, req)
      expect(result, paper).toMatchObject({ stoppedAt, error: { code: 'print.failed' }, printSimulated: true, statusChanged: false })
      expect(shipmentOutcome(req, result), paper).toBe('shipment_failed')
      expect(calls.some((c) => c.path.includes('/orders/status')), paper).toBe(false)
      expect(stopNotice(t, result).description, paper).toBe(`${t('errors.print.failed')} ${t('stations.shipping.stopped.adviceSimulatedPrint')}`)
    }
  })

  it('stops at a failed invoice: no confirmation, no prescription, no status', async () => {
    const { api, calls } = shop({ invoice: () => json(502, { error: { code: 'print.out_of_paper' } }) })
    const result = await runShipment(api, shipment({ documents: { dhl: false, invoice: true, 'order-confirmation': true, prescription: true } }))
    expect(result).toMatchObject({ stoppedAt: 'documents', failedDocuments: ['invoice'], error: { code: 'print.out_of_paper' } })
    expect(writes(calls).filter((w) => w !== '/api/v1/shipping/operators')).toEqual(['/api/v1/print/documents:invoice'])
  })

  it('keeps a recoverable label as rescue file only when its PDF decodes', async () => {
    const recoverable = { ...label, recoverable: true, problem: 'shipping.label_unpersisted', filename: '<b>x</b>.pdf', labelBase64: btoa('%PDF-1.7') }
    const { api } = shop({ label: () => json(200, recoverable) })
    const result = await runShipment(api, shipment())
    expect(result).toMatchObject({ stoppedAt: 'label', error: { code: 'shipping.label_unpersisted' } })
    const file = rescueFileOf(result.label)!
    expect(file.filename).toBe('<b>x</b>.pdf')
    expect(file.blob.size).toBe(8)
    expect(rescueFileOf({ ...result.label!, filename: '' })!.filename).toBe('S-1.pdf')
    expect(rescueFileOf({ ...result.label!, labelBase64: 'not base64!' })).toBeNull()
  })

  it('reports a refused dispatch as unchanged and not confirmed', async () => {
    const { api } = shop({ status: () => json(200, { updated: false, orderNumber: 'S-1', error: 'partner.transition_refused' }) })
    const req = shipment()
    const result = await runShipment(api, req)
    expect(result).toMatchObject({ stoppedAt: 'dispatch', unchanged: true, error: { code: 'partner.transition_refused' } })
    expect(shipmentOutcome(req, result)).toBe('shipment_failed')
    const noStatus = shipment({ dispatch: { status: '', mail: MAIL_OFF, defaultMail: MAIL_OFF } })
    expect(shipmentOutcome(noStatus, await runShipment(shop().api, noStatus))).toBe('not_confirmed')
  })

  it('settles stock only when the order has matches', async () => {
    const coverage = (matches: unknown[]) => () => json(200, { orders: [{ orderNumber: 'S-1', covered: true, matches }] })
    const booking = (already: boolean) => () => json(200, { alreadyApplied: already, allocations: [] })
    expect(await settleStock(shop({ '/api/v1/batch-production/coverage': coverage([]) }).api, 'S-1')).toBe('nothing')
    const { api, calls } = shop({ '/api/v1/batch-production/coverage': coverage([{ batchProductionNumber: 'D-1', packages: 2 }]), '/api/v1/batch-production/fulfilment': booking(true) })
    expect(await settleStock(api, 'S-1')).toBe('already')
    expect(calls.at(-1)!.body).toEqual({ orderNumber: 'S-1' })
  })
})

describe('label cache', () => {
  it('reads receipts: 404 not found is absent, a server fault an error, a wrong answer internal', async () => {
    const answers: Record<string, () => Response> = {
      A: () => json(200, { orderNumber: 'A', hasLabel: true, tracking: 'T' }),
      B: () => json(404, { error: { code: 'document.not_found' } }),
      C: () => json(500, { error: { code: 'internal.unavailable' } }),
      D: () => json(200, { orderNumber: 'X', hasLabel: true }),
    }
    const { api, calls } = client((call) => answers[call.path.split('/').at(-1)!.split('?')[0]]())
    const cache = createLabelCache(api)
    const states = await Promise.all(['A', 'B', 'C', 'D'].map((n) => cache.probe(n)))
    expect(states.map((s) => (s.kind === 'error' ? `error:${s.fault.code}` : s.kind))).toEqual([
      'present', 'absent', 'error:internal.unavailable', 'error:internal.error',
    ])
    expect(calls[0].headers['X-Kalvento-Background']).toBe('1')
    await cache.probe('A')
    expect(calls).toHaveLength(4)
  })

  it('runs three probes at once and the fourth when one finishes', async () => {
    const pending = new Map<string, (r: Response) => void>()
    const { api, calls } = client((call) => {
      const n = call.path.split('/').at(-1)!.split('?')[0]
      return new Promise<Response>((resolve) => pending.set(n, resolve))
    })
    const cache = createLabelCache(api)
    const done = ['1', '2', '3', '4'].map((n) => cache.probe(n))
    await new Promise((r) => setTimeout(r, 0))
    expect(calls.map((c) => c.path)).toHaveLength(3)
    expect(cache.state('4').kind).toBe('loading')
    pending.get('1')!(json(200, { orderNumber: '1', hasLabel: false }))
    await done[0]
    await new Promise((r) => setTimeout(r, 0))
    expect(calls).toHaveLength(4)
    expect(calls[3].path).toBe('/api/v1/shipping/labels/4?metadata=1')
  })

  it('forgets a probe without cancelling its read once it is out, keeps the newer answer, and drops a queued one', async () => {
    const pending: Array<[string, (r: Response) => void]> = []
    const { api, calls } = client((call) => {
      const n = call.path.split('/').at(-1)!.split('?')[0]
      return new Promise<Response>((resolve) => pending.push([n, resolve]))
    })
    const cache = createLabelCache(api)
    const tick = () => new Promise((r) => setTimeout(r, 0))
    for (const n of ['A', 'B', 'C', 'D']) void cache.probe(n)
    await tick()
    expect(calls.map((c) => c.path.split('?')[0])).toEqual(['A', 'B', 'C'].map((n) => `/api/v1/shipping/labels/${n}`))
    // A fresh list forgets A (its read is out) and D (still queued).
    cache.invalidate('A')
    cache.invalidate('D')
    expect(calls[0].init.signal?.aborted).not.toBe(true)
    const again = cache.probe('A')
    const answer = (n: string, hasLabel: boolean) => pending.find(([m]) => m === n)![1](json(200, { orderNumber: n, hasLabel }))
    answer('B', false)
    answer('C', false)
    await tick()
    // The newer read of A goes out; the forgotten D does not.
    expect(calls.map((c) => c.path.split('/').at(-1)!.split('?')[0])).toEqual(['A', 'B', 'C', 'A'])
    pending[3][1](json(200, { orderNumber: 'A', hasLabel: false }))
    await again
    pending[0][1](json(200, { orderNumber: 'A', hasLabel: true }))
    await tick()
    expect(cache.state('A').kind).toBe('absent')
    expect(cache.state('D').kind).toBe('unknown')
  })
})

describe('labels of a page', () => {
  it('probes the listed orders again while they are unknown, and no longer once they leave the list', async () => {
    const { api, calls } = client((call) => {
      const n = call.path.split('/').at(-1)!.split('?')[0]
      return json(200, { orderNumber: n, hasLabel: n === 'A' })
    })
    const cache = createLabelCache(api)
    const orders = ref(['A', 'B'])
    const stop = keepProbed(cache, () => orders.value)
    const probed = () => calls.splice(0).map((c) => c.path.split('/').at(-1)!.split('?')[0])
    await flushPromises()
    expect(probed()).toEqual(['A', 'B'])
    expect([cache.state('A').kind, cache.state('B').kind]).toEqual(['present', 'absent'])
    // A failed opening forgets one order, a sign-in change every order.
    cache.invalidate('A')
    await flushPromises()
    expect(probed()).toEqual(['A'])
    cache.invalidate()
    await flushPromises()
    expect(probed().sort()).toEqual(['A', 'B'])
    orders.value = ['B', 'C']
    cache.invalidate('A')
    await flushPromises()
    expect(probed()).toEqual(['C'])
    stop()
    cache.invalidate()
    await flushPromises()
    expect(probed()).toEqual([])
  })
})

describe('Defektur coverage', () => {
  const row = (orderNumber: string, channel: string): OrderRow => ({ orderNumber, channel, name: '', reservationStatus: 'manufactured' })

  it('checks the shipping orders once each, in chunks of twenty', async () => {
    const queue = [...Array.from({ length: 45 }, (_, i) => row(`S-${i}`, 'shipping')), row('P-1', 'pickup'), row('S-0', 'shipping')]
    const numbers = ordersToCheck(queue)
    expect(numbers).toHaveLength(45)
    expect(numbers).not.toContain('P-1')
    const { api, calls } = client((call) =>
      json(200, { orders: (call.body as { orderNumbers: string[] }).orderNumbers.map((n) => ({ orderNumber: n, covered: false, code: 'NO_MATCH' })) }),
    )
    const entries = await createCoverageChecker(api).check(numbers)
    expect(calls.map((c) => (c.body as { orderNumbers: string[] }).orderNumbers.length)).toEqual([20, 20, 5])
    expect(entries).toHaveLength(45)
  })

  it('lets a newer check replace a running one after its current chunk', async () => {
    let release: (() => void) | undefined
    const { api, calls } = client(async (call) => {
      const numbers = (call.body as { orderNumbers: string[] }).orderNumbers
      if (numbers[0] === 'old-0') await new Promise<void>((r) => (release = r))
      return json(200, { orders: numbers.map((n) => ({ orderNumber: n })) })
    })
    const checker = createCoverageChecker(api)
    const older = checker.check(Array.from({ length: 30 }, (_, i) => `old-${i}`))
    await new Promise((r) => setTimeout(r, 0))
    const newer = checker.check(['new-1'])
    await new Promise((r) => setTimeout(r, 0))
    expect(calls).toHaveLength(1)
    release!()
    await expect(older).rejects.toThrow()
    expect((await newer).map((e) => e.orderNumber)).toEqual(['new-1'])
    expect(calls).toHaveLength(2)
  })
})
