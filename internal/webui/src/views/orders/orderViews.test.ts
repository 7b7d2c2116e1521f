import { afterEach, describe, expect, it, vi } from 'vitest'
import { flushPromises } from '@vue/test-utils'
import { defineComponent, h } from 'vue'
import { createMemoryHistory, createRouter } from 'vue-router'
import { createApiClient } from '../../api/client'
import { setToastSink } from '../../api/notices'
import { FILTER_DEFAULTS, rowActions } from '../../orders/inbox'
import { prescriptionAmount, runAccept, type PrescriptionRow } from '../../orders/prescriptions'
import type { OrderRow } from '../../orders/rows'
import { fakeFetch, json, type Call } from '../../testing/fakeFetch'
import { allInPage, inPage, mountWith } from '../../testing/mountWith'
import OrdersView from './OrdersView.vue'
import OrdersInbox from './OrdersInbox.vue'

afterEach(() => {
  setToastSink(null)
  vi.useRealTimers()
  document.body.innerHTML = ''
})

// The inbox's own list calls, without the stored-label probes of its page.
const inboxCalls = (calls: Call[]) => calls.filter((c) => c.path.startsWith('/api/v1/orders?'))

const blank = defineComponent({ render: () => h('div') })
async function at(address: string, component: object, handler: (call: Call) => Response | Promise<Response>, demo = false) {
  const router = createRouter({
    history: createMemoryHistory(),
    routes: [
      { path: '/stations', component: blank },
      { path: '/orders', component: blank },
    ],
  })
  await router.push(address)
  const mounted = mountWith(component, { handler, router })
  mounted.session.demo = demo
  mounted.session.roles = ['staff', 'pharmacist']
  await flushPromises()
  return { ...mounted, router }
}

const ORDERS = [
  { orderNumber: '2026-AB-001', name: 'Erika Muster', reservationStatus: 'new', prescriptionStatus: 'ok', paymentStatus: 'paid', channel: 'pickup', canProgress: true, createdAt: '2026-12-18T09:00:00Z' },
  { orderNumber: '2026-AB-002', name: 'Max Muster', reservationStatus: 'confirmed', canProgress: true, intakeApproval: { required: true }, createdAt: '2026-12-18T10:00:00Z' },
  { orderNumber: '2026-AB-003', name: 'Lea Lang', reservationStatus: 'new', statusPending: true, createdAt: '2026-12-17T10:00:00Z' },
]
const INBOX = {
  orders: ORDERS,
  count: 3,
  ready: ['2026-AB-001'],
  stale: [],
  pickupReady: [],
  summary: { total: 3, approvalRequired: 1, ready: 1, pickupReady: 0, stale: 0 },
}

