// A pharmacy's working day in the browser against its own installation and
// the stand-ins of its outside services (run.mjs --stand-ins): an order of
// the shop is approved, filled and weighed on the stand-in balance, labelled
// and released with a drawn signature; the status the filling writes shows
// in the shop stand-in's own state; a status written meanwhile shows in the
// open inbox without a reload; a prescription prints; the staff report and
// the full refresh answer. What a demonstration keeps out (it weighs in
// rehearsal and releases nothing) runs here.

import { FILLING_SCREENSHOTS, fillingChecks, weighEach } from './liveFilling.mjs'
import { Skipped, drawStroke, finishFilling, runCheckList, stepsOf, visible } from './steps.mjs'
import { SCREENSHOTS as DEVICE_SCREENSHOTS, deviceChecks } from './liveDevices.mjs'
import { SCREENSHOTS as RECORDS, recordsChecks } from './liveRecords.mjs'
import { SHIPPING_SCREENSHOTS, shippingChecks } from './liveShipping.mjs'

// Taken only here: the demonstration never gets as far.
const OWN = ['protocol-release-de.png', 'live-inbox-status-de.png', ...RECORDS]
// Taken by the demonstration's checks too; kept apart under a prefix.
const SHARED = ['filling-bench-de.png', 'protocols-de.png']
export const SCREENSHOTS = [
  ...OWN,
  ...SHARED.map((name) => `live-${name}`),
  ...FILLING_SCREENSHOTS,
  ...SHIPPING_SCREENSHOTS,
  ...DEVICE_SCREENSHOTS,
]

const STATION = 'e2e-live'
// The browser speaks for a workstation paired with the server: the stand-ins
// register it as a station of the pharmacy before the server starts.
export const WORKSTATIONS = [{ id: STATION, label: 'Arbeitsplatz der Browserprüfung' }]

