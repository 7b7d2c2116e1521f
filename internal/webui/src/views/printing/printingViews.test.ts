import { afterEach, describe, expect, it, vi } from 'vitest'
import { flushPromises } from '@vue/test-utils'
import { setToastSink } from '../../api/notices'
import OrderPrintDialog from '../../components/printing/OrderPrintDialog.vue'
import ReprintDialog from '../../components/printing/ReprintDialog.vue'
import ExistingShippingLabel from '../../components/shipping/ExistingShippingLabel.vue'
import InboxFulfillmentActions from '../../components/shipping/InboxFulfillmentActions.vue'
import { json, type Call } from '../../testing/fakeFetch'
import { allInPage, inPage, mountWith } from '../../testing/mountWith'
import { createMemoryHistory, createRouter } from 'vue-router'
import { defineComponent, h } from 'vue'
import OrdersInbox from '../orders/OrdersInbox.vue'
import DefekturShippingCard from '../batch-production/DefekturShippingCard.vue'
import PrintLogCard from './PrintLogCard.vue'

afterEach(() => {
  setToastSink(null)
  vi.useRealTimers()
  document.body.innerHTML = ''
})

const signedIn = (s: { user: unknown; accountId: string | null; station: string | null }) => {
  s.user = { displayName: 'Anna Apotheke', avatarUrl: '', role: 'staff' }
  s.accountId = 'acc-1'
  s.station = 'st-1'
}
const route = (call: Call) => call.path.split('?')[0]

describe('print dialog', () => {
  const rooms = { rooms: [{ key: 'quick-print', documents: ['label', 'invoice'], statuses: ['complete'] }] }
  const config = { room: 'quick-print', documents: { label: true, invoice: true }, statuses: ['complete'] }
  const order = { orderNumber: 'A-1', name: '', reservationStatus: 'manufactured', canProgress: true }

  it('says this workstation may not print when the configuration demands a sign-in', async () => {
    const { toasts, t } = mountWith(OrderPrintDialog, {
      props: { mode: 'single', orders: [order] },
      session: signedIn,
      handler: () => json(401, { error: { code: 'auth.required' } }),
    })
    await flushPromises()
    expect(inPage('[data-print-config-failed]')!.textContent).toContain(t('orderPrint.configFailed'))
    expect(toasts).toEqual([{ kind: 'error', message: t('errors.printing.not_this_workstation') }])
  })

  it('tells a plain browser that printing needs a paired workstation', async () => {
    mountWith(OrderPrintDialog, {
      props: { mode: 'single', orders: [order] },
      session: (s) => {
        signedIn(s)
        s.station = null
      },
      handler: (call) => json(200, route(call) === '/api/v1/rooms' ? rooms : config),
    })
    await flushPromises()
    expect(inPage('[data-print-no-station]')!.textContent).toBe(
      'Gedruckt wird nur an einem gekoppelten Arbeitsplatz, und dieser Browser ist keiner. Öffnen Sie Kalvento an einem Arbeitsplatz, um zu drucken; einrichten lässt sich einer in der Serververwaltung.',
    )
  })

  it('allows only whole copies from one to twenty', async () => {
    mountWith(OrderPrintDialog, {
      props: { mode: 'single', orders: [order] },
      session: signedIn,
      handler: (call) => json(200, route(call) === '/api/v1/rooms' ? rooms : config),
    })
    await flushPromises()
    const submit = inPage<HTMLButtonElement>('[data-print-submit]')!
    expect(submit.disabled).toBe(false)
    const copies = inPage<HTMLInputElement>('[data-print-document="label"] [data-print-copies]')!
    for (const [value, disabled] of [['0', true], ['21', true], ['2.5', true], ['3', false]] as const) {
      copies.value = value
      copies.dispatchEvent(new Event('input'))
      await flushPromises()
      expect(submit.disabled, value).toBe(disabled)
    }
  })
})

