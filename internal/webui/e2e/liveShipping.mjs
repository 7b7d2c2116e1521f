// The shipment of an order of a pharmacy's own installation, walked in the
// browser as the staff do it: from the office inbox's shipping orders an
// order is shipped through the real confirmation, which stays open while
// the data-change feed reports another station's change; the label is
// bought from the shop stand-in, the label and every paper the dialog lists
// print on the station's printers (the stand-ins' print service receives
// each as a PDF file), and the order reaches "delivered" in the shop
// stand-in.

import { visible } from './steps.mjs'

export const SHIPPING_SCREENSHOTS = ['live-shipping-done-de.png']

// The checks, run by the live checks with their helpers: `call` (an API call
// outside the page with the station's header), `control` (the stand-ins'
// control port), `received` (the print stand-in's jobs) and the steps of the
// run.
export function shippingChecks(run, { call, control, received, steps }) {
  const { page } = run
  const { de, signedInAt, layoutShown, screenshot } = steps
  const faultOf = (answer) => answer.body?.error?.code ?? ''
  const pathOf = (response) => new URL(response.url()).pathname
  // The queue each paper prints on, and the name its document carries.
  const printerOf = (paper) =>
    paper === 'dhl'
      ? { queue: 'Etiketten' }
      : { queue: 'Dokumente-A4', name: { invoice: 'rechnung-', 'order-confirmation': 'bestellbestaetigung-', prescription: 'rezept-' }[paper] }

  return [
    [
      'an order of the shipping room ships through the confirmation, which a data change leaves open, to "delivered" with every paper',
      async () => {
        const listed = await call('GET', '/api/v1/orders?fulfillment=shipping')
        const order = (listed.body.orders ?? []).find(
          (o) => o.reservationStatus === 'manufactured' && o.canProgress && !o.statusPending && o.channel === 'shipping',
        )
        if (!order) throw new Error(`the inbox lists no manufactured order for the shipping room (${listed.status})`)
        // Another order this station's colleague moves on meanwhile, so that
        // the feed has a change to report while the confirmation is open.
        const inbox = await call('GET', '/api/v1/orders')
        const other = (inbox.body.orders ?? []).find(
          (o) => o.fulfillmentRoom === 'pickup' && o.reservationStatus === 'manufactured' && o.canProgress && !o.statusPending,
        )
        if (!other) throw new Error('the inbox lists no manufactured pickup order to move on meanwhile')

        await signedInAt('/stations?room=office&fulfillment=shipping')
        await layoutShown()
        const row = page.locator(`[data-order-row="${order.orderNumber}"]`)
        await visible(row, `the inbox row of ${order.orderNumber}`, 20000)
        await row.locator('[data-row-actions]').click()
        // The first click opens the confirmation.
        await page.getByRole('menuitem', { name: de('stations.shipping.ship') }).click()
        const dialog = page.getByRole('dialog').filter({ has: page.locator('[data-shipment-papers]') })
        await visible(dialog, 'the shipment confirmation')
        const papers = await dialog.locator('[data-shipment-paper]').evaluateAll((items) => items.map((i) => i.dataset.shipmentPaper))
        if (papers.length === 0) throw new Error('the confirmation lists no paper')

        // A change elsewhere reaches the page through the feed; once the
        // page has read the answer after it, the confirmation must still
        // be open.
        const changed = page.waitForResponse(
          async (r) => pathOf(r) === '/api/v1/data-changes' && ((await r.json().catch(() => ({}))).changed ?? []).includes('orders'),
          { timeout: 20000 },
        )
        const moved = await call('POST', '/api/v1/orders/status', {
          room: 'pickup',
          orderNumber: other.orderNumber,
          status: 'pickupready',
        })
        if (moved.status !== 200) throw new Error(`moving ${other.orderNumber} on answered ${moved.status} ${faultOf(moved)}`)
        await changed
        await page.waitForResponse((r) => pathOf(r) === '/api/v1/data-changes', { timeout: 20000 })
        if ((await dialog.count()) === 0) throw new Error('the shipment confirmation closed by itself on a data change')

        // Every print of the shipment, answered for this order.
        const prints = []
        const onPrint = async (r) => {
          if (pathOf(r) !== '/api/v1/print/documents' || r.request().method() !== 'POST') return
          prints.push({ status: r.status(), body: await r.json().catch(() => ({})) })
        }
        page.on('response', onPrint)
        const mark = await received.mark()
        const dispatched = page.waitForResponse(
          (r) => pathOf(r) === '/api/v1/orders/status' && r.request().postDataJSON()?.orderNumber === order.orderNumber,
          { timeout: 60000 },
        )
        const status = dialog.locator('[data-shipment-status]')
        if ((await status.inputValue()) !== 'delivered') await status.selectOption('delivered')
        await dialog.locator('[data-shipment-submit]').click()
        const answer = await dispatched.catch(() => undefined)
        page.off('response', onPrint)
        const printed = prints.map((p) => `${p.body.doctype}:${p.status}:${p.body.printed === true && p.body.simulated === false ? 'printed' : JSON.stringify(p.body)}`)
        if (!answer) throw new Error(`the dispatch status was never written; the prints answered ${printed.join(', ') || 'nothing'}`)
        const want = papers.map((p) => `${p === 'dhl' ? 'shipping-label' : p}:200:printed`)
        const missing = want.filter((p) => !printed.includes(p))
        if (missing.length > 0) throw new Error(`papers not printed: ${missing.join(', ')} (answers: ${printed.join(', ')})`)
        await received.since(mark, papers.map(printerOf))

        const shipped = page.locator('[data-sonner-toast]').filter({ hasText: de('stations.shipping.shipped', { orderNumber: order.orderNumber }) })
        await visible(shipped, 'the shipped notice', 20000)
        // Taken under the live prefix: live-shipping-done-de.png.
        await screenshot('shipping-done-de.png')
        const shop = await control('GET', `/shop/orders/${encodeURIComponent(order.orderNumber)}`)
        if (shop.status !== 'delivered') throw new Error(`the shop stand-in holds ${order.orderNumber} as ${shop.status}, not delivered`)
      },
    ],
  ]
}