describe('orders inbox', () => {
  it('lists the orders with five metrics and rewrites the address on a metric click', async () => {
    const { server, router } = await at('/stations?room=office', OrdersInbox, ({ path }) =>
      path.startsWith('/api/v1/orders?') ? json(200, INBOX) : json(404, null),
    )
    expect(server.calls[0].path).toBe('/api/v1/orders?maxAgeDays=14')
    expect(allInPage('[data-metric]').map((m) => [...m.querySelectorAll('span')].map((s) => s.textContent).join(' '))).toEqual([
      'Offen 3', 'Freigabe nötig 1', 'Bereit zur Abfüllung 1', 'Abholbereit 0', 'Liegen lange 0',
    ])
    // Newest first; the row whose status is being sent cannot be selected.
    expect(allInPage('[data-order-row]').map((r) => r.dataset.orderRow)).toEqual(['2026-AB-002', '2026-AB-001', '2026-AB-003'])
    expect(allInPage<HTMLInputElement>('[data-select-row]').map((c) => c.disabled)).toEqual([false, false, true])

    inPage<HTMLButtonElement>('[data-metric="ready"]')!.click()
    await flushPromises()
    expect(router.currentRoute.value.query).toEqual({ room: 'office', ready: '1' })
    expect(inboxCalls(server.calls).at(-1)!.path).toBe('/api/v1/orders?maxAgeDays=14&ready=1')
    expect(inPage('[data-metric="ready"]')!.getAttribute('aria-pressed')).toBe('true')
  })

  it('does not apply a minimum age beyond the range or with a decimal point', async () => {
    vi.useFakeTimers()
    const { server, wrapper } = await at('/stations', OrdersInbox, () => json(200, INBOX))
    for (const value of ['36501', '1.5']) {
      await wrapper.find('[data-filter-min-age]').setValue(value)
      await vi.advanceTimersByTimeAsync(600)
      expect(wrapper.find('[data-age-invalid]').exists()).toBe(true)
    }
    expect(inboxCalls(server.calls)).toHaveLength(1)
    await wrapper.find('[data-filter-min-age]').setValue('3')
    await vi.advanceTimersByTimeAsync(600)
    await flushPromises()
    expect(inboxCalls(server.calls).at(-1)!.path).toBe('/api/v1/orders?maxAgeDays=14&minAgeDays=3')
  })

  it('keeps an order found by search listed, selected and marked as added', async () => {
    const { wrapper, server } = await at('/stations', OrdersInbox, ({ path }) => {
      if (path.startsWith('/api/v1/orders/lookup')) return json(200, { orders: [{ orderNumber: '2026-ZZ-900', name: 'Alt', reservationStatus: 'complete', channel: 'shipping' }], truncated: false })
      if (path.startsWith('/api/v1/orders/details')) return json(200, { orderNumber: '2026-ZZ-900', reservationStatus: 'complete', customer: { firstName: 'Ali', lastName: 'Alt' } })
      return json(200, INBOX)
    })
    await wrapper.find('#orders-inbox-search').setValue('2026-ZZ-900')
    await wrapper.find('[data-search-submit]').trigger('click')
    await flushPromises()
    inPage<HTMLButtonElement>('[data-search-option="2026-ZZ-900"]')!.click()
    await flushPromises()
    expect(server.calls.filter((c) => c.path.startsWith('/api/v1/orders?')).at(-1)!.path).toBe('/api/v1/orders?maxAgeDays=14&q=2026-ZZ-900')
    const row = inPage('[data-order-row="2026-ZZ-900"]')!
    expect(row.textContent).toContain('Hinzugefügt')
    expect(row.querySelector<HTMLInputElement>('[data-select-row]')!.checked).toBe(true)
    expect(inPage('[data-selected-count]')!.textContent).toContain('1 Bestellung ausgewählt')
    // A retained row offers printing and nothing else.
    const actions = rowActions({ orderNumber: '2026-ZZ-900', name: '', reservationStatus: 'complete' }, {
      t: (k) => k, busy: false, demo: false, pharmacist: true, ready: [], targets: ['complete'], retained: true, printing: true, storedLabel: false,
    })
    expect(actions.map((a) => a.key)).toEqual(['print'])
  })

  it('runs a bulk status change for two orders under their holds and reports it, saying so when it was only simulated', async () => {
    const cases = [
      { name: 'written', simulated: false, toasts: [{ kind: 'success', message: '2 von 2 Bestellungen aktualisiert.' }], status: 'In Bearbeitung' },
      { name: 'test mode', simulated: true, toasts: [{ kind: 'info', message: 'Probebetrieb: 2 von 2 Bestellungen nicht im Shop geändert.' }], status: 'Bestätigt' },
    ]
    for (const c of cases) {
      const bodies: Record<string, unknown[]> = {}
      let written = false
      const { wrapper, toasts } = await at('/stations', OrdersInbox, ({ path, body }) => {
        const route = path.split('?')[0]
        ;(bodies[route] ??= []).push(body)
        if (route === '/api/v1/orders/locks/claim') {
          const numbers = (body as { orderNumbers: string[] }).orderNumbers
          return json(200, { held: true, leases: numbers.map((orderNumber) => ({ orderNumber, leaseId: `L-${orderNumber}` })) })
        }
        if (route === '/api/v1/rooms/office/config') return json(200, { room: 'office', mailDefaults: {} })
        if (route === '/api/v1/orders/bulk-status') {
          const numbers = (body as { orderNumbers: string[] }).orderNumbers
          written = !c.simulated
          const results = numbers.map((orderNumber) => ({ orderNumber, updated: true, attempted: true, ...(c.simulated ? { simulated: true } : {}) }))
          return json(200, { results, updated: numbers.length, notAttempted: 0 })
        }
        if (route === '/api/v1/orders/locks/release') return json(200, {})
        const orders = ORDERS.map((o) => ({ ...o, statusPending: false, intakeApproval: undefined, ...(written ? { reservationStatus: 'inprocess' } : {}) }))
        return json(200, { ...INBOX, orders })
      })
      await flushPromises()
      for (const box of wrapper.findAll('[data-select-row]').slice(0, 2)) await box.setValue(true)
      await wrapper.find('[data-choice="bulk"]').trigger('keydown', { key: 'Enter' })
      await flushPromises()
      inPage('[data-choice-option="status:inprocess"]')!.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true }))
      await flushPromises()
      expect(bodies['/api/v1/orders/locks/claim'], c.name).toEqual([{ step: 'bulk-status', orderNumbers: ['2026-AB-002', '2026-AB-001'] }])
      expect(document.body.textContent).toContain('„In Bearbeitung“ für 2 Bestellungen ausgewählt ausführen?')
      inPage<HTMLButtonElement>('[data-status-yes]')!.click()
      await flushPromises()
      expect(bodies['/api/v1/orders/bulk-status'], c.name).toEqual([
        { room: 'office', orderNumbers: ['2026-AB-002', '2026-AB-001'], targetStatus: 'inprocess' },
      ])
      expect(toasts, c.name).toEqual(c.toasts)
      expect(wrapper.find('[data-order-row="2026-AB-002"]').text(), c.name).toContain(c.status)
      expect(inPage('[data-status-yes]')).toBeNull()
      expect(bodies['/api/v1/orders/locks/release'], c.name).toHaveLength(1)
      wrapper.unmount()
      document.body.innerHTML = ''
    }
  })

  it('says why a bulk status is closed to the selection', async () => {
    const orders = ORDERS.map((o) => ({ ...o, statusPending: false, canProgress: o.orderNumber !== '2026-AB-001' }))
    const { wrapper } = await at('/stations', OrdersInbox, () => json(200, { ...INBOX, orders }))
    await wrapper.find('[data-order-row="2026-AB-001"] [data-select-row]').setValue(true)
    await wrapper.find('[data-choice="bulk"]').trigger('keydown', { key: 'Enter' })
    await flushPromises()
    const option = inPage('[data-choice-option="status:inprocess"]')!
    expect(option.hasAttribute('data-disabled')).toBe(true)
    expect(option.querySelector('[data-choice-reason]')!.textContent).toContain('noch nicht freigegeben')
  })

  it("takes the pharmacist's intake approval into the row and reloads", async () => {
    let approved = false
    const { wrapper, server, toasts } = await at('/stations', OrdersInbox, ({ path }) => {
      if (path === '/api/v1/orders/2026-AB-002/approval') {
        approved = true
        return json(200, { approved: true, intakeApproval: { required: true, approved: true, signedBy: 'Dr. Erika' } })
      }
      const orders = ORDERS.map((o) => (o.orderNumber === '2026-AB-002' && approved ? { ...o, intakeApproval: { required: true, approved: true } } : o))
      return json(200, { ...INBOX, orders })
    })
    await wrapper.find('[data-row-actions="2026-AB-002"]').trigger('keydown', { key: 'Enter' })
    await flushPromises()
    allInPage('[role="menuitem"]').find((e) => e.textContent?.trim() === 'Annahme freigeben')!
      .dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true }))
    await flushPromises()
    inPage<HTMLInputElement>('[data-signature-confirm]')!.click()
    await flushPromises()
    const password = inPage<HTMLInputElement>('[data-signature-password]')!
    password.value = 'geheim'
    password.dispatchEvent(new Event('input'))
    await flushPromises()
    inPage<HTMLButtonElement>('[data-approval-submit]')!.click()
    await flushPromises()
    expect(toasts).toEqual([{ kind: 'success', message: 'Bestellung 2026-AB-002 ist freigegeben.' }])
    expect(inPage('[data-approval-submit]')).toBeNull()
    expect(inPage('[data-order-row="2026-AB-002"]')!.textContent).toContain('Freigegeben')
    expect(server.calls.filter((c) => c.path.startsWith('/api/v1/orders?'))).toHaveLength(2)
  })

  it('keeps the orders of a cancel answer that fails the check as uncertain and never retries them', async () => {
    const cancels: unknown[] = []
    const { wrapper, toasts, t } = await at('/stations', OrdersInbox, ({ path, body }) => {
      if (path === '/api/v1/orders/locks/claim') {
        return json(200, { held: true, leases: [{ orderNumber: '2026-AB-001', leaseId: 'L1' }] })
      }
      if (path === '/api/v1/orders/cancel') {
        cancels.push(body)
        return json(200, { results: [{ orderNumber: 'someone-else', cancelled: true }], cancelled: 1 })
      }
      if (path.startsWith('/api/v1/orders?')) return json(200, INBOX)
      return json(200, {})
    })
    await wrapper.find('[data-row-actions="2026-AB-001"]').trigger('keydown', { key: 'Enter' })
    await flushPromises()
    const item = allInPage('[role="menuitem"]').find((e) => e.textContent?.trim() === 'Stornieren')!
    item.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true }))
    await flushPromises()
    expect(document.body.textContent).toContain('1 Bestellung wird im Shop storniert.')
    inPage<HTMLButtonElement>('[data-cancel-yes]')!.click()
    await flushPromises()
    expect(cancels).toEqual([{ entries: [{ orderNumber: '2026-AB-001' }], sendMail: false }])
    expect(toasts.map((x) => x.kind)).toEqual(['error', 'warning'])
    expect(toasts[0].message).toBe(t('errors.internal.error'))
    expect(inPage('[data-run-uncertain]')!.textContent).toContain('1 Bestellung ohne sichere Antwort')
    expect(cancels).toHaveLength(1)
  })
})

