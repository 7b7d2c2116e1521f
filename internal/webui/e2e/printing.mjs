// How orders leave on paper, checked in the browser: a test print, the
// print log with its badges and the reprint of a label, the Defektur
// fulfilment with its coverage check, and, where the demonstration serves
// orders, the inbox's print dialog, a batch print and the shipment
// confirmation. A demonstration prints in test mode: every print is answered
// as simulated, reaches no printer and writes no print-log entry. A check
// whose orders the server does not serve is reported as skipped with what is
// missing.
//
// The browser talks to the server itself, so it is no paired workstation:
// there the server takes a request's station from its X-Station-Id header
// (a workstation's program fills it from its own identity). The checks send
// the demonstration's workstation on every request, so the session names a
// station the pharmacy knows and the print dialog offers printing; what the
// server then refuses to print at that station is reported as skipped with
// the server's fault codes.

import { Skipped, inboxSteps, runCheckList, stepsOf, visible, waitForAddress } from './steps.mjs'

export const SCREENSHOTS = [
  'order-print-dialog-de.png',
  'shipment-confirmation-de.png',
  'print-log-de.png',
  'batch-fulfilment-de.png',
]

// The station this browser speaks for: the demonstration's workstation.
export const STATION = 'vorfuehrplatz'

// Faults by which the demonstration refuses a document it has no data for:
// invoices and order confirmations come from a partner dashboard it does
// not have, a protocol needs a filed weighing, a carrier label a bought one,
// and a prescription is drawn only for an order the workflow lets print.
const NO_DEMONSTRATION_DATA = ['internal.not_implemented', 'document.not_found', 'resource.precondition_failed']
// The statuses such refusals answer with.
const REFUSED_PRINT = [404, 409, 412, 422, 501, 503]

