import { afterEach, describe, expect, it } from 'vitest'
import { flushPromises } from '@vue/test-utils'
import { effectScope, ref, type Ref } from 'vue'
import { createApiClient, resetWriteTracking } from '../api/client'
import { setNoticeTranslator, setToastSink } from '../api/notices'
import { createCatalogue, translatorOf } from '../i18n/catalogue'
import { formatNumber } from '../lib/formatters'
import { fakeFetch, json, type Call } from '../testing/fakeFetch'
import { tabDrafts } from './benchDraft'
import { useFilling, type FillingOptions, type FillingRoom, type FocusTarget } from './useFilling'

// The bench without a page: a fake server by route, the German texts, the
// toasts and focus requests collected.

const SCAN = {
  orderNumber: '2026-F-1',
  customer: { firstName: 'Eva', lastName: 'Muster' },
  items: [
    { name: 'Blüte A', pzn: '01234567', targetGrams: 5, toleranceGrams: 0.05 },
    { name: 'Blüte B', pzn: '07654321', targetGrams: 2, toleranceGrams: 0.05 },
  ],
  target: { totalGrams: 7, complete: true },
}

type Routes = Record<string, (call: Call) => Response | Promise<Response>>
const DEFAULTS: Routes = {
  '/api/v1/settings': () => json(200, { cannabis: { packmittelOptions: ['Dose'], defaultPackmittel: 'Dose' } }),
  '/api/v1/stations/filling-profile': (c) => json(200, { proposeBatch: (c.body as { proposeBatch?: boolean })?.proposeBatch ?? true }),
  '/api/v1/scan': () => json(200, SCAN),
  '/api/v1/orders/locks/claim': (c) =>
    json(200, { held: true, leases: (c.body as { orderNumbers: string[] }).orderNumbers.map((n) => ({ orderNumber: n, leaseId: `L-${n}` })) }),
  '/api/v1/batch-production/coverage': () => json(200, { orders: [{ orderNumber: '2026-F-1', covered: false, matches: [] }] }),
  '/api/v1/filling/batches': (c) =>
    json(200, c.path.includes('01234567') ? { proposal: { batchNumber: 'LOT-A' }, batches: [{ batchNumber: 'LOT-A' }, { batchNumber: 'LOT-A2' }] } : { batches: [] }),
  '/api/v1/scan/weight': () => json(201, { record: { orderNumber: '2026-F-1', revision: 1, measuredGrams: 7 }, recorded: true, releasePermitted: true }),
  '/api/v1/orders': () => json(200, { orders: [{ orderNumber: '2026-F-9', name: 'Eva Muster', reservationStatus: 'confirmed' }] }),
}

const CONFIG: FillingRoom = { statuses: ['manufactured'], completionStatuses: { finish: 'manufactured' } }

function bench(
  routes: Routes = {},
  options: {
    operator?: string
    config?: FillingRoom | null
    room?: Ref<FillingRoom | null>
    rehearsal?: boolean
    simulatedPan?: boolean
    drafts?: FillingOptions['drafts']
  } = {},
) {
  resetWriteTracking()
  const t = translatorOf(createCatalogue('de'))
  setNoticeTranslator(t)
  const toasts: string[] = []
  setToastSink((_kind, message) => toasts.push(message))
  const server = fakeFetch((call) => {
    const route = call.path.split('?')[0]
    return (routes[route] ?? DEFAULTS[route] ?? (() => json(200, {})))(call)
  })
  const focused: FocusTarget[] = []
  const scope = effectScope()
  const filling = scope.run(() =>
    useFilling({
      api: createApiClient({ fetch: server.fetch }),
      t,
      config: () => (options.room ? options.room.value : options.config === undefined ? CONFIG : options.config),
      operator: () => options.operator ?? 'Anna Abfüller',
      focus: (target) => focused.push(target),
      feed: null,
      clock: () => 1_000_000,
      typedGrams: (g) => formatNumber('de', g, { maximumFractionDigits: 3, useGrouping: false }),
      rehearsal: () => options.rehearsal ?? false,
      simulatedPan: () => options.simulatedPan ?? false,
      drafts: options.drafts,
    }),
  )!
  const posted = () => server.calls.filter((c) => c.path === '/api/v1/scan/weight').map((c) => c.body as Record<string, unknown>)
  return { filling, server, toasts, focused, posted, stop: () => scope.stop() }
}

