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
        await page.locator('[data-metric="ready"]').click()
        await waitForAddress(page, (u) => u.pathname === '/stations' && u.searchParams.get('ready') === '1', '/stations?room=office&ready=1')
        const pressed = await page.locator('[data-metric="ready"]').getAttribute('aria-pressed')
        if (pressed !== 'true') throw new Error('the "ready" metric is not shown pressed')
        await page.locator('[data-metric="total"]').click()
        await waitForAddress(page, (u) => u.pathname === '/stations' && !u.searchParams.has('ready'), '/stations?room=office')
      },
    ],
    [
      'two orders take a bulk status with the customer mail: the dialog opens, runs and toasts',
      async () => {
        const rows = await needOrders(2)
        const boxes = rows.locator('[data-select-row]:not([disabled])')
        if ((await boxes.count()) < 2) throw new Skipped('fewer than two orders of the inbox can be selected')
        await boxes.nth(0).check()
        await boxes.nth(1).check()
        await page.locator('[data-choice="bulk"]').click()
        const target = page.locator('[data-choice-option^="status:"]:not([data-disabled])').first()
        if ((await target.count()) === 0) throw new Skipped('no status change is open to the two selected orders')
        await target.click()
        const dialog = page.getByRole('dialog')
        await visible(dialog, 'the status dialog')
        await dialog.locator('[data-mail-send]').check()
        await visible(dialog.locator('[data-mail-template]'), 'the mail template choice')
        await page
          .waitForFunction(() => document.querySelector('[data-mail-template]')?.value, null, { timeout: 10000 })
          .catch(() => {
            throw new Error('no mail template is chosen for the status')
          })
        await screenshot('order-status-dialog-de.png')
        await dialog.locator('[data-status-yes]').click()
        // The summary names how many of the two orders changed.
        const summary = de('orders.inbox.summary.status', { updated: '\u0000', total: '2' })
        const pattern = new RegExp(summary.replace(/[.*+?^${}()|[\]\\]/g, '\\$&').replace('\u0000', '[0-2]'))
        await visible(page.locator('[data-sonner-toast]').filter({ hasText: pattern }), `the toast "${summary.replace("\u0000", "…")}"`, 20000)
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
        const prescription = details.locator('[data-details-prescription]')
        if ((await prescription.count()) === 0) throw new Skipped('the first order has no prescription document to preview')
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