export async function runChecks(run) {
  const { page } = run
  await run.context.setExtraHTTPHeaders({ 'X-Station-Id': STATION })
  const { de, at, signedInAt, layoutShown, shows, screenshot } = stepsOf(run)
  const toast = (text) => page.locator('[data-sonner-toast]').filter({ hasText: text })

  // A call with the page's session, outside the page (its refusals are no
  // console errors of the page).
  async function call(method, path, body) {
    const answer = await page.request.fetch(at(path), { method, data: body, headers: { Accept: 'application/json' } })
    return { status: answer.status(), body: await answer.json().catch(() => null) }
  }
  const faultOf = (answer) => `${answer.body?.error?.code ?? ''} ${JSON.stringify(answer.body?.error?.params ?? {})}`

  const { needOrders: inboxRows } = inboxSteps(run)
  // The print dialog offers printing only when the session names a station.
  async function needStation(dialog) {
    const submit = dialog.locator('[data-print-submit]')
    if (await submit.isEnabled()) return
    const notice = (await dialog.innerText()).split('\n').find((line) => line.includes(de('orderPrint.noStation'))) ?? ''
    throw new Error(`the print dialog cannot print with the station header: ${notice || 'its print button stays disabled'}`)
  }
  // Submits the dialog and waits for its results.
  async function printResults(dialog, expect) {
    await dialog.locator('[data-print-submit]').click()
    await visible(dialog.locator('[data-print-results]'), 'the print results', 30000)
    const documents = await dialog.locator('[data-print-outcome]').evaluateAll((els) =>
      els.map((e) => ({ outcome: e.dataset.printOutcome, fault: e.dataset.printFault ?? '' })),
    )
    const printedSome = documents.some((d) => ['simulated', 'simulator', 'printed'].includes(d.outcome))
    // The documents the demonstration has no data for are refused as the
    // server should; their refusals are expected.
    const unprinted = documents.filter((d) => !['simulated', 'simulator', 'printed'].includes(d.outcome))
    if (printedSome && unprinted.every((d) => NO_DEMONSTRATION_DATA.includes(d.fault))) {
      expect.answer(REFUSED_PRINT, '/api/v1/print/documents', 'a document the demonstration has no data for')
    }
    return documents
  }

  const checks = [
    [
      'a test print of a label is answered as simulated',
      async () => {
        await signedInAt('/printing?view=logs')
        const printers = await call('GET', '/api/v1/print/printers')
        if (printers.status !== 200) throw new Skipped(`GET /api/v1/print/printers answers ${printers.status} ${faultOf(printers)}`)
        const answer = await call('POST', '/api/v1/print/test', { doctype: 'label' })
        if (answer.status !== 200) throw new Skipped(`POST /api/v1/print/test at station ${STATION} answers ${answer.status} ${faultOf(answer)}`)
        if (answer.body?.simulated !== true) throw new Error(`the test print was not simulated: ${JSON.stringify(answer.body)}`)
      },
    ],
    [
      '"/printing?view=logs" lists the prints with their badges and offers a reprint for the label',
      async () => {
        await signedInAt('/printing?view=logs')
        await layoutShown()
        await shows('de', 'printing.views.logs.title')
        await shows('de', 'printing.logBound')
        const entry = page.locator('[data-log-entry]')
        const empty = page.locator('[data-log-empty]')
        await visible(entry.first().or(empty), 'a print log entry or the empty row', 15000)
        await screenshot('print-log-de.png')
        if ((await entry.count()) === 0) {
          await shows('de', 'printing.logEmptyTitle')
          await shows('de', 'printing.logEmpty')
          throw new Skipped('the print log is empty: the demonstration prints in test mode, which logs no print')
        }
        const badges = await entry.locator('[data-log-badge]').allInnerTexts()
        const known = [de('printing.logOk'), de('printing.logOutputUnconfirmed'), de('printing.logFailedRow')]
        const strange = badges.map((b) => b.trim()).filter((b) => !known.includes(b))
        if (strange.length > 0) throw new Error(`unknown result badges: ${strange.join(', ')}`)
        const label = entry.filter({ hasText: de('stations.document.label') }).first()
        if ((await label.count()) === 0) throw new Skipped('the log holds no label to reprint')
        await label.locator('[data-row-actions]').click()
        await page.getByRole('menuitem', { name: de('printing.reprint') }).click()
        const dialog = page.getByRole('dialog')
        await visible(dialog, 'the reprint dialog')
        await visible(dialog.getByRole('option', { name: de('printing.reprintDefaultPrinter') }), 'the default printer choice')
        await dialog.locator('[data-reprint-submit]').click()
        const outcomes = ['printing.reprinted', 'printing.reprintSimulated', 'printing.reprintPending', 'printing.reprintRefused']
        const pattern = new RegExp(outcomes.map((k) => de(k, { orderNumber: '.*', document: '.*' }).replace(/[()?]/g, '\\$&')).join('|'))
        await visible(toast(pattern), 'the reprint outcome toast', 20000)
      },
    ],
    [
      'the printer bench answers as the reprint dialog reads it',
      async () => {
        await signedInAt('/printing?view=logs')
        const bench = await call('GET', '/api/v1/print/printers')
        if (bench.status !== 200) throw new Skipped(`GET /api/v1/print/printers answers ${bench.status} ${faultOf(bench)}`)
        if (typeof bench.body?.reachable !== 'boolean' || !Array.isArray(bench.body?.printers)) {
          throw new Error(`the printer bench has no "reachable" flag or "printers" list: ${JSON.stringify(bench.body)}`)
        }
      },
    ],
    [
      'the Defektur coverage answers an order list for the orders asked',
      async () => {
        await signedInAt('/batch-fulfilment')
        const answer = await call('POST', '/api/v1/batch-production/coverage', { orderNumbers: ['E2E-0001'] })
        if (answer.status !== 200) throw new Skipped(`POST /api/v1/batch-production/coverage answers ${answer.status} ${faultOf(answer)}`)
        if (!Array.isArray(answer.body?.orders)) throw new Error(`the coverage answer has no "orders" list: ${JSON.stringify(answer.body)}`)
        const strange = answer.body.orders.filter((o) => o?.orderNumber !== 'E2E-0001')
        if (strange.length > 0) throw new Error(`the coverage names orders not asked for: ${JSON.stringify(strange)}`)
      },
    ],
    [
      'other printing addresses lead to the office station',
      async () => {
        await signedInAt('/printing')
        await waitForAddress(page, (u) => u.pathname === '/stations' && u.searchParams.get('room') === 'office', '/stations?room=office')
      },
    ],
    [
      '"/batch-fulfilment" checks the coverage and shows its table',
      async () => {
        await signedInAt('/batch-fulfilment')
        await layoutShown()
        await shows('de', 'stations.shipping.defektur.title')
        const card = page.locator('[data-defektur-card]')
        const failed = page.locator('main [role="alert"]').filter({ hasText: de('page.errorTitle') })
        await visible(card.or(failed), 'the Defektur card or its load failure', 20000)
        await screenshot('batch-fulfilment-de.png')
        if (await failed.count()) throw new Skipped(`the shipping room is not served: ${(await failed.innerText()).replace(/\s+/g, ' ')}`)
        await page.waitForFunction(() => ['ready', 'failed'].includes(document.querySelector('[data-defektur-card]')?.dataset.coverageState ?? ''), null, { timeout: 20000 })
        await visible(page.locator('[data-defektur-table]'), 'the coverage table')
        await screenshot('batch-fulfilment-de.png')
        const state = await card.getAttribute('data-coverage-state')
        if (state !== 'ready') throw new Error(`the coverage check ended ${state}`)
      },
    ],
    [
      "from the inbox the print dialog prints an order's label on the simulated printer without a status change",
      async (expect) => {
        const rows = await inboxRows(1)
        await rows.first().locator('[data-row-actions]').click()
        await page.getByRole('menuitem', { name: de('nav.stationsQuickPrint') }).click()
        const dialog = page.getByRole('dialog')
        await visible(dialog.locator('[data-print-submit]'), 'the print dialog')
        await screenshot('order-print-dialog-de.png')
        await needStation(dialog)
        const documents = await printResults(dialog, expect)
        const outcomes = documents.map((d) => `${d.outcome}${d.fault ? ` (${d.fault})` : ''}`)
        if (!documents.some((d) => d.outcome === 'simulated')) throw new Error(`the outcomes are ${outcomes.join(', ')}, none simulated`)
        const strange = documents.filter((d) => d.outcome !== 'simulated' && !NO_DEMONSTRATION_DATA.includes(d.fault))
        if (strange.length > 0) throw new Error(`the outcomes are ${outcomes.join(', ')}: neither simulated nor refused for missing data`)
        if ((await dialog.locator('[data-print-status-outcome="updated"]').count()) > 0) throw new Error('a simulated print changed the status')
      },
    ],
    [
      'a batch print from the bulk menu runs per order',
      async (expect) => {
        const rows = await inboxRows(2)
        const boxes = rows.locator('[data-select-row]:not([disabled])')
        if ((await boxes.count()) < 2) throw new Skipped('fewer than two orders of the inbox can be selected')
        await boxes.nth(0).check()
        await boxes.nth(1).check()
        await page.locator('[data-choice="bulk"]').click()
        await page.locator('[data-choice-option="batch-print"]').click()
        const dialog = page.getByRole('dialog')
        await visible(dialog.locator('[data-print-submit]'), 'the print dialog')
        await needStation(dialog)
        await printResults(dialog, expect)
        const orders = await dialog.locator('[data-print-result]').count()
        if (orders !== 2) throw new Error(`the results list ${orders} orders, not 2`)
      },
    ],
    [
      'the shipment confirmation shows its papers and mail block',
      async () => {
        await inboxRows(1)
        // The inbox's own filter shows the orders the server sends to the
        // shipping room; the first rows of the whole inbox need not be any.
        const listed = await call('GET', '/api/v1/orders?fulfillment=shipping')
        const number = listed.body?.orders?.[0]?.orderNumber
        if (!number) throw new Skipped('the inbox lists no order for the shipping room')
        await signedInAt('/stations?room=office&fulfillment=shipping')
        const ship = page.getByRole('menuitem', { name: de('stations.shipping.ship') })
        const row = page.locator(`[data-order-row="${number}"]`)
        await visible(row, `the inbox row of ${number}`)
        await row.locator('[data-row-actions]').click()
        if ((await ship.count()) === 0) throw new Skipped('no order of the inbox is in the shipping room')
        await ship.click()
        const dialog = page.getByRole('dialog')
        await visible(dialog.locator('[data-shipment-papers]'), 'the papers of the shipment')
        await visible(dialog.locator('[data-shipment-mail]'), 'the dispatch mail block')
        await screenshot('shipment-confirmation-de.png')
        await dialog.locator('[data-shipment-no]').click()
      },
    ],
  ]
  return runCheckList(run, checks)
}