describe('print dialog in a demonstration', () => {
  it('keeps the shop documents off and says why', async () => {
    const rooms = { rooms: [{ key: 'quick-print', documents: ['label', 'invoice'], statuses: ['complete'] }] }
    const config = { room: 'quick-print', documents: { label: true, invoice: true }, statuses: ['complete'] }
    const { t } = mountWith(OrderPrintDialog, {
      props: { mode: 'single', orders: [{ orderNumber: 'A-1', name: '', reservationStatus: 'manufactured', canProgress: true }] },
      session: (s) => {
        signedIn(s)
        s.demo = true
      },
      handler: (call) => json(200, route(call) === '/api/v1/rooms' ? rooms : config),
    })
    await flushPromises()
    const invoice = inPage<HTMLInputElement>('[data-print-document="invoice"] [data-print-document-on]')!
    expect([invoice.checked, invoice.disabled]).toEqual([false, true])
    expect(inPage('[data-print-document="invoice"] [data-print-document-why]')!.textContent?.trim()).toBe(t('orderPrint.demoDocument'))
    expect(inPage<HTMLInputElement>('[data-print-document="label"] [data-print-document-on]')!.disabled).toBe(false)
    expect(inPage('[data-print-document="label"] [data-print-document-why]')).toBeNull()
  })
})

describe('stored shipping label', () => {
  it('offers creation on a missing receipt and a retry on a server fault', async () => {
    for (const [status, code, selector] of [[404, 'document.not_found', '[data-label-create-button]'], [500, 'internal.unavailable', '[data-stored-label-retry]']] as const) {
      const { wrapper } = mountWith(ExistingShippingLabel, {
        props: { orderNumber: 'S-1' },
        handler: () => json(status, { error: { code } }),
      })
      await flushPromises()
      expect(wrapper.find(selector).exists(), code).toBe(true)
      wrapper.unmount()
    }
  })

  it('never buys a second label from the same block after a failed purchase', async () => {
    const { wrapper, server, toasts } = mountWith(ExistingShippingLabel, {
      props: { orderNumber: 'S-1' },
      handler: (call) =>
        route(call) === '/api/v1/shipping/labels'
          ? json(502, { error: { code: 'shipping.carrier_refused' } })
          : json(404, { error: { code: 'document.not_found' } }),
    })
    await flushPromises()
    const button = () => wrapper.find<HTMLButtonElement>('[data-label-create-button]')
    await button().trigger('click')
    await flushPromises()
    inPage<HTMLButtonElement>('[data-confirm]')!.click()
    await flushPromises()
    expect(wrapper.find('[data-label-create-failed]').exists()).toBe(true)
    expect(toasts.map((x) => x.kind)).toEqual(['error'])
    expect(button().element.disabled).toBe(true)
    await button().trigger('click')
    await flushPromises()
    expect(server.calls.filter((c) => route(c) === '/api/v1/shipping/labels')).toHaveLength(1)
  })
})

describe('print log', () => {
  it('shows ten pages of a longer log with the truncation alert', async () => {
    const { t } = mountWith(PrintLogCard, {
      handler: (call) => {
        const at = Number(new URL(call.path, 'http://x').searchParams.get('after') ?? '0')
        return json(200, { summary: { total: 12, ok: 12, failed: 0 }, entries: [{ id: `e${at}`, doctype: 'label', ok: true }], nextCursor: at < 11 ? String(at + 1) : '' })
      },
    })
    await flushPromises()
    expect(inPage('[data-log-truncated]')!.textContent).toContain(t('printing.logTruncated', { shown: 10 }))
  })

  it('offers reprint for labels only and explains device messages', async () => {
    const entries = [
      { id: 'p', at: '2026-12-19T08:00:00Z', orderNumber: 'A-1', doctype: 'protocol', ok: false, deviceMessage: 'printer: out of paper (Fach 2)' },
      { id: 'l', at: '2026-12-19T09:00:00Z', orderNumber: 'A-1', doctype: 'label', ok: false, deviceMessage: 'print.pending' },
    ]
    const { t } = mountWith(PrintLogCard, { handler: () => json(200, { summary: { total: 2 }, entries, nextCursor: '' }) })
    await flushPromises()
    const row = (id: string) => inPage(`[data-log-entry="${id}"]`)!
    expect(row('p').querySelector('[data-log-explanation]')!.textContent).toBe(t('errors.print.out_of_paper'))
    expect(row('p').querySelector('[data-log-badge]')!.textContent.trim()).toBe(t('printing.logFailedRow'))
    expect(row('l').querySelector('[data-log-badge]')!.textContent.trim()).toBe(t('printing.logOutputUnconfirmed'))
    expect(row('p').querySelector<HTMLButtonElement>('[data-row-actions]')!.disabled).toBe(true)
    expect(row('l').querySelector<HTMLButtonElement>('[data-row-actions]')!.disabled).toBe(false)
  })

  it('says in test mode that simulated prints are not counted', async () => {
    const note = async (testMode: boolean) => {
      const { wrapper } = mountWith(PrintLogCard, { session: (s) => (s.flags = { testMode }), handler: () => json(200, { entries: [], nextCursor: '' }) })
      await flushPromises()
      const text = inPage('[data-log-test-mode]')?.textContent ?? null
      wrapper.unmount()
      return text
    }
    expect(await note(true)).toBe('Testmodus: Druckaufträge und Testdrucke werden nur simuliert und hier nicht gezählt.')
    expect(await note(false)).toBeNull()
  })

  it('reloads from the server only when the failure filter changes', async () => {
    const { server, wrapper } = mountWith(PrintLogCard, { handler: () => json(200, { entries: [], nextCursor: '' }) })
    await flushPromises()
    for (const value of ['printed', 'failed', 'unconfirmed', 'all']) {
      await wrapper.find('[data-log-result]').setValue(value)
      await flushPromises()
    }
    expect(server.calls.map((c) => c.path)).toEqual(['/api/v1/print/log', '/api/v1/print/log?onlyFailed=1', '/api/v1/print/log'])
  })
})

