// The start of a pharmacy's day in the office and at the bench, walked in
// the browser as the staff do it: the pharmacist approves an order's intake
// in the inbox, takes it into process there and sends it on to the filling
// bench, where it is weighed on the stand-in balance and recorded; once
// filled, its label and filling protocol print from the inbox's print
// dialog and reach the stand-ins' print service as PDF files, the label on
// the label printer and the protocol on the A4 one. Included by live.mjs.

import { finishFilling, visible } from './steps.mjs'
import { weighEach } from './liveFilling.mjs'

// The checks, given the live walk's steps and calls: `call` (an API call
// outside the page, as the workstation), `control` (the stand-ins' control
// port) and `work` (what the day's later checks take on: the order filled
// here).
export function officeChecks(run, { steps, call, control, work }) {
  const { page, account } = run
  const { de, signedInAt, layoutShown, shows, screenshot } = steps
  const faultOf = (answer) => answer.body?.error?.code ?? ''
  const pathOf = (response) => new URL(response.url()).pathname
  // The row menu's entry with this label; a disabled one carries its reason.
  const menuEntry = (label) => page.getByRole('menuitem').filter({ hasText: label })
  const rowOf = (number) => page.locator(`[data-order-row="${number}"]`)
  async function openMenu(number) {
    const row = rowOf(number)
    await visible(row, `the inbox row of ${number}`, 20000)
    await row.locator('[data-row-actions]').click()
    return row
  }
  const bench = { targets: [] }

  return [
    [
      'the pharmacist approves an order in the inbox, takes it into process and sends it on to the filling bench',
      async () => {
        // The set-up made the first refresh pass: the lists are there.
        await signedInAt('/stations?room=office&approval=required')
        await layoutShown()
        const inbox = await call('GET', '/api/v1/orders')
        const order = (inbox.body.orders ?? []).find(
          (o) =>
            o.reservationStatus === 'confirmed' &&
            o.paymentStatus === 'paid' &&
            o.channel === 'pickup' &&
            o.intakeApproval?.required &&
            !o.intakeApproval?.approved,
        )
        if (!order) throw new Error('the shop stand-in offers no confirmed, paid pickup order awaiting approval')
        const number = order.orderNumber

        // The intake approval, signed with the pharmacist's password.
        await openMenu(number)
        await menuEntry(de('orders.approval.action')).click()
        const approval = page.getByRole('dialog').filter({ has: page.locator('[data-approval-submit]') })
        await visible(approval, 'the intake approval')
        await approval.locator('[data-signature-confirm]').check()
        await approval.locator('[data-signature-password]').fill(account.password)
        const approved = page.waitForResponse((r) => pathOf(r) === `/api/v1/orders/${encodeURIComponent(number)}/approval`, { timeout: 20000 })
        await approval.locator('[data-approval-submit]').click()
        const answer = await approved
        if (!answer.ok()) throw new Error(`the intake approval answered ${answer.status()}`)
        await visible(page.locator('[data-sonner-toast]').filter({ hasText: de('orders.approval.success', { orderNumber: number }) }), 'the approval notice', 15000)

        // The status the office gives it, from the row menu.
        await signedInAt('/stations?room=office&approval=approved')
        await layoutShown()
        const row = await openMenu(number)
        const inProcess = de('orders.status.inprocess')
        await menuEntry(inProcess).click()
        const dialog = page.getByRole('dialog').filter({ has: page.locator('[data-status-yes]') })
        await visible(dialog, `the status dialog for "${inProcess}"`)
        const written = page.waitForResponse((r) => pathOf(r) === '/api/v1/orders/status', { timeout: 30000 })
        await dialog.locator('[data-status-yes]').click()
        const status = await written
        if (!status.ok()) throw new Error(`the status write answered ${status.status()}`)
        await row.getByText(inProcess, { exact: true }).waitFor({ timeout: 30000 })

        // The next room takes what the inbox offered. The pan is seen empty
        // before the order's load goes on it.
        await control('POST', '/balance/remove')
        await row.locator('[data-row-actions]').click()
        const filling = menuEntry(de('stations.selectForFilling'))
        await visible(filling, 'the filling entry of the row menu')
        if ((await filling.getAttribute('data-disabled')) !== null) {
          throw new Error(`the order in process cannot go to filling: ${(await filling.innerText()).replace(/\s+/g, ' ')}`)
        }
        const scanned = page.waitForResponse((r) => pathOf(r) === '/api/v1/scan', { timeout: 20000 })
        await filling.click()
        await page.waitForURL((u) => u.searchParams.get('room') === 'filling', { timeout: 15000 })
        const scan = await scanned
        if (!scan.ok()) throw new Error(`loading ${number} on the bench answered ${scan.status()}`)
        const loaded = await scan.json().catch(() => ({}))
        bench.targets = Array.isArray(loaded.items) ? loaded.items.map((item) => item.targetGrams) : []
        await visible(page.locator('[data-filling-order-card]'), `the bench with ${number} loaded`, 20000)
        work.inProcess = number
      },
    ],
    [
      'the filling bench weighs the order on the stand-in balance and records it',
      async () => {
        const number = work.inProcess
        if (!number) throw new Error('no order was sent to the bench in the check before')
        await shows('de', 'stations.room.filling')
        // The load goes on once the panel has seen the empty pan and tared it.
        await visible(page.locator('[data-scale-panel][data-scale-settled]'), 'the balance panel', 20000)
        const { targets } = bench
        const total = targets.reduce((sum, grams) => sum + (typeof grams === 'number' ? grams : 0), 0)
        const grams = total > 0 ? total : 1
        // Each position is weighed on the balance, as the bench takes one
        // reading a position; an order without positions weighs its total.
        await weighEach(page, control, targets.length > 0 ? targets : [grams])
        const kind = await finishFilling(page, { targets, total: grams, screenshot })
        if (kind !== 'recorded') throw new Error(`the filling ended ${kind}, not recorded`)
        await shows('de', 'stations.filling.successTitle')
        await page.locator('[data-filling-no]').click()
        work.order = number
      },
    ],
  ]
}