// Types every position's target as its weight.
function weighAll(filling: ReturnType<typeof bench>['filling']) {
  SCAN.items.forEach((item, i) => (filling.positions.value[i].measured = String(item.targetGrams)))
}

async function loaded(routes: Routes = {}, options: Parameters<typeof bench>[1] = {}) {
  const b = bench(routes, options)
  b.filling.start()
  await flushPromises()
  await b.filling.load('2026-F-1')
  await flushPromises()
  return b
}

afterEach(() => setToastSink(null))

async function saveWith(
  prepare: (f: ReturnType<typeof bench>['filling']) => void,
  routes: Routes = {},
  status: string | undefined = 'manufactured',
) {
  const b = await loaded(routes)
  // Every position weighed at its target unless the case says otherwise.
  weighAll(b.filling)
  prepare(b.filling)
  await flushPromises()
  b.filling.finish()
  await b.filling.save({ status, mail: { sendMail: false, sendBcc: false, mailTemplateId: '' } })
  await flushPromises()
  return b
}

describe('useFilling: loading an order', () => {
  it('takes the lock, shares one batch request per product, adopts proposals and moves the focus', async () => {
    const { filling, server, focused } = await loaded()
    expect(server.calls.find((c) => c.path === '/api/v1/orders/locks/claim')!.body).toEqual({ step: 'filling', orderNumbers: ['2026-F-1'] })
    expect(server.calls.filter((c) => c.path.startsWith('/api/v1/filling/batches'))).toHaveLength(2)
    expect(filling.positions.value.map((p) => [p.batch, p.verdict])).toEqual([['LOT-A', 'confirmed'], ['', null]])
    expect(filling.packaging.value).toBe('Dose')
    expect(focused).toEqual(['order', 'firstBatch'])
  })

  it('falls back to a search, shows refusals with the status and ignores an older load', async () => {
    const cases: Array<{ name: string; scan: Response; fallback: boolean; hits: number | null; toast?: string }> = [
      { name: 'not an order code', scan: json(404, { error: { code: 'order.not_found' } }), fallback: true, hits: 1 },
      { name: 'no fallback asked', scan: json(404, { error: { code: 'order.not_found' } }), fallback: false, hits: null, toast: 'Die Bestellung wurde nicht gefunden.' },
      {
        name: 'a filling refusal',
        scan: json(412, { error: { code: 'resource.precondition_failed', params: { reason: 'filling_payment_required', status: 'confirmed' } } }),
        fallback: true,
        hits: null,
        toast: 'Die Zahlung steht aus (Bestätigt).',
      },
      { name: 'a malformed scan answer', scan: json(200, { items: 'none' }), fallback: true, hits: null, toast: 'Ein interner Fehler ist aufgetreten.' },
    ]
    for (const c of cases) {
      const { filling, toasts } = bench({ '/api/v1/scan': () => c.scan.clone() })
      await filling.load('irgendwas', c.fallback)
      await flushPromises()
      expect(filling.hits.value?.length ?? null, c.name).toBe(c.hits)
      expect(filling.order.value, c.name).toBeNull()
      expect(toasts.at(-1), c.name).toBe(c.toast)
    }
  })

  it('voids the answer of a load that a newer one overtook', async () => {
    let answer: ((r: Response) => void) | undefined
    const { filling } = bench({
      '/api/v1/scan': (c) =>
        (c.body as { qr: string }).qr === 'slow' ? new Promise((resolve) => (answer = resolve)) : json(200, { ...SCAN, orderNumber: '2026-F-2' }),
      '/api/v1/orders/locks/claim': (c) => json(200, { held: true, leases: [{ orderNumber: (c.body as { orderNumbers: string[] }).orderNumbers[0], leaseId: 'L' }] }),
    })
    const slow = filling.load('slow')
    filling.busy.value = false // a second scan while the first is under way
    await filling.load('fast')
    answer!(json(200, SCAN))
    await slow
    await flushPromises()
    expect(filling.order.value?.orderNumber).toBe('2026-F-2')
  })

  it('prefills single lines from released batch stock and shows a covered order without positions', async () => {
    const matches = [
      { batchProductionNumber: 'D-7', name: 'Blüte B', remaining: 2, line: 2 },
      { batchProductionNumber: 'D-8', name: 'Blüte B', remaining: 1, line: 2 },
    ]
    const partial = await loaded({ '/api/v1/batch-production/coverage': () => json(200, { orders: [{ orderNumber: '2026-F-1', covered: false, matches }] }) })
    expect(partial.filling.positions.value[1]).toMatchObject({ batch: 'D-7', measured: '2', prefilled: true, manual: true })
    expect(partial.filling.total.value).toBe('2')
    const covered = await loaded({ '/api/v1/batch-production/coverage': () => json(200, { orders: [{ orderNumber: '2026-F-1', covered: true, matches }] }) })
    expect(covered.filling.coverage.value?.covered).toBe(true)
    expect(covered.filling.positions.value.every((p) => p.batch === '' || p.batch === 'LOT-A')).toBe(true)
  })
})