describe('Defektur card', () => {
  const config = { room: 'shipping', documents: { dhl: false, invoice: true }, statuses: ['delivered'] }
  const queue = [
    { orderNumber: 'S-1', name: '', reservationStatus: 'manufactured', channel: 'shipping', shopId: 'shop-1' },
    { orderNumber: 'P-1', name: '', reservationStatus: 'manufactured', channel: 'pickup' },
  ]
  const coverage = { orders: [{ orderNumber: 'S-1', covered: true, customer: 'Erika', matches: [{ batchProductionNumber: 'D-7', packages: 2 }] }] }

  it('lists only shipping orders and offers nothing but a preview in test mode', async () => {
    const { server, t } = mountWith(DefekturShippingCard, {
      props: { config, queue },
      session: (s) => {
        signedIn(s)
        s.flags = { testMode: true }
      },
      handler: () => json(200, coverage),
    })
    await flushPromises()
    expect(server.calls.map((c) => c.body)).toEqual([{ orderNumbers: ['S-1'] }])
    expect(allInPage('[data-coverage-row]').map((r) => r.dataset.coverageRow)).toEqual(['S-1'])
    const ship = inPage<HTMLButtonElement>('[data-defektur-ship]')!
    expect([ship.disabled, ship.textContent.trim()]).toEqual([true, t('stations.shipping.defektur.previewOnly')])
    expect(inPage('[data-coverage-row="S-1"]')!.textContent).toContain('D-7 · 2')
  })

  it('books the stock after a confirmed dispatch and says when it was already booked', async () => {
    const { toasts, t, server } = mountWith(DefekturShippingCard, {
      props: { config, queue },
      session: signedIn,
      handler: (call) => {
        const path = route(call)
        if (path === '/api/v1/batch-production/coverage') return json(200, coverage)
        if (path === '/api/v1/print/documents') return json(200, { orderNumber: 'S-1', doctype: 'invoice', copies: 1, printed: true, simulated: false })
        if (path === '/api/v1/orders/status') return json(200, { updated: true, orderNumber: 'S-1', status: 'delivered' })
        if (path === '/api/v1/batch-production/fulfilment') return json(200, { alreadyApplied: true, allocations: [] })
        return json(204, undefined)
      },
    })
    await flushPromises()
    inPage<HTMLButtonElement>('[data-defektur-ship]')!.click()
    await flushPromises()
    expect(inPage('[data-shipment-stock-note]')).not.toBeNull()
    const status = inPage<HTMLSelectElement>('[data-shipment-status]')!
    status.value = 'delivered'
    status.dispatchEvent(new Event('change'))
    await flushPromises()
    inPage<HTMLButtonElement>('[data-shipment-submit]')!.click()
    await flushPromises()
    expect(toasts).toContainEqual({ kind: 'success', message: t('stations.shipping.defektur.alreadyBooked', { orderNumber: 'S-1' }) })
    expect(server.calls.filter((c) => route(c) === '/api/v1/orders/status').map((c) => c.body)).toEqual([
      { orderNumber: 'S-1', status: 'delivered', shopId: 'shop-1', room: 'shipping' },
    ])
  })
})