// Prints the papers of an order from the inbox's print dialog without a
// status change; the outcome of each paper as "doctype:outcome (fault)".
// `received` and its mark read the print stand-in's jobs after the dialog;
// `inbox` is the inbox's address, its filters narrowing the rows.
export async function printFromInbox(run, { steps, received }, number, papers, inbox = '/stations?room=office') {
  const { page } = run
  const { de, signedInAt, layoutShown } = steps
  await signedInAt(inbox)
  await layoutShown()
  const row = page.locator(`[data-order-row="${number}"]`)
  await visible(row, `the inbox row of ${number}`, 20000)
  await row.locator('[data-row-actions]').click()
  await page.getByRole('menuitem', { name: de('nav.stationsQuickPrint') }).click()
  // Found by its close button, which stays when the results replace the form.
  const dialog = page.getByRole('dialog').filter({ has: page.locator('[data-print-close]') })
  await visible(dialog.locator('[data-print-submit]'), 'the print dialog')
  // Exactly the papers asked for, and no status change.
  const offered = dialog.locator('[data-print-document]')
  for (let i = 0; i < (await offered.count()); i++) {
    const document = offered.nth(i)
    const box = document.locator('[data-print-document-on]')
    const wanted = papers.includes(await document.getAttribute('data-print-document'))
    if ((await box.isChecked()) !== wanted) await box.setChecked(wanted)
  }
  if ((await dialog.locator('[data-print-status]').inputValue()) !== '') await dialog.locator('[data-print-status]').selectOption('')
  const mark = await received.mark()
  await dialog.locator('[data-print-submit]').click()
  await visible(dialog.locator('[data-print-results]'), 'the print results', 30000)
  const outcomes = await dialog
    .locator('[data-print-outcome]')
    .evaluateAll((items) => items.map((i) => `${i.dataset.printDoctype}:${i.dataset.printOutcome}${i.dataset.printFault ? ` (${i.dataset.printFault})` : ''}`))
  return { outcomes, mark, close: () => dialog.locator('[data-print-close]').click() }
}

// The filled order's label and protocol, from the inbox's print dialog; run
// after the bench's other checks, as the pharmacist prints once the
// filling is done. `received` reads the print stand-in's new jobs.
export function paperChecks(run, helpers) {
  const { received, work } = helpers
  return [
    [
      "the filled order's label and filling protocol print from the inbox and reach the printers as PDF files",
      async () => {
        const number = work.order
        if (!number) throw new Error('no order was filled in the checks before')
        const papers = ['label', 'protocol']
        const { outcomes, mark, close } = await printFromInbox(run, helpers, number, papers)
        const want = papers.map((p) => `${p}:printed`)
        if (outcomes.join() !== want.join()) throw new Error(`the print dialog reports ${outcomes.join(', ')}, not ${want.join(', ')}`)
        await received.since(mark, [
          { queue: 'Etiketten', name: 'etikett-' },
          { queue: 'Dokumente-A4', name: 'abfuellprotokoll-' },
        ])
        await close()
      },
    ],
  ]
}
