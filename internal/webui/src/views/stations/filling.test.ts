import { afterEach, describe, expect, it } from 'vitest'
import { flushPromises } from '@vue/test-utils'
import { defineComponent } from 'vue'
import { createMemoryHistory, createRouter } from 'vue-router'
import { setToastSink } from '../../api/notices'
import { json, type Call } from '../../testing/fakeFetch'
import { allInPage, inPage, mountWith } from '../../testing/mountWith'
import StationsView from './StationsView.vue'

afterEach(() => {
  setToastSink(null)
  document.body.innerHTML = ''
  // The bench keeps its unsaved work in the tab.
  sessionStorage.clear()
})

const blank = defineComponent({ render: () => null })
const SCAN = {
  orderNumber: '2026-F-1',
  customer: { firstName: 'Eva', lastName: 'Muster' },
  items: [
    { name: 'Blüte A', pzn: '01234567', targetGrams: 5, toleranceGrams: 0.05 },
    { name: 'Blüte A', pzn: '01234567', targetGrams: 5, toleranceGrams: 0.05 },
  ],
  target: { totalGrams: 10, complete: true },
}

type Overrides = Record<string, (call: Call) => Response>
function bench(overrides: Overrides = {}) {
  return (call: Call): Response => {
    const route = call.path.split('?')[0]
    const own = overrides[route]
    if (own) return own(call)
    switch (route) {
      case '/api/v1/rooms':
        return json(200, { rooms: [{ key: 'filling', handlesOrders: true }] })
      case '/api/v1/rooms/filling/config':
        return json(200, { statuses: ['manufactured'], completionStatuses: { finish: 'manufactured' } })
      case '/api/v1/settings':
        return json(200, { cannabis: { packmittelOptions: ['Dose'], defaultPackmittel: 'Dose' } })
      case '/api/v1/stations/filling-profile':
        return json(200, { proposeBatch: true })
      case '/api/v1/scan':
        return json(200, SCAN)
      case '/api/v1/orders/locks/claim':
        return json(200, { held: true, leases: [{ orderNumber: '2026-F-1', leaseId: 'L1' }] })
      case '/api/v1/batch-production/coverage':
        return json(200, { orders: [{ orderNumber: '2026-F-1', covered: false, matches: [] }] })
      case '/api/v1/filling/batches':
        return json(200, { proposal: { batchNumber: 'LOT-1', expiry: '2027-03' }, batches: [{ batchNumber: 'LOT-1' }, { batchNumber: 'LOT-2' }] })
      case '/api/v1/scale':
        return json(200, { ok: true, commands: [] })
      case '/api/v1/scale/weight':
        return json(200, { ok: true, ready: true, grams: 2.5, heldMs: 3000, stability: 'stable' })
      default:
        return json(200, {})
    }
  }
}

async function open(handler: (call: Call) => Response, order = '2026-F-1', room = 'filling') {
  const router = createRouter({ history: createMemoryHistory(), routes: [{ path: '/stations', component: blank }] })
  await router.push(`/stations?room=${room}&order=${order}`)
  // A station: its filling profile is read.
  const mounted = mountWith(StationsView, { handler, router, session: (s) => (s.station = 'station-1') })
  mounted.session.user = { displayName: 'Anna Abfüller' } as never
  await flushPromises()
  return mounted
}