describe('useFilling: weights and batches', () => {
  it('puts balance readings into the focused position and sums the total', async () => {
    const { filling } = await loaded()
    filling.focusIndex.value = 1
    filling.acceptReading(2.001, 'stable')
    filling.acceptReading(4.999, 'stable')
    await flushPromises()
    // Every mass in the German form, whatever the balance sent.
    expect(filling.positions.value.map((p) => p.measured)).toEqual(['', '4,999'])
    expect(filling.total.value).toBe('4,999')
    expect(filling.mode.value).toBe('scale')
    filling.positions.value[1].measured = '5'
    await flushPromises()
    expect(filling.mode.value).toBe('manual')
  })

  it('judges each Enter in a batch field', async () => {
    const cases: Array<{ index: number; typed: string; outcome: string; batch: string; verdict: string | null }> = [
      { index: 0, typed: ']C1 01234567', outcome: 'stay', batch: '', verdict: 'pzn' },
      { index: 0, typed: 'lot-a', outcome: 'next', batch: 'LOT-A', verdict: 'confirmed' },
      { index: 0, typed: 'LOT-X', outcome: 'next', batch: 'LOT-X', verdict: 'deviating' },
      { index: 1, typed: 'LOT-X', outcome: 'next', batch: 'LOT-X', verdict: null },
      { index: 1, typed: '  ', outcome: 'ignored', batch: 'LOT-X', verdict: null },
    ]
    const { filling, toasts } = await loaded()
    for (const c of cases) {
      expect(filling.enterBatch(c.index, c.typed), c.typed).toBe(c.outcome)
      expect(filling.positions.value[c.index], c.typed).toMatchObject({ batch: c.batch, verdict: c.verdict })
    }
    expect(toasts).toEqual(['Das war die PZN, nicht die Charge.'])
  })

  it('puts the chosen position’s target on the demonstration’s simulated pan', async () => {
    const placed = (b: ReturnType<typeof bench>) => b.server.calls.filter((c) => c.path === '/api/v1/scale/place').map((c) => c.body)
    const demo = await loaded({}, { simulatedPan: true })
    // Nothing goes on the pan before the panel has tared it.
    expect(placed(demo)).toEqual([])
    demo.filling.panReady()
    await flushPromises()
    expect(placed(demo)).toEqual([{ grams: 5 }])
    demo.filling.selectPosition(1)
    await flushPromises()
    demo.filling.acceptReading(2, 'stable')
    await flushPromises()
    expect(placed(demo)).toEqual([{ grams: 5 }, { grams: 2 }])
    expect(demo.server.calls.find((c) => c.path === '/api/v1/scale/place')!.headers['X-Kalvento-Background']).toBe('1')
    const pharmacy = await loaded()
    pharmacy.filling.panReady()
    pharmacy.filling.selectPosition(1)
    await flushPromises()
    expect(placed(pharmacy)).toEqual([])
  })

  it('forgets adopted proposals when the station stops proposing, keeping what was typed', async () => {
    const { filling } = await loaded()
    filling.typeBatch(1, 'MINE')
    await filling.setProposeBatch(false)
    await flushPromises()
    expect(filling.positions.value.map((p) => p.batch)).toEqual(['', 'MINE'])
    expect(filling.listOf(0)).toBeUndefined()
  })
})