describe('Defektur card with the carrier label', () => {
  it('keeps a recoverable label as rescue and never buys a second one for the order', async () => {
    const config = { room: 'shipping', documents: { dhl: true }, statuses: ['delivered'] }
    const queue = [{ orderNumber: 'S-1', name: '', reservationStatus: 'manufactured', channel: 'shipping' }]
    const { wrapper, server, toasts, t } = mountWith(DefekturShippingCard, {
      props: { config, queue },
      session: signedIn,
      handler: (call) => {
        const path = route(call)
        if (path === '/api/v1/batch-production/coverage') return json(200, { orders: [{ orderNumber: 'S-1', covered: true, matches: [{ batchProductionNumber: 'D-7', packages: 1 }] }] })
        if (path === '/api/v1/shipping/labels') return json(200, { orderNumber: 'S-1', recoverable: true, problem: 'shipping.label_unpersisted', labelBase64: btoa('%PDF-1.7') })
        return json(204, undefined)
      },
    })
    await flushPromises()
    inPage<HTMLButtonElement>('[data-defektur-ship]')!.click()
    await flushPromises()
    inPage<HTMLButtonElement>('[data-shipment-submit]')!.click()
    await flushPromises()
    expect(toasts).toContainEqual({ kind: 'warning', message: t('stations.shipping.defektur.shipment_failed', { orderNumber: 'S-1' }) })
    expect(wrapper.emitted('rescue')).toHaveLength(1)
    expect(server.calls.some((c) => route(c) === '/api/v1/batch-production/fulfilment')).toBe(false)
    const ship = inPage<HTMLButtonElement>('[data-defektur-ship]')!
    expect(ship.disabled).toBe(true)
    ship.click()
    await flushPromises()
    expect(server.calls.filter((c) => route(c) === '/api/v1/shipping/labels')).toHaveLength(1)
  })
})

describe('orders inbox printing', () => {
  it('offers the stored label only where one exists and opens the print dialog from the row', async () => {
    const router = createRouter({ history: createMemoryHistory(), routes: [{ path: '/stations', component: defineComponent({ render: () => h('div') }) }] })
    await router.push('/stations')
    const inbox = {
      orders: [
        { orderNumber: 'L-1', name: 'Erika', reservationStatus: 'manufactured', canProgress: true, channel: 'shipping' },
        { orderNumber: 'N-1', name: 'Max', reservationStatus: 'manufactured', canProgress: true, channel: 'shipping' },
      ],
      count: 2, ready: [], stale: [], pickupReady: [],
    }
    const { wrapper, server } = mountWith(OrdersInbox, {
      router,
      session: signedIn,
      handler: (call) => {
        const path = route(call)
        if (path === '/api/v1/orders') return json(200, inbox)
        if (path === '/api/v1/shipping/labels/L-1') return json(200, { orderNumber: 'L-1', hasLabel: true })
        if (path.startsWith('/api/v1/shipping/labels/')) return json(404, { error: { code: 'document.not_found' } })
        return json(404, { error: { code: 'resource.not_found' } })
      },
    })
    await flushPromises()
    const menu = async (orderNumber: string) => {
      await wrapper.find(`[data-row-actions="${orderNumber}"]`).trigger('keydown', { key: 'Enter' })
      await flushPromises()
      const items = allInPage('[role="menuitem"]')
      return items
    }
    const labelled = (items: HTMLElement[]) => items.map((e) => e.textContent.trim())
    expect(labelled(await menu('N-1'))).not.toContain('Versandetikett')
    document.body.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true }))
    await flushPromises()
    const items = await menu('L-1')
    expect(labelled(items).slice(0, 2)).toEqual(['Schnelldruck', 'Versandetikett'])
    items[0].dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true }))
    await flushPromises()
    expect(inPage('[data-print-submit]')).not.toBeNull()
    expect(server.calls.map(route)).toContain('/api/v1/rooms/quick-print/config')
  })
})

