// A shipment the page left in the middle, walked in the browser: the station
// ships an order of the shipping room, and the page is reloaded once the
// label is bought and every paper printed but before the dispatch status
// reached the server. After the reload the inbox shows the order's shipment
// as under way; shipping it again prints nothing a second time (the
// confirmation names every paper as printed already) and writes the status,
// so the shop stand-in holds the order as delivered. Then the inbox's status
// choices: an order in process or beyond is offered no status behind its
// own, "Bestätigt" least of all.

import { visible } from './steps.mjs'

export function shipReloadChecks(run, { call, control, received, steps, faultOf }) {
  const { page } = run
  const { de, signedInAt, layoutShown } = steps
  const pathOf = (url) => new URL(url).pathname

  // Opens the inbox page of the shipping orders and the confirmation of one.
  async function confirmationOf(orderNumber) {
    const row = page.locator(`[data-order-row="${orderNumber}"]`)
    await visible(row, `the inbox row of ${orderNumber}`, 20000)
    await row.locator('[data-row-actions]').click()
    await page.getByRole('menuitem', { name: de('stations.shipping.ship') }).click()
    const dialog = page.getByRole('dialog').filter({ has: page.locator('[data-shipment-papers]') })
    await visible(dialog, `the shipment confirmation of ${orderNumber}`)
    const status = dialog.locator('[data-shipment-status]')
    if ((await status.inputValue()) !== 'delivered') await status.selectOption('delivered')
    return { row, dialog }
  }
  const papersOf = (dialog, selector) => dialog.locator(selector).evaluateAll((items) => items.map((i) => i.dataset.shipmentPaper))

  return [
    [
      'a shipment the page was reloaded in the middle of shows as under way and finishes without printing a paper twice',
      async () => {
        const listed = await call('GET', '/api/v1/orders?fulfillment=shipping')
        const order = (listed.body.orders ?? []).find(
          (o) => o.reservationStatus === 'manufactured' && o.canProgress && !o.statusPending && o.channel === 'shipping',
        )
        if (!order) throw new Error(`the inbox lists no second manufactured order for the shipping room (${listed.status})`)
        const number = order.orderNumber
        const isDispatch = (request) =>
          pathOf(request.url()) === '/api/v1/orders/status' && request.postDataJSON()?.orderNumber === number

        await signedInAt('/stations?room=office&fulfillment=shipping')
        await layoutShown()
        const first = await confirmationOf(number)
        const papers = await papersOf(first.dialog, '[data-shipment-paper]')
        if (!papers.includes('dhl') || papers.length < 2) throw new Error(`the confirmation lists ${papers.join(', ')}, not the label and papers`)
        // The dispatch status is held back: the page goes away before it
        // reaches the server, as when a station reloads right after
        // "Versenden".
        let held
        const reached = new Promise((resolve) => {
          page.route('**/api/v1/orders/status', (route) => {
            if (!isDispatch(route.request())) return route.continue()
            held = route
            resolve()
          })
        })
        const mark = await received.mark()
        await first.dialog.locator('[data-shipment-submit]').click()
        await Promise.race([
          reached,
          new Promise((_, fail) => setTimeout(() => fail(new Error('the shipment never asked for the dispatch status')), 60000)),
        ])
        await received.since(mark, papers.map((p) => (p === 'dhl' ? { queue: 'Etiketten' } : { queue: 'Dokumente-A4' })))
        await page.reload()
        await held?.abort('aborted').catch(() => {})
        await page.unroute('**/api/v1/orders/status')
        await layoutShown()

        const shop = await control('GET', `/shop/orders/${encodeURIComponent(number)}`)
        if (shop.status === 'delivered') throw new Error(`the held dispatch of ${number} reached the shop stand-in`)
        const row = page.locator(`[data-order-row="${number}"]`)
        await visible(row, `the inbox row of ${number} after the reload`, 20000)
        await visible(row.locator('[data-shipment-under-way]'), `the "${de('stations.shipping.underWay')}" badge of ${number}`, 20000)

        const again = await confirmationOf(number)
        await visible(again.dialog.locator('[data-shipment-resumed]'), 'the note that the shipment was begun before')
        const done = await papersOf(again.dialog, '[data-shipment-paper-done]')
        const missing = papers.filter((p) => !done.includes(p))
        if (missing.length > 0) throw new Error(`after the reload the confirmation does not name ${missing.join(', ')} as printed`)

        const prints = []
        const onPrint = (request) => {
          if (pathOf(request.url()) === '/api/v1/print/documents' && request.method() === 'POST') prints.push(request.postDataJSON()?.doctype)
        }
        page.on('request', onPrint)
        const before = await received.mark()
        const dispatched = page.waitForResponse((r) => isDispatch(r.request()), { timeout: 60000 })
        await again.dialog.locator('[data-shipment-submit]').click()
        const answer = await dispatched
        const shipped = page.locator('[data-sonner-toast]').filter({ hasText: de('stations.shipping.shipped', { orderNumber: number }) })
        await visible(shipped, 'the shipped notice', 20000)
        page.off('request', onPrint)
        if (answer.status() !== 200) throw new Error(`the repeated dispatch answered ${answer.status()}`)
        if (prints.length > 0) throw new Error(`the repeat printed again: ${prints.join(', ')}`)
        const after = await received.mark()
        if (after !== before) throw new Error(`the print stand-in received ${after - before} jobs on the repeat`)
        const delivered = await control('GET', `/shop/orders/${encodeURIComponent(number)}`)
        if (delivered.status !== 'delivered') throw new Error(`the shop stand-in holds ${number} as ${delivered.status}, not delivered`)
        const read = await call('GET', `/api/v1/shipping/shipments/${encodeURIComponent(number)}`)
        if (read.status !== 200) throw new Error(`the shipment's progress answered ${read.status} ${faultOf(read)}`)
      },
    ],
    [
      'the inbox offers an order in process or beyond no status behind its own',
      async () => {
        await signedInAt('/stations?room=office')
        await layoutShown()
        const inbox = await call('GET', '/api/v1/orders')
        const rows = inbox.body.orders ?? []
        const ranks = ['new', 'confirmed', 'inprocess', 'manufactured', 'pickupready', 'delivered', 'complete']
        // The rows the inbox's first page shows.
        await visible(page.locator('[data-order-row]').first(), 'the rows of the inbox', 20000)
        const shown = await page.locator('[data-order-row]').evaluateAll((items) => items.map((i) => i.dataset.orderRow))
        const cases = ['inprocess', 'manufactured']
          .map((status) => rows.find((o) => o.reservationStatus === status && !o.statusPending && shown.includes(o.orderNumber)))
          .filter(Boolean)
        if (cases.length === 0) throw new Error('the inbox lists no order in process or manufactured')
        const behind = (status) => ranks.slice(0, ranks.indexOf(status)).map((s) => de(`orders.status.${s}`))
        for (const order of cases) {
          const row = page.locator(`[data-order-row="${order.orderNumber}"]`)
          await visible(row, `the inbox row of ${order.orderNumber}`, 20000)
          await row.locator('[data-row-actions]').click()
          const menu = page.getByRole('menu')
          await visible(menu, `the actions of ${order.orderNumber}`)
          const items = (await menu.getByRole('menuitem').allInnerTexts()).map((t) => t.split('\n')[0].trim())
          await page.keyboard.press('Escape')
          await menu.waitFor({ state: 'hidden', timeout: 5000 })
          const back = items.filter((t) => behind(order.reservationStatus).includes(t))
          if (back.length > 0) {
            throw new Error(`the ${order.reservationStatus} order ${order.orderNumber} is offered ${back.join(', ')} (offered: ${items.join(', ')})`)
          }
        }
      },
    ],
  ]
}
