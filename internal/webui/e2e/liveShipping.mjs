// The order work of a pharmacy's own installation that must carry on to its
// end, walked in the browser as the staff do it: an approved order the
// office takes into process from the inbox goes on to the filling bench;
// and from the office inbox's shipping orders an order is shipped through
// the real confirmation, which stays open while the data-change feed
// reports another station's change; the label is bought from the shop
// stand-in, the label and every paper the dialog lists print on the
// station, and the order reaches "delivered" in the shop stand-in.

import { visible } from './steps.mjs'

export const SHIPPING_SCREENSHOTS = ['live-shipping-done-de.png']

// The checks, run by the live checks with their helpers: `call` (an API
// call outside the page with the station's header), `control` (the
// stand-ins' control port), the administrator's `account` and the steps of
// the run.
export function shippingChecks(run, { station, call, control, account, steps }) {
  const { page } = run
  const { de, signedInAt, layoutShown, screenshot } = steps
  const faultOf = (answer) => answer.body?.error?.code ?? ''
  const pathOf = (response) => new URL(response.url()).pathname
  // The row menu's entry with this label; a disabled one carries its reason.
  const menuEntry = (label) => page.getByRole('menuitem').filter({ hasText: label })

  return [
    [
      'an approved order the office takes into process from the inbox goes on to the filling bench',
      async () => {
        const inbox = await call('GET', '/api/v1/orders')
        const order = (inbox.body.orders ?? []).find(
          (o) => o.reservationStatus === 'confirmed' && o.paymentStatus === 'paid' && o.channel === 'pickup' && o.intakeApproval?.required && !o.intakeApproval?.approved,
        )
        if (!order) throw new Error('the shop stand-in offers no confirmed, paid pickup order awaiting approval')
        const approved = await call('POST', `/api/v1/orders/${encodeURIComponent(order.orderNumber)}/approval`, { password: account.password })
        if (approved.status !== 200 || approved.body.approved !== true) {
          throw new Error(`the intake approval answered ${approved.status} ${faultOf(approved)}`)
        }
        await signedInAt('/stations?room=office&approval=approved')
        await layoutShown()
        const row = page.locator(`[data-order-row="${order.orderNumber}"]`)
        await visible(row, `the inbox row of ${order.orderNumber}`, 20000)
        await row.locator('[data-row-actions]').click()
        const inProcess = de('orders.status.inprocess')
        await menuEntry(inProcess).click()
        const dialog = page.getByRole('dialog').filter({ has: page.locator('[data-status-yes]') })
        await visible(dialog, `the status dialog for "${inProcess}"`)
        const written = page.waitForResponse((r) => pathOf(r) === '/api/v1/orders/status', { timeout: 30000 })
        await dialog.locator('[data-status-yes]').click()
        const answer = await written
        if (!answer.ok()) throw new Error(`the status write answered ${answer.status()}`)
        await row.getByText(inProcess, { exact: true }).waitFor({ timeout: 30000 })
        // The next room takes what the inbox offered.
        await row.locator('[data-row-actions]').click()
        const filling = menuEntry(de('stations.selectForFilling'))
        await visible(filling, 'the filling entry of the row menu')
        if ((await filling.getAttribute('data-disabled')) !== null) {
          throw new Error(`the order in process cannot go to filling: ${(await filling.innerText()).replace(/\s+/g, ' ')}`)
        }
        await filling.click()
        await page.waitForURL((u) => u.searchParams.get('room') === 'filling', { timeout: 15000 })
        await visible(page.locator('[data-filling-order-card]'), `the bench with ${order.orderNumber} loaded`, 20000)
      },
    ],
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

        // The page's own prints name the station, as a workstation's do.
        await run.context.setExtraHTTPHeaders({ 'X-Station-Id': station })
        try {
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
          const dispatched = page.waitForResponse(
            (r) => pathOf(r) === '/api/v1/orders/status' && r.request().postDataJSON()?.orderNumber === order.orderNumber,
            { timeout: 60000 },
          )
          const status = dialog.locator('[data-shipment-status]')
          if ((await status.inputValue()) !== 'delivered') await status.selectOption('delivered')
          await dialog.locator('[data-shipment-submit]').click()
          const answer = await dispatched.catch(() => undefined)
          page.off('response', onPrint)
          // The pharmacy run prints on the server's printer simulator, which says so.
          const printed = prints.map((p) => `${p.body.doctype}:${p.status}:${p.body.printed === true ? 'printed' : JSON.stringify(p.body)}`)
          if (!answer) throw new Error(`the dispatch status was never written; the prints answered ${printed.join(', ') || 'nothing'}`)
          const want = papers.map((p) => `${p === 'dhl' ? 'shipping-label' : p}:200:printed`)
          const missing = want.filter((p) => !printed.includes(p))
          if (missing.length > 0) throw new Error(`papers not printed: ${missing.join(', ')} (answers: ${printed.join(', ')})`)

          const shipped = page.locator('[data-sonner-toast]').filter({ hasText: de('stations.shipping.shipped', { orderNumber: order.orderNumber }) })
          await visible(shipped, 'the shipped notice', 20000)
          // Taken under the live prefix: live-shipping-done-de.png.
          await screenshot('shipping-done-de.png')
          const shop = await control('GET', `/shop/orders/${encodeURIComponent(order.orderNumber)}`)
          if (shop.status !== 'delivered') throw new Error(`the shop stand-in holds ${order.orderNumber} as ${shop.status}, not delivered`)
        } finally {
          await run.context.setExtraHTTPHeaders({})
        }
      },
    ],
  ]
}