export async function runChecks(run) {
  const { page, standIns, account } = run
  if (!standIns || !account) throw new Error('the live checks need --stand-ins')
  run.screenshotName = (name) => (OWN.includes(name) ? name : `live-${name}`)
  const { de, at, signedInAt, layoutShown, shows, screenshot } = stepsOf(run)
  const work = { order: undefined, status: undefined }

  // A refresh reads the shop's and the dashboard's lists in full.
  async function call(method, path, body, timeout = 30000, station = STATION) {
    const answer = await page.request.fetch(at(path), {
      method,
      data: body,
      headers: { 'X-Station-Id': station },
      failOnStatusCode: false,
      timeout,
    })
    return { status: answer.status(), body: await answer.json().catch(() => ({})) }
  }
  const faultOf = (answer) => answer.body?.error?.code ?? ''
  const escaped = (number) => encodeURIComponent(number)
  async function control(method, path, body) {
    const answer = await fetch(`${standIns.control}${path}`, { method, body })
    if (!answer.ok) throw new Error(`the stand-ins' ${method} ${path} answered ${answer.status}`)
    return answer.status === 204 ? undefined : answer.json()
  }

  const checks = [
    [
      'the office approves an order of the shop, and the filling bench weighs it on the stand-in balance and records it',
      async () => {
        // The set-up made the first refresh pass: the lists are there.
        await signedInAt('/stations?room=office')
        await layoutShown()
        // A paid order for pickup whose intake the pharmacist approves.
        const inbox = await call('GET', '/api/v1/orders')
        const order = (inbox.body.orders ?? []).find(
          (o) => o.reservationStatus === 'confirmed' && o.paymentStatus === 'paid' && o.channel === 'pickup',
        )
        if (!order) throw new Error('the shop stand-in offers no confirmed, paid order for pickup')
        const approved = await call('POST', `/api/v1/orders/${escaped(order.orderNumber)}/approval`, {
          password: account.password,
        })
        if (approved.status !== 200 || approved.body.approved !== true) {
          throw new Error(`the intake approval answered ${approved.status} ${faultOf(approved)}`)
        }
        // The pan is seen empty before the order's load goes on it.
        await control('POST', '/balance/remove')
        await signedInAt('/stations?room=filling')
        await layoutShown()
        await shows('de', 'stations.room.filling')
        // The load goes on once the panel has seen the empty pan and tared it.
        const scale = page.locator('[data-scale-panel][data-scale-settled]')
        await visible(scale, 'the balance panel', 20000)
        await page.locator('[name="filling-order"]').fill(order.orderNumber)
        const scan = page.waitForResponse((r) => new URL(r.url()).pathname === '/api/v1/scan')
        await page.getByRole('button', { name: de('stations.filling.load'), exact: true }).click()
        const scanned = await scan
        if (!scanned.ok()) throw new Error(`scanning ${order.orderNumber} answered ${scanned.status()}`)
        const loaded = await scanned.json().catch(() => ({}))
        await visible(page.locator('[data-filling-order-card]'), 'the loaded order', 15000)
        const targets = Array.isArray(loaded.items) ? loaded.items.map((item) => item.targetGrams) : []
        const total = targets.reduce((sum, grams) => sum + (typeof grams === 'number' ? grams : 0), 0)
        const grams = total > 0 ? total : 1
        // Each position is weighed on the balance, as the bench takes one
        // reading a position; an order without positions weighs its total.
        await weighEach(page, control, targets.length > 0 ? targets : [grams])
        const kind = await finishFilling(page, { targets, total: grams, screenshot })
        if (kind !== 'recorded') throw new Error(`the filling ended ${kind}, not recorded`)
        await shows('de', 'stations.filling.successTitle')
        work.order = order.orderNumber
      },
    ],
    ...fillingChecks(run, { call, control, work }),
    [
      'the filled order\'s label prints',
      async () => {
        if (!work.order) throw new Skipped('no order was filled in the check before')
        const printed = await call('POST', '/api/v1/print/documents?print=1', {
          doctype: 'label',
          orderNumber: work.order,
        })
        if (printed.status !== 200 || printed.body.printed !== true) {
          throw new Error(`the label answered ${printed.status} ${faultOf(printed)} ${JSON.stringify(printed.body)}`)
        }
      },
    ],
    [
      '"/protocols" releases the new protocol with a drawn signature',
      async () => {
        if (!work.order) throw new Skipped('no order was filled in the check before')
        await signedInAt('/protocols')
        await layoutShown()
        await shows('de', 'protocols.inbox.title')
        const row = page.locator(`[data-protocol-row="${work.order}"]`)
        await visible(row, `the protocol of ${work.order}`, 20000)
        await screenshot('protocols-de.png')
        await row.locator('[data-row-actions]').click()
        await page.getByRole('menuitem', { name: de('protocols.action.release') }).click()
        // One confirmation: the release dialog itself, naming what is signed.
        const dialog = page.locator('[data-release-dialog]')
        await visible(dialog, 'the release dialog')
        await drawStroke(page, dialog.locator('[data-pad-canvas]'))
        await screenshot('protocol-release-de.png')
        await page.waitForFunction(() => document.querySelector('[data-release-submit]')?.disabled === false, null, {
          timeout: 5000,
        })
        await page.locator('[data-release-submit]').click()
        await visible(row.locator('[data-protocol-released]'), 'the released badge', 20000)
      },
    ],
    [
      'the status the filling wrote shows in the shop stand-in\'s own state',
      async () => {
        if (!work.order) throw new Skipped('no order was filled in the check before')
        const details = await call('GET', `/api/v1/orders/details?orderNumber=${escaped(work.order)}`)
        const status = details.body.reservationStatus
        if (!status || status === 'confirmed') {
          throw new Error(`the server shows the filled order as ${status ?? `${details.status} ${faultOf(details)}`}`)
        }
        const shop = await control('GET', `/shop/orders/${escaped(work.order)}`)
        if (shop.status !== status) throw new Error(`the shop stand-in holds ${shop.status}, the server shows ${status}`)
      },
    ],
    [
      'the open office inbox shows a status written meanwhile without a reload',
      async () => {
        await signedInAt('/stations?room=office')
        await layoutShown()
        const inbox = await call('GET', '/api/v1/orders')
        const order = (inbox.body.orders ?? []).find((o) => o.reservationStatus === 'inprocess' && o.canProgress)
        if (!order) throw new Error('the inbox lists no order in process that can move on')
        const row = page.locator(`[data-order-row="${order.orderNumber}"]`)
        await visible(row, `the inbox row of ${order.orderNumber}`, 20000)
        const written = await call('POST', '/api/v1/orders/status', {
          room: 'batch-print',
          orderNumber: order.orderNumber,
          status: 'manufactured',
        })
        if (written.status !== 200) throw new Error(`the status write answered ${written.status} ${faultOf(written)}`)
        const shown = de('orders.status.manufactured')
        try {
          await row.getByText(shown, { exact: true }).waitFor({ timeout: 30000 })
        } catch {
          throw new Error(`the row of ${order.orderNumber} does not show "${shown}" without a reload`)
        }
        await screenshot('live-inbox-status-de.png')
      },
    ],
    ...shippingChecks(run, { station: STATION, call, control, account, steps: stepsOf(run) }),
    [
      'a prescription filed with the dashboard prints',
      async () => {
        const inbox = await call('GET', '/api/v1/orders')
        const order = (inbox.body.orders ?? []).find((o) => o.prescriptionStatus === 'received')
        if (!order) throw new Error('the inbox lists no order with a received prescription')
        const printed = await call('POST', '/api/v1/print/documents?print=1', {
          doctype: 'prescription',
          orderNumber: order.orderNumber,
        })
        if (printed.status !== 200 || printed.body.printed !== true) {
          throw new Error(`the prescription answered ${printed.status} ${faultOf(printed)}`)
        }
      },
    ],
    ...deviceChecks(run, { steps: stepsOf(run), station: STATION, call, faultOf }),
    [
      'the staff report and the full refresh answer',
      async () => {
        const password = 'Auswertung-E2E-2025!'
        const set = await call('POST', '/api/v1/analytics/staff/password', { newPassword: password })
        if (set.status !== 200) throw new Error(`setting the staff password answered ${set.status} ${faultOf(set)}`)
        const report = await call('POST', '/api/v1/analytics/staff', { password })
        if (report.status !== 200 || typeof report.body.fillings !== 'number') {
          throw new Error(`the staff report answered ${report.status} ${faultOf(report)}`)
        }
        if (work.order && report.body.fillings < 1) throw new Error('the staff report counts no filling')
        const full = await call('POST', '/api/v1/data-freshness/refresh?window=all', undefined, 180000)
        if (['request.invalid_parameter', 'internal.unavailable'].includes(faultOf(full))) {
          throw new Error(`the full refresh answered ${full.status} ${faultOf(full)}`)
        }
      },
    ],
    ...recordsChecks({ run, call, faultOf, work }),
  ]
  return runCheckList(run, checks)
}
