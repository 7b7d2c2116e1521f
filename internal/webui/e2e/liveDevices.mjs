// The devices, the shelf and printing of a pharmacy's own installation, as
// its staff meets them in a browser on the server: the balance page names
// the balance the bench weighs on, the printers page says that printers
// belong to a workstation and for which one the browser prints, the shelf
// does not count an unknown stock as zero, the Defektur search finds the
// shop's products, and a print at the pharmacy's workstation is answered,
// shown and logged as the simulator's while a made-up station prints nothing.

import { visible } from './steps.mjs'

// The live walk takes its screenshots under a "live-" prefix.
export const SCREENSHOTS = ['live-printers-de.png']

// The checks, given the live walk's steps, its station and its calls.
export function deviceChecks(run, { steps, station, call, faultOf }) {
  const { page, context } = run
  const { de, signedInAt, layoutShown } = steps

  // The browser speaks for the workstation on every request of these pages.
  async function asWorkstation(work) {
    await context.setExtraHTTPHeaders({ 'X-Station-Id': station })
    try {
      await work()
    } finally {
      await context.setExtraHTTPHeaders({})
    }
  }

  return [
    [
      'the balance page names the balance the bench weighs on',
      async () => {
        await signedInAt('/settings?view=scale')
        await layoutShown()
        const card = page.locator('[data-scale-record]')
        await visible(card, 'the balance in use', 15000)
        if ((await card.locator('[data-scale-none]').count()) > 0) {
          throw new Error(`the balance page says "${de('settings.scaleNone')}" while the bench weighs on the running balance`)
        }
        await visible(card.locator('[data-scale-configured]'), 'the balance the installation runs')
      },
    ],
    [
      'the printers page says that printers belong to a workstation, and which one this browser prints for',
      () =>
        asWorkstation(async () => {
          await signedInAt('/settings')
          await layoutShown()
          const notice = page.locator('[data-print-station-notice]')
          await visible(notice, 'the workstation notice', 15000)
          const current = (await notice.locator('[data-print-station-current]').innerText()).trim()
          const want = de('settings.printStationCurrent', { station })
          if (current !== want) throw new Error(`the page says "${current}", not "${want}"`)
          await visible(notice.locator('[data-print-station-printer]'), "the installation's printers")
          await steps.screenshot('printers-de.png')
        }),
    ],
    [
      'the shelf shows an unknown stock sum as unknown, and the Defektur search finds the shop’s products',
      async () => {
        const catalogue = await call('GET', '/api/v1/inventory/products?page=1&size=50')
        if (catalogue.status !== 200) throw new Error(`the catalogue answered ${catalogue.status} ${faultOf(catalogue)}`)
        const { summary = {}, total = 0, items = [] } = catalogue.body
        await signedInAt('/inventory?view=stock')
        await layoutShown()
        const sum = page.locator('[data-metric="stock"]')
        await visible(sum, 'the stock sum')
        const shown = (await sum.innerText()).replace(/\s+/g, ' ')
        const nothingKnown = total > 0 && summary.stockTotalUnknown === total && summary.stockUnknown === total
        if (nothingKnown && !shown.includes(de('inventory.supplement.unknown'))) {
          throw new Error(`no product's stock is known, and the sum reads "${shown}"`)
        }
        await signedInAt('/batch-production')
        await layoutShown()
        const product = items.find((p) => p.kind === 'flower' || p.kind === 'extract')
        if (!product) throw new Error('the shop offers no flower or extract')
        await page.locator('[data-batch-product]').click()
        await page.locator('[data-combobox-search]').fill(product.name.slice(0, 8))
        await visible(page.locator('[data-combobox-option]'), `a Defektur product for "${product.name.slice(0, 8)}"`)
        await page.keyboard.press('Escape')
      },
    ],
    [
      'a print at the pharmacy’s workstation is the simulator’s in the answer and the log, and a made-up station prints nothing',
      () =>
        asWorkstation(async () => {
          const inbox = await call('GET', '/api/v1/orders')
          const order = (inbox.body.orders ?? [])[0]?.orderNumber
          if (!order) throw new Error('the inbox lists no order')
          const body = { doctype: 'barcode', orderNumber: order }
          const printed = await call('POST', '/api/v1/print/documents?print=1', body)
          if (printed.status !== 200 || printed.body.printed !== true || printed.body.simulated !== true) {
            throw new Error(`the workstation's print answered ${printed.status} ${faultOf(printed)} ${JSON.stringify(printed.body)}`)
          }
          const refused = await call('POST', '/api/v1/print/documents?print=1', body, undefined, 'made-up')
          if (faultOf(refused) !== 'print.station_unknown') {
            throw new Error(`a made-up station's print answered ${refused.status} ${faultOf(refused)}`)
          }
          await signedInAt('/printing?view=logs')
          await layoutShown()
          const badge = page.locator('[data-log-entry]').first().locator('[data-log-badge]')
          await visible(badge, 'the newest print-log entry', 15000)
          const text = (await badge.innerText()).trim()
          if (text !== de('printing.logSimulated')) throw new Error(`the newest print-log entry reads "${text}"`)
        }),
    ],
  ]
}