describe('order row actions', () => {
  const t = (k: string) => k
  const ctx = { t, busy: false, demo: false, pharmacist: true, ready: ['A'], targets: ['inprocess', 'complete'], retained: false, printing: true, storedLabel: false }
  const row: OrderRow = { orderNumber: 'A', name: '', reservationStatus: 'inprocess', canProgress: true, intakeApproval: { required: true } }
  it('offers only printing and the stored label on a retained row, and the full menu otherwise', () => {
    expect(rowActions(row, { ...ctx, retained: true, storedLabel: true }).map((a) => a.key)).toEqual(['print', 'shipping-label'])
    const menu = rowActions(row, ctx)
    expect(menu.map((a) => `${a.key}${a.disabled ? '-' : ''}`)).toEqual([
      'print', 'approve', 'filling', 'assign', 'status:inprocess-', 'status:complete', 'cancel',
    ])
    expect(rowActions(row, { ...ctx, demo: true }).filter((a) => a.disabled).map((a) => a.key)).toEqual(['approve', 'assign', 'status:inprocess'])
    expect(rowActions({ ...row, statusPending: true }, { ...ctx, printing: false }).every((a) => a.disabled)).toBe(true)
    expect(FILTER_DEFAULTS.status).toBe('any')
  })
})

const rx = (id: string, extra: Partial<PrescriptionRow> = {}) => ({ id, prescriptionNumber: `RX-${id}`, status: 'new', customerName: 'Erika', documentAvailable: true, ...extra })

