// The prescription inbox of a pharmacy's own installation, walked in the
// browser by live.mjs as a new pharmacist meets it: a prescription rejected
// with a customer mail (the rejection's own template, and the subject and
// text the shop's dashboard sent are the ones the dialog showed, read back
// from the shop stand-in's mail log); an acceptance whose mail names a
// placeholder the shop does not know, refused in the dialog before anything
// is sent; a prescription assigned to an order, visible in both inboxes,
// with the order's prescription printed; and an order number the assignment
// refuses, naming the field.

import { Skipped, visible } from './steps.mjs'

export const SCREENSHOTS = ['live-prescription-reject-mail-de.png', 'live-prescription-assignment-de.png']

const INBOX = '/orders?view=prescriptions'
const sleep = (ms) => new Promise((done) => setTimeout(done, ms))

// The helpers of the live walk: `steps`, `call(method, path, body)`
// answering { status, body }, `control` (the stand-ins' control port),
// `received` (the print stand-in's jobs) and `faultOf`.
export function prescriptionChecks(run, { steps, call, control, received, faultOf }) {
  const { page } = run
  const { de, signedInAt, layoutShown, screenshot } = steps
  const pathOf = (response) => new URL(response.url()).pathname
  // Prescriptions one check has used are left to it.
  const used = new Set()

  async function prescriptions() {
    const list = await call('GET', '/api/v1/prescriptions')
    if (list.status !== 200) throw new Error(`the prescription list answered ${list.status} ${faultOf(list)}`)
    return list.body.rows ?? []
  }
  // A new prescription that no check has used, preferring the one named.
  async function freshPrescription(preferred) {
    const rows = (await prescriptions()).filter(
      (p) => p.status === 'new' && !p.statusPending && !p.prepaid && !p.orderNumber && !used.has(p.id),
    )
    const row = rows.find((p) => p.id === preferred) ?? rows[0]
    if (!row) throw new Skipped('the prescription inbox holds no new prescription left to work')
    used.add(row.id)
    return row
  }
  async function openInbox() {
    await signedInAt(INBOX)
    await layoutShown()
    await visible(page.locator('[data-prescription-inbox]'), 'the prescription inbox', 20000)
  }
  async function rowAction(id, label) {
    const row = page.locator(`[data-prescription-row="${id}"]`)
    await visible(row, `the inbox row of ${id}`, 20000)
    await row.locator('[data-row-actions]').click()
    await page.getByRole('menuitem', { name: label, exact: true }).click()
  }
  const dialogWith = (marker) => page.locator('[role="dialog"], [role="alertdialog"]').filter({ has: page.locator(marker) })
  async function templatesLoaded(dialog) {
    await visible(dialog.locator('[data-mail-template]'), 'the mail template choice')
    await page
      .waitForFunction(
        () => {
          const subject = document.querySelector('[data-mail-subject]')
          return subject && !subject.disabled
        },
        null,
        { timeout: 10000 },
      )
      .catch(() => {
        throw new Error('the mail template does not load')
      })
  }
  // The error toast shown last, as the pharmacist reads it.
  async function toastText(want) {
    const toast = page.locator('[data-sonner-toast]').filter({ hasText: want })
    try {
      await toast.first().waitFor({ timeout: 10000 })
    } catch {
      const shown = await page.locator('[data-sonner-toast]').allInnerTexts()
      throw new Error(`no toast reads "${want}" (shown: ${shown.join(' | ') || 'none'})`)
    }
  }

  return [
    [
      'a rejection offers the rejection mail, and the patient is sent the subject and text the dialog showed',
      async () => {
        await openInbox()
        const p = await freshPrescription('demo-rx-010')
        // The number shows whole, on one line, inside the window.
        const number = page.locator(`[data-prescription-row="${p.id}"] [data-prescription-document]`)
        await visible(number, `the number of ${p.id}`, 20000)
        const shown = (await number.innerText()).trim()
        const box = await number.boundingBox()
        if (shown !== (p.prescriptionNumber || p.id) || !box || box.x + box.width > 1280 || box.height > 30) {
          throw new Error(`the number of ${p.id} shows as ${JSON.stringify(shown)} (${JSON.stringify(box)})`)
        }
        await rowAction(p.id, de('orders.prescriptions.reject'))
        const dialog = dialogWith('[data-reject-submit]')
        await visible(dialog, 'the reject dialog')
        await dialog.locator('[data-mail-send]').check()
        await templatesLoaded(dialog)
        const template = dialog.locator('[data-mail-template]')
        const offered = await template.locator('option:not([disabled])').allInnerTexts()
        const chosen = await template.locator('option:checked').innerText()
        if (offered.some((name) => name.includes('angenommen'))) {
          throw new Error(`the reject dialog offers the acceptance mail (offered: ${offered.join(', ')})`)
        }
        if (!chosen.includes('abgelehnt')) throw new Error(`the reject dialog chose "${chosen}", not the rejection mail`)

        const subject = `Ihr Rezept ${p.prescriptionNumber || p.id} wurde abgelehnt`
        const message = 'Guten Tag,\n\nIhr Rezept konnte leider nicht angenommen werden. Bitte melden Sie sich bei uns.'
        await dialog.locator('[data-mail-subject]').fill(subject)
        await dialog.locator('[data-mail-message]').fill(message)
        const shownSubject = await dialog.locator('[data-mail-subject]').inputValue()
        const shownMessage = await dialog.locator('[data-mail-message]').inputValue()
        await screenshot('prescription-reject-mail-de.png')
        const before = (await control('GET', '/shop/mails')).mails.length
        const answered = page.waitForResponse((r) => pathOf(r) === '/api/v1/prescriptions/status', { timeout: 30000 })
        await dialog.locator('[data-reject-submit]').click()
        const answer = await answered
        const results = (await answer.json().catch(() => ({})))?.results ?? []
        if (!answer.ok() || !results.some((o) => o.prescriptionId === p.id && o.ok)) {
          throw new Error(`the rejection answered ${answer.status()} ${JSON.stringify(results)}`)
        }
        // The dashboard mails once it took the status.
        const html = shownMessage
          .split(/\n\s*\n/)
          .map((paragraph) => `<p>${paragraph.split('\n').join('<br>')}</p>`)
          .join('')
        let mail
        for (const until = Date.now() + 10000; !mail && Date.now() < until; await sleep(200)) {
          mail = (await control('GET', '/shop/mails')).mails.slice(before).find((m) => m.prescriptionId === p.id)
        }
        if (!mail) throw new Error(`the shop stand-in sent no mail for ${p.id}`)
        if (mail.status !== 'canceled' || !mail.toCustomer) {
          throw new Error(`the mail went out for status ${mail.status} (to the customer: ${mail.toCustomer})`)
        }
        if (mail.subject !== shownSubject) throw new Error(`the mail's subject is "${mail.subject}", the dialog showed "${shownSubject}"`)
        if (mail.text !== html) throw new Error(`the mail's text is ${JSON.stringify(mail.text)}, the dialog showed ${JSON.stringify(html)}`)
      },
    ],
    [
      'an acceptance whose mail names an unknown placeholder is refused in the dialog, naming it',
      async () => {
        await openInbox()
        const p = await freshPrescription('demo-rx-011')
        const sent = []
        const onRequest = (r) => pathOf(r) === '/api/v1/prescriptions/confirm' && sent.push(r.url())
        page.on('request', onRequest)
        try {
          await rowAction(p.id, de('orders.prescriptions.accept'))
          const dialog = dialogWith('[data-accept-submit]')
          await visible(dialog, 'the accept dialog')
          if (!(await dialog.locator('[data-mail-send]').isChecked())) await dialog.locator('[data-mail-send]').check()
          await templatesLoaded(dialog)
          const submit = dialog.locator('[data-accept-submit]')
          for (const [text, want] of [
            ['{{SALUTATON}}\n\nIhr Rezept ist angenommen.', de('mail.unknownPlaceholder', { name: '{{SALUTATON}}' })],
            ['{{SALUTATION\n\nIhr Rezept ist angenommen.', de('mail.unclosedPlaceholder')],
          ]) {
            await dialog.locator('[data-mail-message]').fill(text)
            const fault = dialog.locator('[data-mail-content-fault]')
            await visible(fault, `the refusal of ${JSON.stringify(text)}`)
            const shown = await fault.innerText()
            if (shown.trim() !== want) throw new Error(`the dialog says "${shown}", not "${want}"`)
            if (!(await submit.isDisabled())) throw new Error(`the dialog lets ${JSON.stringify(text)} be sent`)
          }
          await dialog.getByRole('button', { name: de('orders.prescriptions.cancel'), exact: true }).click()
          await dialog.waitFor({ state: 'detached', timeout: 5000 })
        } finally {
          page.off('request', onRequest)
        }
        if (sent.length > 0) throw new Error(`the dialog sent ${sent.length} acceptance(s) with the refused mail`)
      },
    ],
    [
      'a prescription assigned to an order shows on both sides, a differing customer is asked about, and the order prints its prescription',
      async () => {
        await openInbox()
        const orders = (await call('GET', '/api/v1/orders')).body.orders ?? []
        const open = orders.filter((o) => o.prescriptionStatus === 'open' && o.reservationStatus !== 'canceled')
        const order = open.find((o) => o.orderNumber === 'DEMO-ORDER-001') ?? open[0]
        if (!order) throw new Skipped('the office inbox lists no order whose prescription is open')
        const p = await freshPrescription('demo-rx-003')
        await rowAction(p.id, de('orders.assignment.fromPrescription'))
        const dialog = dialogWith('[data-assignment-order]')
        await visible(dialog, 'the assignment dialog')
        await dialog.locator('[data-assignment-order]').fill(order.orderNumber)
        await dialog.locator('[data-assignment-check]').click()
        await visible(dialog.locator('[data-assignment-preview]'), 'the preview of both customers', 20000)
        const submit = dialog.locator('[data-assignment-submit]')
        await visible(submit, 'the assign button')
        const mismatch = dialog.locator('[data-assignment-mismatch]')
        if (await mismatch.isVisible()) {
          if (!(await submit.isDisabled())) throw new Error('differing customers can be assigned without being asked')
          await mismatch.locator('[data-assignment-mismatch-confirm]').check()
        } else if (p.customerName && order.name && p.customerName !== order.name) {
          throw new Error(`"${p.customerName}" and "${order.name}" are assigned without a question`)
        }
        await screenshot('prescription-assignment-de.png')
        const answered = page.waitForResponse((r) => pathOf(r) === '/api/v1/prescriptions/assignment', { timeout: 30000 })
        await submit.click()
        const answer = await answered
        if (!answer.ok()) throw new Error(`the assignment answered ${answer.status()} ${(await answer.json().catch(() => ({})))?.error?.code ?? ''}`)

        // The prescription inbox names the order.
        const shownOrder = page.locator(`[data-prescription-row="${p.id}"] [data-prescription-order]`)
        await visible(shownOrder, `the order on the row of ${p.id}`, 30000)
        if (!(await shownOrder.innerText()).includes(order.orderNumber)) {
          throw new Error(`the row of ${p.id} names "${await shownOrder.innerText()}", not ${order.orderNumber}`)
        }
        // The order inbox shows the prescription received and offers no
        // second assignment.
        await signedInAt('/orders')
        await layoutShown()
        const row = page.locator(`[data-order-row="${order.orderNumber}"]`)
        await visible(row, `the inbox row of ${order.orderNumber}`, 20000)
        const receivedText = de('orders.prescription.received')
        try {
          await row.getByText(receivedText, { exact: true }).waitFor({ timeout: 30000 })
        } catch {
          throw new Error(`the row of ${order.orderNumber} does not show the prescription "${receivedText}"`)
        }
        await row.locator('[data-row-actions]').click()
        const again = page.getByRole('menuitem', { name: de('orders.assignment.fromOrder') })
        if ((await again.count()) > 0 && !(await again.first().isDisabled()) && (await again.first().getAttribute('data-disabled')) === null) {
          throw new Error(`${order.orderNumber} offers "${de('orders.assignment.fromOrder')}" again`)
        }
        await page.keyboard.press('Escape')

        const mark = await received.mark()
        const printed = await call('POST', '/api/v1/print/documents?print=1', { doctype: 'prescription', orderNumber: order.orderNumber })
        if (printed.status !== 200 || printed.body.printed !== true) {
          throw new Error(`the order's prescription answered ${printed.status} ${faultOf(printed)} ${JSON.stringify(printed.body)}`)
        }
        await received.since(mark, [{ queue: 'Dokumente-A4', name: 'rezept-' }])
      },
    ],
    [
      'a refused order number names the field and its limit, an unknown one is not found, and a search without hits says so',
      async (expect) => {
        await openInbox()
        const p = await freshPrescription()
        used.delete(p.id)
        await rowAction(p.id, de('orders.assignment.fromPrescription'))
        const dialog = dialogWith('[data-assignment-order]')
        await visible(dialog, 'the assignment dialog')
        const field = de('orders.column.orderNumber')
        const tooLong = de('errors.validation.too_long_limited', { field, limit: 200 })
        const unknown = de('errors.order.not_found')
        expect.answer(422, '/api/v1/prescriptions/assignment-preview', 'a 300-character order number is refused')
        expect.toast(tooLong, 'the refusal of the 300-character order number')
        expect.answer(404, '/api/v1/prescriptions/assignment-preview', 'an order number the shop does not know')
        expect.toast(unknown, 'the refusal of the unknown order number')
        for (const [number, want] of [
          ['7'.repeat(300), tooLong],
          ['DEMO-ORDER-UNBEKANNT', unknown],
        ]) {
          await dialog.locator('[data-assignment-order]').fill(number)
          await dialog.locator('[data-assignment-check]').click()
          await toastText(want)
        }
        await dialog.getByRole('button', { name: de('common.cancel'), exact: true }).click()
        await dialog.waitFor({ state: 'detached', timeout: 5000 })

        await page.locator('[data-prescription-search]').fill('kein-treffer-e2e')
        await page.locator('[data-prescription-search]').press('Enter')
        await visible(page.locator('[data-prescription-no-matches]'), 'the note that nothing was found')
      },
    ],
  ]
}