describe('reprint dialog', () => {
  it('reprints a log entry on the chosen printer and names a simulated outcome', async () => {
    const { wrapper, server, toasts, t } = mountWith(ReprintDialog, {
      props: { target: { entryId: 'e 1', orderNumber: 'A-1', doctype: 'label' } },
      session: signedIn,
      handler: (call) =>
        route(call) === '/api/v1/print/printers'
          ? json(200, { reachable: true, printers: [{ name: 'Zebra' }], problem: 'print.discovery_incomplete' })
          : json(200, { simulated: true, printed: false }),
    })
    await flushPromises()
    expect(toasts).toEqual([{ kind: 'error', message: t('errors.print.discovery_incomplete') }])
    const select = inPage<HTMLSelectElement>('[data-reprint-printer]')!
    expect([...select.options].map((o) => o.textContent)).toEqual([t('printing.reprintDefaultPrinter'), 'Zebra'])
    select.value = 'Zebra'
    select.dispatchEvent(new Event('change'))
    inPage<HTMLButtonElement>('[data-reprint-submit]')!.click()
    await flushPromises()
    expect(server.calls.at(-1)!.path).toBe('/api/v1/print/log/e%201/reprint?printer=Zebra')
    expect(toasts.at(-1)).toEqual({ kind: 'warning', message: t('printing.reprintSimulated', { orderNumber: 'A-1', document: t('stations.document.label') }) })
    expect([wrapper.emitted('printed'), wrapper.emitted('close')].map((e) => e?.length)).toEqual([1, 1])
  })
})

describe('fulfilment actions', () => {
  it('moves a pickup order to its next status in the pickup room', async () => {
    const row = { orderNumber: 'P-1', name: '', reservationStatus: 'manufactured', channel: 'pickup', fulfillmentRoom: 'pickup', canProgress: true }
    const pickup = { room: 'pickup', documents: {}, statuses: ['pickupready', 'complete'] }
    const { wrapper, server, toasts, t } = mountWith(InboxFulfillmentActions, {
      props: { rows: [row], fulfillment: { pickup } },
      session: signedIn,
      handler: (call) =>
        route(call) === '/api/v1/orders/status'
          ? json(200, { updated: true, orderNumber: 'P-1', status: 'pickupready' })
          : json(404, { error: { code: 'resource.not_found' } }),
    })
    const vm = wrapper.vm as unknown as { actions: (r: unknown) => Array<{ label: string; disabled: boolean; reason?: string }>; choose: (r: unknown) => void }
    expect(vm.actions(row).map((a) => [a.label, a.disabled, a.reason])).toEqual([[t('stations.advance.pickupready'), false, undefined]])
    // A step it cannot take says why.
    expect(vm.actions({ ...row, canProgress: false })[0]).toMatchObject({ disabled: true, reason: t('orders.inbox.reason.notReleased') })
    expect(vm.actions({ ...row, statusPending: true })[0]).toMatchObject({ disabled: true, reason: t('orders.inbox.reason.pending') })
    vm.choose(row)
    await flushPromises()
    inPage<HTMLButtonElement>('[data-status-yes]')!.click()
    await flushPromises()
    expect(server.calls.filter((c) => route(c) === '/api/v1/orders/status').map((c) => c.body)).toEqual([
      { orderNumber: 'P-1', status: 'pickupready', shopId: '', room: 'pickup' },
    ])
    expect(toasts.at(-1)!.kind).toBe('success')
    expect(wrapper.emitted('changed')).toHaveLength(1)
  })

  it('names the step to whichever status the pickup room completes with', () => {
    const row = { orderNumber: 'P-1', name: '', reservationStatus: 'manufactured', channel: 'pickup', fulfillmentRoom: 'pickup', canProgress: true }
    const cases: Array<[string, string]> = [
      ['inprocess', 'In Bearbeitung nehmen'],
      ['delivered', 'Als versendet melden'],
      ['onhold_other', 'Anhalten'],
      ['later', 'Status „later“ setzen'],
    ]
    for (const [target, label] of cases) {
      const pickup = { room: 'pickup', documents: {}, statuses: [target], completionStatuses: { prepare: target } }
      const { wrapper } = mountWith(InboxFulfillmentActions, {
        props: { rows: [row], fulfillment: { pickup } },
        session: signedIn,
        handler: () => json(404, { error: { code: 'resource.not_found' } }),
      })
      const vm = wrapper.vm as unknown as { actions: (r: unknown) => Array<{ label: string }> }
      expect(vm.actions(row).map((a) => a.label), target).toEqual([label])
      wrapper.unmount()
    }
  })
})

