// A pharmacy's whole working day in the browser against its own
// installation and the stand-ins of its outside services (run.mjs
// --stand-ins), in the order a pharmacist meets it: an order's intake
// approved in the inbox, taken into process and weighed on the stand-in
// balance; the bench with a container left on the pan, a weighing out of
// tolerance and a status the shop refuses once; the filled order's label
// and protocol printed, the protocol released with a drawn signature; the
// status the filling wrote in the shop stand-in and in the open inbox; an
// order shipped to "delivered" with every paper; a filed prescription
// printed; a Defektur run weighed and released, and one released
// unweighed; the shelf, the Defektur search, the device pages and their
// test print; the staff report and the full refresh. The browser speaks for
// the pharmacy's workstation all day, and every paper it prints reaches the
// stand-ins' print service as a PDF file. What a demonstration keeps out
// (it weighs in rehearsal, prints nothing and releases nothing) runs here.

import { BENCH_SCREENSHOTS, benchChecks } from './liveBench.mjs'
import { FILLING_SCREENSHOTS, fillingChecks } from './liveFilling.mjs'
import { officeChecks, paperChecks } from './liveOffice.mjs'
import { Skipped, drawStroke, runCheckList, stepsOf, visible } from './steps.mjs'
import { SCREENSHOTS as DEVICE_SCREENSHOTS, deviceChecks } from './liveDevices.mjs'
import { SCREENSHOTS as RECORDS, recordsChecks, staffChecks } from './liveRecords.mjs'
import { defekturChecks } from './liveDefektur.mjs'
import { SHIPPING_SCREENSHOTS, shippingChecks } from './liveShipping.mjs'
import { SCREENSHOTS as PRESCRIPTION_SCREENSHOTS, prescriptionChecks } from './livePrescriptions.mjs'
import { shipReloadChecks } from './liveShipReload.mjs'
import { revalidateChecks } from './liveRevalidate.mjs'

// Taken only here: the demonstration never gets as far.
const OWN = ['protocol-release-de.png', 'live-inbox-status-de.png', ...RECORDS]
// Taken by the demonstration's checks too; kept apart under a prefix.
const SHARED = ['filling-bench-de.png', 'protocols-de.png']
export const SCREENSHOTS = [
  ...OWN,
  ...SHARED.map((name) => `live-${name}`),
  ...FILLING_SCREENSHOTS,
  ...BENCH_SCREENSHOTS,
  ...SHIPPING_SCREENSHOTS,
  ...DEVICE_SCREENSHOTS,
  ...PRESCRIPTION_SCREENSHOTS,
]

const STATION = 'e2e-live'
// The browser speaks for a workstation paired with the server: the stand-ins
// register it as a station of the pharmacy before the server starts, with a
// print profile that names their print service's queues.
export const WORKSTATIONS = [{ id: STATION, label: 'Arbeitsplatz der Browserprüfung' }]

const sleep = (ms) => new Promise((done) => setTimeout(done, ms))

export async function runChecks(run) {
  const { page, standIns, account } = run
  if (!standIns || !account) throw new Error('the live checks need --stand-ins')
  run.screenshotName = (name) => (OWN.includes(name) ? name : `live-${name}`)
  const steps = stepsOf(run)
  const { de, at, signedInAt, layoutShown, shows, screenshot } = steps
  const work = { order: undefined, inProcess: undefined }
  // Every request of the pages names the workstation, as the workstation
  // program's do.
  await run.context.setExtraHTTPHeaders({ 'X-Station-Id': STATION })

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
  // What the stand-ins' print service received: mark() counts its jobs so
  // far; since(mark, wants) waits for the jobs after the mark and checks
  // that each is a PDF in the queue of a wanted paper (named after it, when
  // a name is given) and that every wanted paper came.
  const received = {
    mark: async () => (await control('GET', '/printer/jobs')).jobs.length,
    async since(mark, wants) {
      const fits = (job, want) => job.queue === want.queue && (!want.name || job.file.includes(want.name))
      const until = Date.now() + 10000
      let jobs = []
      for (;;) {
        jobs = (await control('GET', '/printer/jobs')).jobs.slice(mark)
        if (wants.every((w) => jobs.some((j) => fits(j, w))) || Date.now() > until) break
        await sleep(200)
      }
      const got = jobs.map((j) => `${j.queue}/${j.file}${j.pdf && j.bytes > 0 ? '' : ' (no PDF)'}`).join(', ') || 'nothing'
      const wanted = wants.map((w) => `${w.queue}/…${w.name ?? ''}…`).join(', ')
      const bad = jobs.filter((j) => !j.pdf || !(j.bytes > 0) || !wants.some((w) => fits(j, w)))
      if (bad.length > 0 || !wants.every((w) => jobs.some((j) => fits(j, w)))) {
        throw new Error(`the print stand-in received ${got}, not ${wanted}`)
      }
      return jobs
    },
  }
  const helpers = { steps, station: STATION, stationName: WORKSTATIONS[0].label, call, control, received, faultOf, account, work }

  const checks = [
    ...officeChecks(run, helpers),
    ...revalidateChecks(run, helpers),
    ...fillingChecks(run, { call, control, work }),
    ...benchChecks(run, helpers),
    ...paperChecks(run, helpers),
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
    ...shippingChecks(run, helpers),
    ...shipReloadChecks(run, helpers),
    [
      'a prescription filed with the dashboard prints on the A4 printer',
      async () => {
        const inbox = await call('GET', '/api/v1/orders')
        const order = (inbox.body.orders ?? []).find((o) => o.prescriptionStatus === 'received')
        if (!order) throw new Error('the inbox lists no order with a received prescription')
        const mark = await received.mark()
        const printed = await call('POST', '/api/v1/print/documents?print=1', {
          doctype: 'prescription',
          orderNumber: order.orderNumber,
        })
        if (printed.status !== 200 || printed.body.printed !== true || printed.body.simulated !== false) {
          throw new Error(`the prescription answered ${printed.status} ${faultOf(printed)} ${JSON.stringify(printed.body)}`)
        }
        await received.since(mark, [{ queue: 'Dokumente-A4', name: 'rezept-' }])
      },
    ],
    ...recordsChecks(run, helpers),
    ...defekturChecks(run, helpers),
    ...deviceChecks(run, helpers),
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
    ...prescriptionChecks(run, helpers),
    ...staffChecks(run, helpers),
  ]
  return runCheckList(run, checks)
}