describe('useFilling: saving', () => {
  it('sends the record the form holds', async () => {
    const cases: Array<{ name: string; prepare: (f: ReturnType<typeof bench>['filling']) => void; want: Record<string, unknown>; absent: string[] }> = [
      {
        name: 'typed weights, a count and a status',
        prepare: (f) => {
          f.positions.value[0].measured = '5,01'
          f.packageCount.value = ' 3 '
        },
        want: {
          orderNumber: '2026-F-1', operator: 'Anna Abfüller', source: 'manual', value: 7.01, unit: 'g', packagingMaterial: 'Dose',
          packageCount: 3, items: [{ measuredGrams: 5.01, batchNumber: 'LOT-A', batchProposed: 'LOT-A' }, { measuredGrams: 2 }],
          completion: { status: 'manufactured' }, confirmedAgeMs: 0, confirmedAt: new Date(1_000_000).toISOString(),
        },
        absent: ['stability', 'allowReplace', 'boveda'],
      },
      {
        name: 'without weighing, a count that is no whole number',
        prepare: (f) => {
          f.withoutWeighing.value = true
          f.total.value = '9'
          f.packageCount.value = '2.5'
        },
        want: { source: 'not-weighed' },
        absent: ['value', 'unit', 'packageCount', 'stability'],
      },
      {
        name: 'a balance reading with its stability',
        prepare: (f) => f.acceptReading(5, 'stable'),
        want: { source: 'scale', value: 7, stability: 'stable' },
        absent: [],
      },
    ]
    for (const c of cases) {
      const { posted } = await saveWith(c.prepare)
      const body = posted().at(-1)!
      expect(body, c.name).toMatchObject(c.want)
      for (const member of c.absent) expect(body, `${c.name}: ${member}`).not.toHaveProperty(member)
    }
  })

  it('shows what the answer came to and always closes the confirmation', async () => {
    const answers: Array<{ answer: Response; kind: string | null; toast?: string }> = [
      { answer: json(201, { recorded: true, releasePermitted: true, record: { revision: 2, measuredGrams: 5 } }), kind: 'recorded' },
      { answer: json(201, { recorded: true, releasePermitted: false, statusChangePermitted: true }), kind: 'deviation' },
      { answer: json(201, { recorded: true }), kind: 'blocked' },
      { answer: json(201, { recorded: false }), kind: 'rehearsal' },
      { answer: json(409, { error: { code: 'weighing.confirmation_expired' } }), kind: null, toast: 'expired' },
      { answer: json(201, { recorded: 'yes' }), kind: null, toast: 'Ein interner Fehler ist aufgetreten.' },
    ]
    for (const a of answers) {
      const { filling, toasts } = await saveWith(() => undefined, { '/api/v1/scan/weight': () => a.answer.clone() })
      expect(filling.result.value?.kind ?? null).toBe(a.kind)
      expect(filling.confirming.value).toBeNull()
      expect(filling.busy.value).toBe(false)
      if (a.toast === 'expired') expect(toasts).toHaveLength(1)
      else if (a.toast) expect(toasts.at(-1)).toBe(a.toast)
    }
  })

  it('preselects no status for a weighing outside its tolerance and says when nothing is saved', async () => {
    const cases = [
      { name: 'within', measured: '5,04', rehearsal: false, status: 'manufactured', deviating: [], description: 'stations.filling.confirmDescription' },
      { name: 'outside', measured: '5,06', rehearsal: false, status: '', deviating: [1], description: 'stations.filling.confirmDeviationRefused' },
      { name: 'test mode', measured: '5', rehearsal: true, status: 'manufactured', deviating: [], description: 'stations.filling.confirmRehearsal' },
    ]
    for (const c of cases) {
      const { filling } = await loaded({}, { rehearsal: c.rehearsal })
      filling.positions.value[0].measured = c.measured
      await flushPromises()
      expect([filling.confirmStatus.value, filling.deviating.value, filling.confirmDescription.value], c.name).toEqual([
        c.status, c.deviating, c.description,
      ])
    }
  })

  it('marks a result outside the tolerance, by the answer or by the bench', async () => {
    const cases = [
      { name: 'rehearsal, answer exceeded', measured: '5', answer: { recorded: false, record: { comparison: { status: 'exceeded' } } }, kind: 'rehearsal', out: true },
      { name: 'rehearsal, position exceeded', measured: '5', answer: { recorded: false, record: { items: [{ status: 'exceeded' }] } }, kind: 'rehearsal', out: true },
      { name: 'rehearsal, bench deviates', measured: '5,2', answer: { recorded: false }, kind: 'rehearsal', out: true },
      { name: 'rehearsal within', measured: '5', answer: { recorded: false, record: { comparison: { status: 'within' } } }, kind: 'rehearsal', out: false },
      { name: 'deviation recorded', measured: '5,2', answer: { recorded: true, statusChangePermitted: true }, kind: 'deviation', out: true },
    ]
    for (const c of cases) {
      // Without a status: the rule of the settings refuses one with a deviation.
      const { filling } = await saveWith((f) => (f.positions.value[0].measured = c.measured), { '/api/v1/scan/weight': () => json(201, c.answer) }, '')
      expect([filling.result.value?.kind, filling.result.value?.outOfTolerance], c.name).toEqual([c.kind, c.out])
    }
  })

  it('asks for the operator first and refuses a status the room may not set', async () => {
    const nobody = await loaded({}, { operator: '' })
    nobody.filling.finish()
    expect(nobody.filling.confirming.value).toBeNull()
    expect(nobody.filling.operatorFault.value).toBe(true)
    expect(nobody.toasts.at(-1)).toBe('Bearbeiter ist erforderlich.')
    const { filling, posted } = await loaded()
    weighAll(filling)
    await flushPromises()
    filling.finish()
    await filling.save({ status: 'delivered', mail: { sendMail: false, sendBcc: false, mailTemplateId: '' } })
    expect(posted()).toHaveLength(0)
    expect(filling.confirming.value).not.toBeNull()
  })

  it('keeps the confirmation open over an equal configuration of a reloaded page, and ends it on a real change', async () => {
    // Every lock of an order announces the stations' data, and the room's
    // page then hands over its configuration anew, unchanged.
    const room = ref<FillingRoom | null>(structuredClone(CONFIG))
    const { filling } = await loaded({}, { room })
    weighAll(filling)
    await flushPromises()
    filling.finish()
    expect(filling.confirming.value).not.toBeNull()
    room.value = structuredClone(CONFIG)
    await flushPromises()
    expect(filling.confirming.value).not.toBeNull()
    room.value = { statuses: ['manufactured', 'inprocess'], completionStatuses: { finish: 'inprocess' } }
    await flushPromises()
    expect(filling.confirming.value).toBeNull()
  })

  it('preselects the room finish status and offers the room statuses', () => {
    const cases: Array<{ config: FillingRoom | null; finish: string; choosable: string[] }> = [
      { config: null, finish: 'manufactured', choosable: ['manufactured'] },
      { config: { statuses: ['manufactured', 'inprocess'], completionStatuses: { finish: 'inprocess' } }, finish: 'inprocess', choosable: ['manufactured', 'inprocess'] },
      { config: { statuses: ['inprocess'] }, finish: '', choosable: ['inprocess'] },
    ]
    for (const c of cases) {
      const { filling } = bench({}, { config: c.config })
      expect(filling.finishStatus.value).toBe(c.finish)
      expect(filling.choosable.value).toEqual(c.choosable)
    }
  })
})

