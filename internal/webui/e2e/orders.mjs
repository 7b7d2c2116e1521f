// The office's order work in the browser: the orders inbox of the office
// room with its metrics, a bulk status change with the customer mail, an
// order's details with the PDF preview of its prescription, the prescription
// inbox of the demonstration and the order locks. Orders come from the
// demonstration's simulators; a check whose orders the server does not
// serve is reported as skipped with what is missing.

import { readdir } from 'node:fs/promises'
import { join } from 'node:path'
import { Skipped, inboxSteps, runCheckList, stepsOf, visible, waitForAddress } from './steps.mjs'

export const SCREENSHOTS = [
  'orders-inbox-de.png',
  'order-details-de.png',
  'order-status-dialog-de.png',
  'prescriptions-de.png',
  'order-locks-de.png',
]

export async function runChecks(run) {
  const { page } = run
  const { de, at, signedInAt, layoutShown, shows, screenshot } = stepsOf(run)

  const { unavailable, openInbox, needOrders } = inboxSteps(run)

  // Clicks the metric card that filters on the query member and waits for
  // its list: the table's rows and the order numbers of the answer.
  async function showMetric(member) {
    const answered = page.waitForResponse(
      (r) => {
        const u = new URL(r.url())
        return u.pathname === '/api/v1/orders' && u.searchParams.get(member) === '1'
      },
      { timeout: 20000 },
    )
    await page.locator(`[data-metric="${member}"]`).click()
    await waitForAddress(page, (u) => u.pathname === '/stations' && u.searchParams.get(member) === '1', `/stations?room=office&${member}=1`)
    const answer = await answered
    if (!answer.ok()) throw new Error(`GET /api/v1/orders with ${member}=1 answers ${answer.status()}`)
    const numbers = ((await answer.json()).orders ?? []).map((o) => o.orderNumber)
    // The table shows the answer once every row it lists is one of it.
    await page
      .waitForFunction(
        (want) => {
          const shown = [...document.querySelectorAll('[data-order-row]')].map((e) => e.getAttribute('data-order-row'))
          return (shown.length > 0 || want.length === 0) && shown.every((n) => want.includes(n))
        },
        numbers,
        { timeout: 10000 },
      )
      .catch(() => {
        throw new Error(`the table does not show the answer to ${member}=1`)
      })
    return { rows: page.locator('[data-order-row]'), numbers }
  }

  // The first listed order whose cached details offer its prescription;
  // without one, why none can be previewed: how many details were asked
  // and what the document route answers for the newest order.
  async function orderWithPrescription() {
    const list = await page.request.get(at(`/api/v1/orders?maxAgeDays=14`))
    const orders = ((await list.json().catch(() => ({}))).orders ?? []).map((o) => o.orderNumber)
    let failed = 0
    for (const n of orders) {
      const answer = await page.request.get(at(`/api/v1/orders/details?orderNumber=${encodeURIComponent(n)}&local=1`))
      if (!answer.ok()) failed++
      else if ((await answer.json()).prescriptionAvailable === true) return { number: n }
    }
    const answered = failed === 0 ? `all ${orders.length} listed orders` : `${orders.length - failed} of the ${orders.length} listed orders`
    const doc = await page.request.get(at(`/api/v1/orders/prescription?orderNumber=${encodeURIComponent(orders[0] ?? '')}`))
    const code = (await doc.json().catch(() => ({})))?.error?.code ?? doc.headers()['content-type']
    return {
      missing:
        `no order of the demonstration has a prescription document to preview: the details of ${answered} answer ` +
        `prescriptionAvailable false, and GET /api/v1/orders/prescription answers ${doc.status()} ${code}`,
    }
  }

  const checks = [
    [
      '"/stations?room=office" lists the orders with five metrics',
      async () => {
        const { empty } = await openInbox().finally(() => screenshot('orders-inbox-de.png'))
        await shows('de', 'orders.inbox.title')
        if (empty) throw new Skipped('the inbox shows its empty state: the demonstration serves no orders yet')
        const metrics = await page.locator('[data-metric]').count()
        if (metrics !== 5) throw new Error(`the inbox shows ${metrics} metrics, not 5`)
        for (const key of ['total', 'approvalRequired', 'ready', 'pickupReady', 'stale']) {
          await shows('de', `orders.inbox.metric.${key}`)
        }
      },
    ],
    [
      'a metric click rewrites the address',
      async () => {
        await needOrders(1)
        await showMetric('ready')
        const pressed = await page.locator('[data-metric="ready"]').getAttribute('aria-pressed')
        if (pressed !== 'true') throw new Error('the "ready" metric is not shown pressed')
        await page.locator('[data-metric="total"]').click()
        await waitForAddress(page, (u) => u.pathname === '/stations' && !u.searchParams.has('ready'), '/stations?room=office')
      },
    ],
    [
      'two orders take a bulk status with the customer mail: the dialog opens, runs and toasts',
      async () => {
        await needOrders(2)
        // The newest orders may still wait for their payment or prescription,
        // and one such order closes every bulk status change; the orders ready
        // for filling are those whose status can move on.
        const { rows, numbers } = await showMetric('ready')
        if (numbers.length < 2) throw new Skipped(`the inbox lists ${numbers.length} orders ready for filling, 2 needed`)
        const chosen = [await rows.nth(0).getAttribute('data-order-row'), await rows.nth(1).getAttribute('data-order-row')]
        for (const n of chosen) await page.locator(`[data-order-row="${n}"] [data-select-row]`).check()
        await page.locator('[data-choice="bulk"]').click()
        const options = page.locator('[data-choice-option^="status:"]')
        await visible(options, 'the status changes of the bulk actions')
        const target = page.locator('[data-choice-option^="status:"]:not([data-disabled])').first()
        if ((await target.count()) === 0) {
          const offered = await options.evaluateAll((list) => list.map((o) => o.getAttribute('data-choice-option')))
          throw new Skipped(`no status change is open to ${chosen.join(' and ')} (the inbox offers ${offered.join(', ') || 'no status target'}, each closed)`)
        }
        await target.click()
        const dialog = page.getByRole('dialog')
        await visible(dialog, 'the status dialog')
        await dialog.locator('[data-mail-send]').check()
        const template = dialog.locator('[data-mail-template]')
        await visible(template, 'the mail template choice')
        await page
          .waitForFunction(() => document.querySelector('[data-mail-template]')?.disabled === false, null, { timeout: 10000 })
          .catch(() => {
            throw new Error('the mail templates do not load')
          })
        // A status without a template of its own (the demonstration has
        // none for every status) leaves the choice to the staff: the first
        // template listed is chosen then.
        if ((await template.inputValue()) === '') {
          const first = await template.locator('option:not([disabled])').first().getAttribute('value')
          if (!first) throw new Error('the mail template choice lists no template')
          await template.selectOption(first)
          console.log(`      note: no template is the status's own; chose "${first}"`)
        }
        await screenshot('order-status-dialog-de.png')
        const yes = dialog.locator('[data-status-yes]')
        if (await yes.isDisabled()) throw new Error('the status dialog does not let the change run')
        await yes.click()
        // The summary names how many of the two orders changed; those that
        // did not are named above the table with the reason. A demonstration
        // writes in test mode: it says that the shop was not changed.
        const summary = de('orders.inbox.summary.status', { updated: '\u0000', total: '2' })
        const pattern = new RegExp(summary.replace(/[.*+?^${}()|[\]\\]/g, '\\$&').replace('\u0000', '([0-2])'))
        const simulated = de('orders.inbox.summary.simulated', { count: 2, total: 2 })
        const toast = page.locator('[data-sonner-toast]').filter({ hasText: pattern })
        const rehearsed = page.locator('[data-sonner-toast]').filter({ hasText: simulated })
        await visible(toast.or(rehearsed), `the toast "${summary.replace('\u0000', '…')}" or "${simulated}"`, 20000)
        if ((await rehearsed.count()) > 0) {
          if ((await toast.count()) > 0) throw new Error('the inbox counts writes test mode only acknowledged as updated')
          console.log('      note: the demonstration writes in test mode; the inbox says the shop was not changed')
          return
        }
        const updated = Number(pattern.exec(await toast.first().innerText())[1])
        if (updated < 2) {
          const notices = page.locator('[data-run-failures], [data-run-not-attempted], [data-run-uncertain]')
          await visible(notices, `the notice on the ${2 - updated} orders that did not change`)
          const said = (await notices.allInnerTexts()).join(' ').replace(/\s+/g, ' ')
          console.log(`      note: ${updated} of 2 changed; the inbox says: ${said}`)
        }
      },
    ],
    [
      "the order-number button opens the order's details and its prescription in the PDF preview",
      async () => {
        const rows = await needOrders(1)
        await rows.first().locator('[data-order-number]').click()
        const details = page.locator('[data-order-details]')
        await visible(details, "the order's details", 15000)
        await screenshot('order-details-de.png')
        let prescription = details.locator('[data-details-prescription]')
        if ((await prescription.count()) === 0) {
          // The newest order may have none: an order whose details offer
          // its prescription is looked for and found through the search.
          const { number, missing } = await orderWithPrescription()
          if (!number) throw new Skipped(missing)
          await openInbox()
          await page.locator('#orders-inbox-search').fill(number)
          await page.locator('#orders-inbox-search').press('Enter')
          const row = page.locator(`[data-order-row="${number}"]`)
          await visible(row, `the row of ${number} after searching for it`, 15000)
          await row.locator('[data-order-number]').click()
          await visible(details, `the details of ${number}`, 15000)
          prescription = details.locator('[data-details-prescription]')
          await visible(prescription, `the prescription button of ${number}, whose details offer one`)
        }
        await prescription.click()
        await visible(page.locator('[data-pdf-canvas]'), 'the drawn first page of the prescription', 20000)
      },
    ],
    [
      '"/orders?view=prescriptions" shows the demonstration note and accepting disabled',
      async () => {
        await signedInAt('/orders?view=prescriptions')
        await layoutShown()
        await shows('de', 'demo.prescriptionsDemo')
        const accept = page.getByRole('button', { name: de('orders.prescriptions.acceptSelected') })
        await visible(accept, 'the button to accept the selection')
        if (!(await accept.first().isDisabled())) throw new Error('accepting is enabled in the demonstration')
        await screenshot('prescriptions-de.png')
        const missing = await unavailable('/api/v1/prescriptions')
        if (missing) console.log(`      note: ${missing}: the list itself is not served yet`)
      },
    ],
    [
      "the PDF viewer's worker is a hashed script of our origin and starts within the page's policy",
      async () => {
        // The bundle the server embeds is the one beside the app's build copy.
        const assets = await readdir(join(run.app, '..', 'dist', 'assets'))
        const worker = assets.find((name) => /^pdf\.worker\.min-[\w-]+\.js$/.test(name))
        if (!worker) throw new Error('the bundle holds no hashed PDF worker script')
        await signedInAt('/orders?view=locks')
        const answer = await page.request.get(at(`/assets/${worker}`))
        const type = answer.headers()['content-type'] ?? ''
        if (answer.status() !== 200 || !type.startsWith('text/javascript')) {
          throw new Error(`/assets/${worker} answers ${answer.status()} ${type}`)
        }
        // The worker greets its page once it runs; a refused load is an error event.
        const started = await page.evaluate(
          (url) =>
            new Promise((resolve) => {
              const w = new Worker(url, { type: 'module' })
              w.onmessage = () => (w.terminate(), resolve('started'))
              w.onerror = (e) => (w.terminate(), resolve(`failed: ${e.message || 'refused'}`))
            }),
          `/assets/${worker}`,
        )
        if (started !== 'started') throw new Error(`the PDF worker ${started}`)
      },
    ],
    [
      '"/orders?view=locks" shows its empty state',
      async () => {
        await signedInAt('/orders?view=locks')
        await layoutShown()
        await shows('de', 'orders.locks.title')
        await shows('de', 'orders.locks.empty')
        await screenshot('order-locks-de.png')
      },
    ],
  ]
  return runCheckList(run, checks)
}