describe('prescription inbox', () => {
  it('sums quantities written with a decimal comma and lists them otherwise', () => {
    const decimal = (n: number) => n.toLocaleString('de-DE', { maximumFractionDigits: 3 })
    const row: PrescriptionRow = {
      id: 'x', name: '', prescriptionNumber: '', orderNumber: '', createdAt: '', customerName: '', doctorName: '', prepaid: false,
      status: '', statusPending: false, documentAvailable: false, telemediziner: '', platform: '', items: [],
    }
    const of = (...q: string[]) => prescriptionAmount({ ...row, items: q.map((quantity) => ({ name: '', quantity })) }, decimal)
    // A flower's quantity is a mass, never "g/ml".
    expect(of('1,5', '2')).toEqual({ shown: '3,5 g', sortValue: 3.5 })
    expect(of('1,5', 'zwei')).toEqual({ shown: '1,5 g + zwei', sortValue: '1,5 zwei' })
    expect(of().shown).toBe('—')
  })

  it('accepts 41 prescriptions in chunks of 20, 20 and 1, and stops after a simulated result', async () => {
    const ids = Array.from({ length: 41 }, (_, i) => `p${i}`)
    const answer = (simulatedFirst: boolean) =>
      fakeFetch(({ body }) => {
        const chunk = (body as { prescriptionIds: string[] }).prescriptionIds
        return json(200, { confirmed: chunk.length, results: chunk.map((prescriptionId, i) => ({ prescriptionId, ok: true, simulated: simulatedFirst && i === 0 })) })
      })
    const clean = answer(false)
    const all = await runAccept(createApiClient({ fetch: clean.fetch }), ids, { sendMail: true, sendBcc: true, mailTemplateId: 't' })
    expect(clean.calls.map((c) => (c.body as { prescriptionIds: string[] }).prescriptionIds.length)).toEqual([20, 20, 1])
    expect(clean.calls[0].body).toEqual({ prescriptionIds: ids.slice(0, 20), mailTemplateId: 't' })
    expect([all.complete, all.results.length]).toEqual([true, 41])

    const simulated = answer(true)
    const stopped = await runAccept(createApiClient({ fetch: simulated.fetch }), ids, { sendMail: false, sendBcc: false, mailTemplateId: '' })
    expect(simulated.calls).toHaveLength(1)
    expect(simulated.calls[0].body).toEqual({ prescriptionIds: ids.slice(0, 20), sendMail: false, sendBcc: false })
    expect([stopped.complete, stopped.results.length]).toEqual([false, 20])
  })

  it('keeps a demonstration from accepting, rejecting and assigning but opens documents', async () => {
    const { wrapper, server } = await at('/orders?view=prescriptions', OrdersView, () =>
      json(200, { rows: [rx('1'), rx('2', { status: 'confirmed' })], count: 2 }),
    true)
    expect(inPage('[data-prescriptions-demo]')).not.toBeNull()
    expect(inPage<HTMLButtonElement>('[data-accept-selected]')!.disabled).toBe(true)
    expect(allInPage<HTMLInputElement>('[data-prescription-row] input[type=checkbox]').every((c) => c.disabled)).toBe(true)
    await wrapper.find('[data-row-actions="1"]').trigger('keydown', { key: 'Enter' })
    await flushPromises()
    const items = allInPage('[role="menuitem"]').map((e) => {
      const why = e.querySelector('[data-row-action-reason]')?.textContent?.trim()
      const label = (e.textContent ?? '').replace(why ?? '', '').trim()
      return `${label}${e.hasAttribute('data-disabled') ? ` (aus: ${why})` : ''}`
    })
    const demo = 'In der Demonstration gibt es keine echten Rezepte; das ist abgeschaltet.'
    expect(items).toEqual([`Einer Bestellung zuordnen (aus: ${demo})`, 'Rezept anzeigen', `Annehmen (aus: ${demo})`, `Ablehnen (aus: ${demo})`])
    inPage<HTMLButtonElement>('[data-prescription-document]')!.click()
    await flushPromises()
    expect(server.calls.at(-1)!.path).toBe('/api/v1/prescriptions/document?prescriptionId=1')
  })

  it('accepts the selection with the customer mail and lists every result', async () => {
    const confirms: unknown[] = []
    const { wrapper, toasts } = await at('/orders?view=prescriptions', OrdersView, ({ path, body }) => {
      if (path.startsWith('/api/v1/mail-templates')) {
        return json(200, { items: [{ id: 'm1', key: 'PRESCRIPTION_STATUS_CONFIRMED', name: 'Bestätigt', subject: 'Ihr Rezept ist angenommen', text: '<p>Wir haben Ihr Rezept angenommen.</p>' }] })
      }
      if (path === '/api/v1/rooms/office/config') return json(200, { room: 'office', mailDefaults: {} })
      if (path === '/api/v1/prescriptions/confirm') {
        confirms.push(body)
        const ids = (body as { prescriptionIds: string[] }).prescriptionIds
        return json(200, { confirmed: 1, results: [{ prescriptionId: ids[0], ok: true, reason: 'accepted' }, { prescriptionId: ids[1], ok: false, reason: 'stock_insufficient' }] })
      }
      return json(200, { rows: [rx('1'), rx('2'), rx('3', { status: 'confirmed' })], count: 3 })
    })
    for (const box of wrapper.findAll('[data-prescription-row] input[type=checkbox]:not([disabled])')) await box.setValue(true)
    await wrapper.find('[data-accept-selected]').trigger('click')
    await flushPromises()
    expect(document.body.textContent).toContain('2 Rezepte werden angenommen.')
    inPage<HTMLButtonElement>('[data-accept-submit]')!.click()
    await flushPromises()
    // Mail on with blind copy is the default here: only the template is sent.
    expect(confirms).toEqual([{ prescriptionIds: ['1', '2'], mailTemplateId: 'm1' }])
    expect(toasts).toEqual([{ kind: 'warning', message: '1 von 2 Rezepten angenommen.' }])
    expect(allInPage('[data-prescription-results] li').map((li) => li.textContent)).toEqual([
      'RX-1: Angenommen', 'RX-2: Bestand reicht nicht',
    ])
  })

  it('names the order of an assigned prescription, assigns no rejected one and says when a search finds nothing', async () => {
    const { wrapper } = await at('/orders?view=prescriptions&status=any', OrdersView, () =>
      json(200, { rows: [rx('1', { orderNumber: 'B-7' }), rx('2', { status: 'canceled' })], count: 2 }),
    )
    expect(inPage('[data-prescription-row="1"] [data-prescription-order]')?.textContent?.trim()).toBe('Bestellung B-7')
    expect(inPage('[data-prescription-row="2"] [data-prescription-order]')).toBeNull()
    await wrapper.find('[data-row-actions="2"]').trigger('keydown', { key: 'Enter' })
    await flushPromises()
    const assign = allInPage('[role="menuitem"]').find((e) => e.textContent?.includes('Einer Bestellung zuordnen'))
    expect(assign?.hasAttribute('data-disabled')).toBe(true)
    document.body.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true }))
    expect(inPage('[data-prescription-no-matches]')).toBeNull()
    await wrapper.find('[data-prescription-search]').setValue('niemand')
    await wrapper.find('[data-prescription-search]').trigger('keydown', { key: 'Enter' })
    await flushPromises()
    expect(inPage('[data-prescription-no-matches]')?.textContent).toContain('Kein Rezept passt')
  })

  it('hides accepting when the server does not allow it', async () => {
    const { wrapper } = await at('/orders?view=prescriptions', OrdersView, () => json(200, { actions: ['reject'], rows: [rx('1')], count: 1 }))
    expect(inPage('[data-accept-selected]')).toBeNull()
    await wrapper.find('[data-row-actions="1"]').trigger('keydown', { key: 'Enter' })
    await flushPromises()
    expect(allInPage('[role="menuitem"]').map((e) => e.textContent?.trim())).toEqual(['Rezept anzeigen', 'Ablehnen'])
  })
})

describe('order locks', () => {
  it('shows who holds which order, and its empty state', async () => {
    await at('/orders?view=locks', OrdersView, () =>
      json(200, { locks: [{ orderNumber: '2026-AB-1', stationLabel: 'Kasse 1', reason: 'bulk-status', since: '2026-12-18T10:00:00Z', leased: true }, { orderNumber: '2026-AB-2', stationId: 'st-9', reason: 'other' }], count: 2 }),
    )
    const cells = allInPage('[data-order-locks] tbody tr').map((r) => [...r.querySelectorAll('td')].slice(1, 4).map((c) => c.textContent?.trim()))
    expect(cells).toEqual([['Kasse 1', '—', 'Sammel-Statuswechsel'], ['st-9', '—', 'other']])
    document.body.innerHTML = ''
    await at('/orders?view=locks', OrdersView, () => json(200, { locks: [], count: 0 }))
    expect(document.body.textContent).toContain('Zurzeit ist keine Bestellung gesperrt.')
  })
})