describe('filling bench', () => {
  it('loads an order, shares one batch request per product and adopts the proposal', async () => {
    const { server } = await open(bench())
    expect(server.calls.find((c) => c.path === '/api/v1/scan')!.body).toEqual({ qr: '2026-F-1', room: 'filling' })
    expect(server.calls.filter((c) => c.path.startsWith('/api/v1/filling/batches'))).toHaveLength(1)
    const batches = allInPage<HTMLInputElement>('[data-filling-batch]')
    expect(batches.map((b) => b.value)).toEqual(['LOT-1', 'LOT-1'])
    expect(inPage('[data-filling-batch-note]')!.textContent).toContain('2027-03')
  })

  it('shows neither positions nor save for an order covered by batch production', async () => {
    await open(
      bench({
        '/api/v1/batch-production/coverage': () =>
          json(200, { orders: [{ orderNumber: '2026-F-1', covered: true, matches: [{ batchProductionNumber: 'D-1', name: 'Blüte A', remaining: 3 }] }] }),
      }),
    )
    expect(inPage('[data-filling-coverage]')!.textContent).toContain('D-1')
    expect(inPage('[data-filling-positions]')).toBeNull()
    expect(inPage('[data-filling-finish]')).toBeNull()
  })

  it('empties a batch field that received the PZN and keeps the focus there', async () => {
    const { toasts } = await open(bench())
    const field = allInPage<HTMLInputElement>('[data-filling-batch]')[1]
    field.focus()
    field.value = ']C1 01234567'
    field.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true }))
    await flushPromises()
    expect(field.value).toBe('')
    expect(field.getAttribute('data-batch-verdict')).toBe('pzn')
    expect(document.activeElement).toBe(field)
    expect(toasts).toEqual([{ kind: 'error', message: 'Das war die PZN, nicht die Charge.' }])
  })

  it('takes a balance reading as the total without positions and turns manual when the total is edited', async () => {
    const { server } = await open(bench({ '/api/v1/scan': () => json(200, { ...SCAN, items: [] }) }))
    inPage<HTMLButtonElement>('[data-scale-accept]')!.click()
    await flushPromises()
    const total = inPage<HTMLInputElement>('[data-filling-total]')!
    expect(total.value).toBe('2,5')
    const finishWith = async () => {
      inPage<HTMLButtonElement>('[data-filling-finish]')!.click()
      await flushPromises()
      inPage<HTMLButtonElement>('[data-status-yes]')!.click()
      await flushPromises()
      return server.calls.filter((c) => c.path === '/api/v1/scan/weight').at(-1)!.body as Record<string, unknown>
    }
    expect(await finishWith()).toMatchObject({ source: 'scale', value: 2.5, unit: 'g', stability: 'stable', packagingMaterial: 'Dose' })
    inPage<HTMLButtonElement>('[data-filling-no]')?.click()
    await flushPromises()
    total.value = '2,6'
    total.dispatchEvent(new Event('input'))
    await flushPromises()
    const body = await finishWith()
    expect(body).toMatchObject({ source: 'manual', value: 2.6 })
    expect(body.stability).toBeUndefined()
  })

  it('says at the field what is wrong with a typed weight and opens no confirmation', async () => {
    const { server, toasts } = await open(bench())
    const measured = allInPage<HTMLInputElement>('[data-filling-measured]')
    measured[0].value = '10'
    measured[1].value = '5.000'
    for (const field of measured) field.dispatchEvent(new Event('input'))
    await flushPromises()
    expect(inPage<HTMLInputElement>('[data-filling-total]')!.value).toBe('')
    expect(measured[1].getAttribute('aria-invalid')).toBe('true')
    expect(inPage('[data-filling-weight-problem="ambiguous"]')!.textContent).toContain('Dezimalkomma')
    inPage<HTMLButtonElement>('[data-filling-finish]')!.click()
    await flushPromises()
    expect(inPage('[role="dialog"]')).toBeNull()
    expect(inPage('[data-filling-unweighed]')!.textContent).toContain('Position 2 hat kein gültiges Gewicht')
    expect(document.activeElement).toBe(measured[1])
    expect(toasts).toEqual([])
    expect(server.calls.filter((c) => c.path === '/api/v1/scan/weight')).toHaveLength(0)
  })

  it('ends an out-of-tolerance filling in a destructive notice, with no status preselected and no success dialog', async () => {
    await open(bench({ '/api/v1/scan/weight': () => json(201, { recorded: true, releasePermitted: false, statusChangePermitted: true, record: { revision: 2, measuredGrams: 10.2 } }) }))
    const measured = allInPage<HTMLInputElement>('[data-filling-measured]')
    measured[0].value = '5,2'
    measured[1].value = '5'
    for (const field of measured) field.dispatchEvent(new Event('input'))
    await flushPromises()
    expect(allInPage('[data-filling-verdict]').map((v) => v.textContent?.trim())).toEqual([
      'Außerhalb der Toleranz: +0,200 g (+4 %), Soll 5,000 g ± 0,050 g, erlaubt 4,950 bis 5,050 g',
      'Innerhalb der Toleranz: 0,000 g (0 %), Soll 5,000 g ± 0,050 g',
    ])
    inPage<HTMLButtonElement>('[data-filling-finish]')!.click()
    await flushPromises()
    expect(inPage<HTMLSelectElement>('[data-status-choice]')!.value).toBe('')
    expect(inPage('[data-filling-confirm-deviation]')!.textContent).toContain(
      'Position 1: 5,200 g gewogen, Soll 5,000 g ± 0,050 g, Abweichung +0,200 g (+4 %)',
    )
    inPage<HTMLButtonElement>('[data-status-yes]')!.click()
    await flushPromises()
    expect(inPage('[data-filling-result="recorded"]')).toBeNull()
    const notice = inPage('[data-filling-result="deviation"]')!
    expect(notice.getAttribute('role')).toBe('alert')
    expect(notice.className).toContain('text-destructive')
    expect(notice.textContent).toContain('Abweichung gespeichert – nicht freigegeben')
    expect(inPage('[data-filling-result-deviation]')).not.toBeNull()
  })

  it('says in the confirmation what the deviation rule does with a status, and offers only what the server takes', async () => {
    const cases = [
      { name: 'the rule refuses', block: undefined, says: 'kein Status gesetzt', offered: [''] },
      { name: 'the rule records', block: false, says: 'trotzdem gesetzt', offered: ['', 'manufactured'] },
    ]
    for (const c of cases) {
      await open(bench({ '/api/v1/settings': () => json(200, { cannabis: { packmittelOptions: ['Dose'], blockStatusOnToleranceDeviation: c.block } }) }))
      const measured = allInPage<HTMLInputElement>('[data-filling-measured]')
      measured[0].value = '5,2'
      measured[0].dispatchEvent(new Event('input'))
      measured[1].value = '5'
      measured[1].dispatchEvent(new Event('input'))
      await flushPromises()
      inPage<HTMLButtonElement>('[data-filling-finish]')!.click()
      await flushPromises()
      expect(inPage('[role="dialog"]')!.textContent, c.name).toContain(c.says)
      sessionStorage.clear()
      const options = [...inPage<HTMLSelectElement>('[data-status-choice]')!.options].map((o) => o.value)
      expect(options, c.name).toEqual(c.offered)
      document.body.innerHTML = ''
    }
  })

  it('shows the balance reading against the position it goes into, out of tolerance', async () => {
    await open(bench())
    const target = inPage('[data-scale-target]')!
    expect(target.getAttribute('data-scale-verdict')).toBe('deviating')
    expect(target.textContent).toContain('Abweichung -2,500 g (-50 %)')
    expect(target.textContent).toContain('Soll 5,000 g ± 0,050 g: erlaubt 4,950 bis 5,050 g')
    expect(inPage('[data-scale-out-of-tolerance]')).not.toBeNull()
    expect(inPage('[data-scale-tone-badge]')!.getAttribute('data-tone')).toBe('warning')
  })

  it('keeps a weighing whose status was not written and writes the status again on request', async () => {
    const statuses: Call[] = []
    const { server } = await open(
      bench({
        '/api/v1/scan/weight': () =>
          json(502, { error: { code: 'partner.unreachable', params: { weighingRecorded: true, revision: 3 } } }),
        '/api/v1/orders/status': (call) => {
          statuses.push(call)
          return json(200, statuses.length === 1 ? { updated: false, error: { code: 'partner.unreachable' } } : { updated: true, orderNumber: '2026-F-1' })
        },
      }),
    )
    for (const field of allInPage<HTMLInputElement>('[data-filling-measured]')) {
      field.value = '5'
      field.dispatchEvent(new Event('input'))
    }
    await flushPromises()
    inPage<HTMLButtonElement>('[data-filling-finish]')!.click()
    await flushPromises()
    inPage<HTMLButtonElement>('[data-status-yes]')!.click()
    await flushPromises()
    const notice = inPage('[data-filling-result="statusFailed"]')!
    expect(notice.textContent).toContain('Wägung gespeichert – Status nicht gesetzt')
    expect(notice.textContent).toContain('Fassung 3 mit 10,000 g ist gespeichert und bleibt es. Der Status „Hergestellt“ wurde nicht geschrieben')
    inPage<HTMLButtonElement>('[data-filling-retry-status]')!.click()
    await flushPromises()
    expect(statuses[0].body).toEqual({ room: 'filling', orderNumber: '2026-F-1', status: 'manufactured' })
    expect(inPage('[data-filling-result="statusFailed"]')).not.toBeNull()
    inPage<HTMLButtonElement>('[data-filling-retry-status]')!.click()
    await flushPromises()
    expect(inPage('[data-filling-result="statusFailed"]')).toBeNull()
    expect(inPage('[data-filling-result="recorded"]')).not.toBeNull()
    // Nothing was weighed twice.
    expect(server.calls.filter((c) => c.path === '/api/v1/scan/weight')).toHaveLength(1)
  })

  it('sends each entered batch with the batch number the bench proposed for it', async () => {
    const { server } = await open(bench())
    const measured = allInPage<HTMLInputElement>('[data-filling-measured]')
    for (const field of measured) {
      field.value = '5'
      field.dispatchEvent(new Event('input'))
    }
    const second = allInPage<HTMLInputElement>('[data-filling-batch]')[1]
    second.value = 'LOT-2'
    second.dispatchEvent(new Event('input'))
    await flushPromises()
    inPage<HTMLButtonElement>('[data-filling-finish]')!.click()
    await flushPromises()
    inPage<HTMLButtonElement>('[data-status-yes]')!.click()
    await flushPromises()
    const body = server.calls.filter((c) => c.path === '/api/v1/scan/weight').at(-1)!.body as Record<string, unknown>
    expect(body.items).toEqual([
      { measuredGrams: 5, batchNumber: 'LOT-1', batchProposed: 'LOT-1' },
      { measuredGrams: 5, batchNumber: 'LOT-2', batchProposed: 'LOT-1' },
    ])
  })

  it('names each filling refusal with the order status and closes an expired confirmation', async () => {
    let refusal = { code: 'resource.precondition_failed', params: { reason: 'filling_payment_required', status: 'confirmed' } }
    const { toasts } = await open(bench({ '/api/v1/scan/weight': () => json(409, { error: refusal }) }))
    for (const field of allInPage<HTMLInputElement>('[data-filling-measured]')) {
      field.value = '5'
      field.dispatchEvent(new Event('input'))
    }
    await flushPromises()
    inPage<HTMLButtonElement>('[data-filling-finish]')!.click()
    await flushPromises()
    inPage<HTMLButtonElement>('[data-status-yes]')!.click()
    await flushPromises()
    expect(toasts.at(-1)).toEqual({ kind: 'error', message: 'Die Zahlung steht aus (Bestätigt).' })
    refusal = { code: 'weighing.confirmation_expired', params: {} as never }
    inPage<HTMLButtonElement>('[data-filling-finish]')!.click()
    await flushPromises()
    inPage<HTMLButtonElement>('[data-status-yes]')!.click()
    await flushPromises()
    expect(inPage('[data-status-yes]')).toBeNull()
    expect(inPage<HTMLButtonElement>('[data-filling-finish]')!.disabled).toBe(false)
  })

  it('sorts the positions by each column and pages them, every field staying with its position', async () => {
    const items = Array.from({ length: 12 }, (_, i) => ({ name: `Blüte ${i + 1}`, pzn: '', targetGrams: 12 - i, toleranceGrams: 0.05 }))
    await open(bench({ '/api/v1/scan': () => json(200, { ...SCAN, items }), '/api/v1/filling/batches': () => json(200, { batches: [] }) }))
    const shown = () => allInPage('[data-filling-position]').map((r) => Number(r.getAttribute('data-filling-position')) + 1)
    expect(shown()).toEqual([1, 2, 3, 4, 5, 6, 7, 8, 9, 10])
    expect(inPage('[data-table-footer]')!.textContent).toContain('1–10 von 12')
    const measured = allInPage<HTMLInputElement>('[data-filling-measured]')
    for (const [row, value] of [[2, '0,5'], [0, '3'], [6, '1.25']] as const) {
      measured[row].value = value
      measured[row].dispatchEvent(new Event('input'))
    }
    await flushPromises()
    const head = (label: string) => allInPage<HTMLButtonElement>('[data-filling-positions] th button').find((b) => b.textContent?.trim() === label)!
    const cases: Array<{ column: string; clicks: number; first: number[] }> = [
      { column: 'Produkt', clicks: 2, first: [12, 11, 10, 9] },
      { column: 'Soll (g)', clicks: 1, first: [12, 11, 10, 9] },
      // Measured values sort as numbers; positions without one come last.
      { column: 'Ist (g)', clicks: 1, first: [3, 7, 1, 2] },
      { column: 'Ist (g)', clicks: 1, first: [1, 7, 3, 2] },
    ]
    for (const c of cases) {
      for (let k = 0; k < c.clicks; k++) head(c.column).click()
      await flushPromises()
      expect(shown().slice(0, 4), c.column).toEqual(c.first)
    }
    // The field of position 1 still holds its own value wherever it stands.
    expect(inPage<HTMLInputElement>('[data-filling-position="0"] [data-filling-measured]')!.value).toBe('3')
    inPage<HTMLButtonElement>('[data-table-footer] button[aria-label="Nächste Seite"]')!.click()
    await flushPromises()
    expect(shown()).toHaveLength(2)
  })
})

