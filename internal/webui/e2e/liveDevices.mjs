// The devices, the shelf and printing of a pharmacy's own installation, as
// its staff meets them in a browser on the server: the shelf does not count
// an unknown stock as zero and keeps every sort header and a product's
// actions in the window, the
// Defektur search finds the shop's products,
// the balance page names the balance the bench weighs on (its address and
// protocol), the printers page
// says that printers belong to a workstation and for which one the browser
// prints, and prints that workstation's test pages on the printers its
// profile names; a print at the workstation is answered and logged as
// printed, and a made-up station prints nothing.

import { visible } from './steps.mjs'

// The live walk takes its screenshots under a "live-" prefix.
export const SCREENSHOTS = ['live-printers-de.png']

// The checks, given the live walk's helpers: its steps, its station's name, its
// calls and the print stand-in's jobs (`received`). The browser speaks for
// the station on every request.
export function deviceChecks(run, { steps, stationName, call, faultOf, received }) {
  const { page } = run
  const { de, signedInAt, layoutShown } = steps

  return [
    [
      'the shelf shows an unknown stock sum as unknown and keeps every sort header and a product’s actions in view, and the Defektur search finds the shop’s products',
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
        // Every column's sort header and a product's actions are in reach at
        // 1280×800 without scrolling the table sideways.
        const frame = page.locator('[data-product]').first().locator('xpath=ancestor::table/..')
        const sideways = await frame.evaluate((el) => el.scrollWidth - el.clientWidth)
        if (sideways > 0) throw new Error(`the stock table scrolls ${sideways} px sideways in its frame`)
        const heads = page.locator('th[aria-sort] button')
        if ((await heads.count()) === 0) throw new Error('the stock table shows no sort header')
        for (const head of await heads.all()) {
          const at = await head.boundingBox()
          if (!at || at.x < 0 || at.x + at.width > 1280 || at.y < 0 || at.y + at.height > 800) {
            throw new Error(`the sort header "${(await head.innerText()).trim()}" lies outside the window at ${JSON.stringify(at)}`)
          }
        }
        const actions = page.locator('[data-product] td:last-child button').first()
        await visible(actions, "a product's actions")
        const box = await actions.boundingBox()
        if (!box || box.x < 0 || box.x + box.width > 1280) {
          throw new Error(`a product's actions lie outside the window at ${JSON.stringify(box)}`)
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
        // Which balance: its address and the protocol it speaks, and the
        // protocol choice that finds one like it.
        const named = (await card.locator('[data-scale-running-name]').innerText().catch(() => '')).trim()
        if (!/127\.0\.0\.1:\d+/.test(named) || !named.includes('MT-SICS')) {
          throw new Error(`the balance page names the running balance as "${named}", not by its address and MT-SICS`)
        }
        const auto = (await page.locator('[data-scale-protocol] option[value="auto"]').innerText()).trim()
        if (!auto.includes('MT-SICS')) throw new Error(`the protocol choices offer "${auto}", not MT-SICS`)
      },
    ],
    [
      'the printers page says that printers belong to a workstation, for which one this browser prints, and prints its test pages there',
      async () => {
        await signedInAt('/settings')
        await layoutShown()
        const notice = page.locator('[data-print-station-notice]')
        await visible(notice, 'the workstation notice', 15000)
        const current = (await notice.locator('[data-print-station-current]').innerText()).trim()
        // The station by the name the pharmacy's list gives it, not its id.
        const want = de('settings.printStationCurrent', { station: stationName })
        if (current !== want) throw new Error(`the page says "${current}", not "${want}"`)
        for (const queue of ['Etiketten', 'Dokumente-A4']) {
          await visible(notice.locator(`[data-print-station-printer="${queue}"]`), `the printer "${queue}" of the installation`)
        }
        // A label to the label printer, an A4 page to the A4 one.
        for (const [doctype, queue] of [['label', 'Etiketten'], ['protocol', 'Dokumente-A4']]) {
          const mark = await received.mark()
          const tested = page.waitForResponse((r) => new URL(r.url()).pathname === '/api/v1/print/test', { timeout: 20000 })
          await notice.locator(`[data-print-station-test="${doctype}"]`).click()
          await tested
          const result = notice.locator('[data-print-station-test-result="printed"]')
          await visible(result, `the printed test ${doctype}`, 15000)
          const said = (await result.innerText()).trim()
          if (!said.includes(queue)) throw new Error(`the test ${doctype} says "${said}", not the printer ${queue}`)
          await received.since(mark, [{ queue, name: `-${doctype}` }])
        }
        await steps.screenshot('printers-de.png')
      },
    ],
    [
      'a print at the pharmacy’s workstation is printed in the answer and the log, and a made-up station prints nothing',
      async () => {
        const inbox = await call('GET', '/api/v1/orders')
        const order = (inbox.body.orders ?? [])[0]?.orderNumber
        if (!order) throw new Error('the inbox lists no order')
        const body = { doctype: 'barcode', orderNumber: order }
        const mark = await received.mark()
        const printed = await call('POST', '/api/v1/print/documents?print=1', body)
        if (printed.status !== 200 || printed.body.printed !== true || printed.body.simulated !== false || printed.body.printer !== 'Dokumente-A4') {
          throw new Error(`the workstation's print answered ${printed.status} ${faultOf(printed)} ${JSON.stringify(printed.body)}`)
        }
        await received.since(mark, [{ queue: 'Dokumente-A4', name: 'strichcode-' }])
        const refused = await call('POST', '/api/v1/print/documents?print=1', body, undefined, 'made-up')
        if (faultOf(refused) !== 'print.station_unknown') {
          throw new Error(`a made-up station's print answered ${refused.status} ${faultOf(refused)}`)
        }
        await signedInAt('/printing?view=logs')
        await layoutShown()
        const entry = page.locator('[data-log-entry]').first()
        await visible(entry.locator('[data-log-badge]'), 'the newest print-log entry', 15000)
        const text = (await entry.locator('[data-log-badge]').innerText()).trim()
        if (text !== de('printing.logOk')) throw new Error(`the newest print-log entry reads "${text}", not "${de('printing.logOk')}"`)
        if (!(await entry.innerText()).includes('Dokumente-A4')) throw new Error('the newest print-log entry names no printer "Dokumente-A4"')
      },
    ],
  ]
}