describe('shipping from the inbox', () => {
  const shippingRoom = { room: 'shipping', documents: { dhl: false, invoice: true }, statuses: ['delivered'] }
  const row = { orderNumber: 'S-1', name: '', reservationStatus: 'manufactured', channel: 'shipping', fulfillmentRoom: 'shipping', canProgress: true, shopId: 'shop-1' }
  const handler = (call: Call) => {
    const path = route(call)
    if (path === '/api/v1/orders/locks/claim') return json(200, { held: true, leases: [{ orderNumber: 'S-1', leaseId: 'l-1' }] })
    if (path === '/api/v1/rooms/shipping/orders') return json(200, { orders: [] })
    // Nothing of the shipment began yet.
    if (path === '/api/v1/shipping/shipments/S-1') return json(200, { orderNumber: 'S-1', labelStored: false, tracking: '', printed: [] })
    return json(204, undefined)
  }
  type Actions = { choose: (r: unknown) => void; busy: boolean }

  it('keeps the confirmation open while a refresh hands in the same rows and room anew, and keeps the inbox busy', async () => {
    const { wrapper } = mountWith(InboxFulfillmentActions, { props: { rows: [row], fulfillment: { shipping: shippingRoom } }, session: signedIn, handler })
    await flushPromises()
    const vm = wrapper.vm as unknown as Actions
    vm.choose(row)
    await flushPromises()
    expect(inPage('[data-shipment-papers]')).not.toBeNull()
    // While it is open the inbox must not reload under it.
    expect(vm.busy).toBe(true)
    // What a data-change refresh of the inbox does: equal data, new objects.
    await wrapper.setProps({ rows: [{ ...row }], fulfillment: { shipping: structuredClone(shippingRoom) } })
    await flushPromises()
    expect(inPage('[data-shipment-papers]'), 'the confirmation after a refresh').not.toBeNull()
    // A room that really changed drops the prepared shipment.
    await wrapper.setProps({ fulfillment: { shipping: { ...shippingRoom, documents: { dhl: false, invoice: false } } } })
    await flushPromises()
    expect(inPage('[data-shipment-papers]')).toBeNull()
    expect(vm.busy).toBe(false)
  })

  it('names what a shipment begun before printed already, after the page was reloaded', async () => {
    const begun = (call: Call) =>
      route(call) === '/api/v1/shipping/shipments/S-1'
        ? json(200, { orderNumber: 'S-1', labelStored: true, tracking: 'T1', printed: ['invoice'] })
        : handler(call)
    const { wrapper } = mountWith(InboxFulfillmentActions, { props: { rows: [row], fulfillment: { shipping: shippingRoom } }, session: signedIn, handler: begun })
    await flushPromises()
    ;(wrapper.vm as unknown as Actions).choose(row)
    await flushPromises()
    expect(inPage('[data-shipment-resumed]')).not.toBeNull()
    expect(inPage('[data-shipment-paper="invoice"]')!.hasAttribute('data-shipment-paper-done')).toBe(true)
    wrapper.unmount()
  })

  it('buys nothing at a browser that names no station, since nothing would print', async () => {
    const { wrapper, server, t } = mountWith(InboxFulfillmentActions, {
      props: { rows: [row], fulfillment: { shipping: { ...shippingRoom, documents: { dhl: true, invoice: true } } } },
      session: (s) => {
        signedIn(s)
        s.station = null
      },
      handler,
    })
    await flushPromises()
    ;(wrapper.vm as unknown as Actions).choose(row)
    await flushPromises()
    expect(inPage('[data-shipment-no-station]')!.textContent).toContain(t('stations.shipping.noStation'))
    const submit = inPage<HTMLButtonElement>('[data-shipment-submit]')!
    expect(submit.disabled).toBe(true)
    submit.click()
    await flushPromises()
    expect(server.calls.filter((c) => route(c).startsWith('/api/v1/shipping/labels'))).toHaveLength(0)
  })
})