describe('room information', () => {
  it('says what brings an order into the room and what completing it sets', async () => {
    const rooms = {
      rooms: [
        { key: 'filling', handlesOrders: true, inboxStatuses: ['confirmed'], targetStatus: 'manufactured' },
        { key: 'quick-print', handlesOrders: false, inboxStatuses: [] },
      ],
    }
    const cases = [
      { room: 'filling', inbox: ['Bestätigt'], target: 'Hergestellt' },
      { room: 'quick-print', inbox: null, target: null },
    ]
    for (const c of cases) {
      await open(bench({ '/api/v1/rooms': () => json(200, rooms) }), '2026-F-1', c.room)
      inPage<HTMLButtonElement>('[data-room-info]')!.click()
      await flushPromises()
      const dialog = inPage('[data-room-overview]')!
      expect(dialog.closest('[role="dialog"]')!.textContent, c.room).toContain('Über diesen Raum')
      const badges = allInPage('[data-room-inbox] [data-tone]').map((b) => b.textContent?.trim())
      if (c.inbox) expect(badges, c.room).toEqual(c.inbox)
      else expect(inPage('[data-room-no-inbox]')!.textContent, c.room).toContain('Dieser Raum bearbeitet keine Bestellungen.')
      if (c.target) expect(inPage('[data-room-target]')!.textContent?.trim(), c.room).toBe(c.target)
      else expect(inPage('[data-room-no-target]')!.textContent, c.room).toContain('Der Abschluss setzt keinen Status.')
      document.body.innerHTML = ''
    }
  })

  it('shows the failure of a room list that does not fit, not a room', async () => {
    await open(bench({ '/api/v1/rooms': () => json(200, { rooms: [{ handlesOrders: true }] }) }))
    expect(inPage('[data-room-info]')).toBeNull()
    expect(inPage('[data-filling-bench]')).toBeNull()
    expect(inPage('[role="alert"]')!.textContent).toContain('Ein interner Fehler ist aufgetreten.')
  })
})