describe('useFilling: what the bench refuses and keeps', () => {
  it('confirms nothing while a position has no valid weight, and says why at the field', async () => {
    const cases: Array<{ second: string; problem: string }> = [
      { second: '-1', problem: 'negative' },
      { second: 'abc', problem: 'malformed' },
      { second: '12,5,3', problem: 'malformed' },
      { second: '1e9', problem: 'malformed' },
      { second: '5.000', problem: 'ambiguous' },
      { second: '', problem: 'missing' },
    ]
    for (const c of cases) {
      const { filling, posted, focused, toasts } = await loaded()
      filling.positions.value[0].measured = '10'
      filling.positions.value[1].measured = c.second
      await flushPromises()
      // A weight that cannot be read makes no total of the others.
      expect(filling.total.value, c.second).toBe(c.problem === 'missing' ? '10' : '')
      filling.finish()
      await filling.save({ status: 'manufactured', mail: { sendMail: false, sendBcc: false, mailTemplateId: '' } })
      expect(filling.confirming.value, c.second).toBeNull()
      expect(posted(), c.second).toHaveLength(0)
      expect([filling.weightProblem(0), filling.weightProblem(1)], c.second).toEqual([null, c.problem])
      expect(filling.unweighed.value, c.second).toEqual([2])
      expect(focused.at(-1), c.second).toBe('firstInvalid')
      expect(toasts, c.second).toEqual([])
      filling.positions.value[1].measured = '5,01'
      await flushPromises()
      expect(filling.total.value, c.second).toBe('15,01')
      filling.finish()
      expect(filling.confirming.value, c.second).not.toBeNull()
    }
  })

  it('keeps accepted readings and typed lots over a reload, and drops them once the filling is filed', async () => {
    const store = new Map<string, string>()
    const storage = {
      getItem: (k: string) => store.get(k) ?? null,
      setItem: (k: string, v: string) => void store.set(k, v),
      removeItem: (k: string) => void store.delete(k),
    } as unknown as Storage
    const drafts = () => tabDrafts(() => storage, () => 'acc-1')
    const first = await loaded({}, { drafts: drafts() })
    first.filling.acceptReading(5, 'stable')
    first.filling.typeBatch(1, 'LOT-TYPED')
    await flushPromises()
    first.stop()

    // The page again: the order left open comes back with its work.
    const again = bench({}, { drafts: drafts() })
    again.filling.start()
    await flushPromises()
    expect(again.filling.order.value?.orderNumber).toBe('2026-F-1')
    expect(again.filling.positions.value.map((p) => [p.measured, p.batch])).toEqual([['5', 'LOT-A'], ['', 'LOT-TYPED']])
    expect([again.filling.mode.value, again.filling.restored.value]).toEqual(['scale', true])

    // Another account in this tab finds nothing of it.
    const other = bench({}, { drafts: tabDrafts(() => storage, () => 'acc-2') })
    other.filling.start()
    await flushPromises()
    expect(other.filling.order.value).toBeNull()

    again.filling.positions.value[1].measured = '2'
    await flushPromises()
    again.filling.finish()
    await again.filling.save({ status: 'manufactured', mail: { sendMail: false, sendBcc: false, mailTemplateId: '' } })
    await flushPromises()
    expect(again.filling.result.value?.kind).toBe('recorded')
    expect(drafts().read('2026-F-1')).toBeNull()
  })

  it('after a blocked filling weighs again on the same bench, and the next filling replaces it', async () => {
    const { filling, posted, focused } = await saveWith((f) => (f.positions.value[0].measured = '5,2'), {
      '/api/v1/scan/weight': () => json(201, { recorded: true, releasePermitted: false, statusChangePermitted: false, record: { revision: 1 } }),
    }, '')
    expect(filling.result.value?.kind).toBe('blocked')
    expect(filling.order.value?.alreadyRecorded).toBe(true)
    filling.reweigh()
    expect(filling.result.value).toBeNull()
    expect(filling.positions.value.map((p) => [p.measured, p.batch])).toEqual([['', 'LOT-A'], ['', '']])
    expect(focused.at(-1)).toBe('firstMeasured')
    weighAll(filling)
    await flushPromises()
    filling.finish()
    await filling.save({ status: 'manufactured', mail: { sendMail: false, sendBcc: false, mailTemplateId: '' } })
    expect(posted().at(-1)).toMatchObject({ allowReplace: true, value: 7 })
  })
})
