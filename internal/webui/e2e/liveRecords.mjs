// What the records of a pharmacy's own installation say, walked in the
// browser by live.mjs: a Defektur run is made, its package weights recorded
// as the pharmacist weighs them, released with a drawn signature and shown
// in the stock with its weights; a run released without its package
// weights says so in the release dialog, in the stock and on its filling
// protocol; the staff report names who filled and who released the day's
// filling.

import { Skipped, drawStroke, startBatchRun, visible } from './steps.mjs'

export const SCREENSHOTS = ['live-batch-weights-de.png', 'batch-release-unweighed-de.png', 'batch-stock-unweighed-de.png']

// The helpers of the live walk: `steps`, `call(method, path, body)`
// answering { status, body }, `faultOf`, and `work.order`, the filling the
// day's checks released, when they did.
export function recordsChecks(run, { steps, call, faultOf }) {
  const { page } = run
  const { at, signedInAt, layoutShown, screenshot } = steps
  const pathOf = (response) => new URL(response.url()).pathname

  // The run is made without a released product type: the release of a
  // document set is another page's matter.
  async function withoutProductTypes() {
    const relaxed = await call('PATCH', '/api/v1/settings', { cannabis: { produkttypPflicht: false } })
    if (relaxed.status !== 200) throw new Error(`the settings answered ${relaxed.status} ${faultOf(relaxed)}`)
  }
  async function started(product) {
    await signedInAt('/batch-production')
    await layoutShown()
    const { answer, body } = await startBatchRun(page, product)
    if (!answer) throw new Error('submitting the manufacture form sent no run')
    if (!answer.ok()) throw new Error(`POST /api/v1/batch-production answered ${answer.status()} ${body?.error?.code ?? ''}`)
    return body.batchNumber
  }
  // Selects the run in the batch tab and opens its release dialog; answers
  // the dialog.
  async function releaseDialog(number) {
    await signedInAt('/protocols?view=batch')
    await layoutShown()
    const row = page.locator(`[data-batch-row="${number}"]`)
    await visible(row, `the run ${number} in the batch tab`, 20000)
    await row.locator('[data-batch-select]').check()
    await page.locator('[data-batch-release-open]').click()
    const dialog = page.locator('[data-release-dialog]')
    await visible(dialog, 'the batch release dialog')
    return { row, dialog }
  }
  // Signs the open release dialog with a drawn signature and waits for the
  // run to show released.
  async function signed(number, { row, dialog }, shot) {
    await drawStroke(page, dialog.locator('[data-pad-canvas]'))
    await page.waitForFunction(() => document.querySelector('[data-release-submit]')?.disabled === false, null, {
      timeout: 5000,
    })
    if (shot) await screenshot(shot)
    const released = page.waitForResponse((r) => pathOf(r) === '/api/v1/batch-production/releases', { timeout: 20000 })
    await page.locator('[data-release-submit]').click()
    const outcome = await released
    const outcomes = (await outcome.json().catch(() => ({})))?.outcomes ?? []
    if (!outcome.ok() || !outcomes.some((o) => o.batchNumber === number && o.ok)) {
      throw new Error(`the release answered ${outcome.status()} ${JSON.stringify(outcomes)}`)
    }
    await visible(row.locator('[data-batch-tone="released"]'), 'the released tone', 20000)
  }
  async function protocolText(number) {
    const protocol = await page.request.fetch(at(`/api/v1/batch-production/${encodeURIComponent(number)}/documents/protocol`), {
      failOnStatusCode: false,
    })
    return { ok: protocol.ok(), status: protocol.status(), pdf: (await protocol.body()).toString('latin1') }
  }

  return [
    [
      'a Defektur run is weighed package by package, released, and shows its weights in the stock',
      async () => {
        await withoutProductTypes()
        const packages = 3
        const number = await started({ name: 'E2E-Blüte gewogen', source: 'E2E-SRC-W', grams: '10', count: String(packages) })

        // Each package weighed, as the pharmacist reads the balance.
        await signedInAt('/batch-production?view=stock')
        await layoutShown()
        const stocked = page.locator(`[data-batch-run="${number}"]`)
        await visible(stocked, `the run ${number} in the store`, 20000)
        await stocked.locator(`[data-batch-actions="${number}"]`).click()
        await page.locator(`[data-batch-actions-panel="${number}"] [data-batch-weigh]`).click()
        const weigh = page.getByRole('dialog').filter({ has: page.locator('[data-batch-weigh-dialog]') })
        await visible(weigh, 'the package weights')
        const grams = ['10,02', '9,98', '10,01']
        const fields = weigh.locator('[data-batch-package]')
        if ((await fields.count()) !== packages) throw new Error(`the weights dialog has ${await fields.count()} fields for ${packages} packages`)
        for (let i = 0; i < packages; i++) await fields.nth(i).fill(grams[i])
        await weigh.locator('[data-batch-weigh-submit]').click()
        const confirm = page.getByRole('alertdialog')
        await visible(confirm, 'the confirmation of the weights')
        const stored = page.waitForResponse((r) => pathOf(r) === `/api/v1/batch-production/${encodeURIComponent(number)}/weights`, { timeout: 20000 })
        await confirm.getByRole('button', { name: steps.de('common.yes') }).click()
        const answer = await stored
        if (!answer.ok()) throw new Error(`recording the weights answered ${answer.status()} ${(await answer.json().catch(() => ({})))?.error?.code ?? ''}`)
        const shown = stocked.locator('[data-batch-weights]')
        await visible(shown, 'the recorded weights', 15000)
        const text = (await shown.innerText()).replace(/\s+/g, ' ')
        if (!grams.every((g) => text.includes(g))) throw new Error(`the run shows the weights "${text}", not ${grams.join(' · ')}`)

        // Released with its weights: the dialog names no run without them.
        const release = await releaseDialog(number)
        if ((await release.dialog.locator('[data-release-unweighed]').count()) > 0) {
          throw new Error(`the release dialog says that ${number} has no package weights`)
        }
        await signed(number, release)

        await signedInAt('/batch-production?view=stock')
        await visible(stocked.locator('[data-run-tone="released"]'), `the run ${number} released in the store`, 20000)
        if ((await stocked.locator('[data-batch-unweighed]').count()) > 0) throw new Error('the weighed run is marked as unweighed')
        await screenshot('live-batch-weights-de.png')
        const { ok, status, pdf } = await protocolText(number)
        if (!ok || pdf.includes('nicht erfasst')) throw new Error(`the filling protocol (${status}) does not carry the package weights`)
      },
    ],
    [
      'a Defektur run released without package weights says so in the release dialog, the stock and its filling protocol',
      async () => {
        await withoutProductTypes()
        const number = await started({ name: 'E2E-Blüte ungewogen', source: 'E2E-SRC-U', grams: '10', count: '5' })

        // Released at once, no weight recorded.
        const release = await releaseDialog(number)
        const note = release.dialog.locator('[data-release-unweighed]')
        await visible(note, 'the note that no package weights are recorded')
        const said = (await note.textContent()) ?? ''
        if (!said.includes(number)) throw new Error(`the note names "${said}", not ${number}`)
        await signed(number, release, 'batch-release-unweighed-de.png')

        await signedInAt('/batch-production?view=stock')
        const stocked = page.locator(`[data-batch-run="${number}"]`)
        await visible(stocked, `the run ${number} in the store`, 20000)
        await visible(stocked.locator('[data-batch-unweighed]'), 'the note that the weights are not recorded')
        await screenshot('batch-stock-unweighed-de.png')
        const { ok, status, pdf } = await protocolText(number)
        if (!ok || !pdf.includes('(Packungsgewichte:)') || !pdf.includes('nicht erfasst')) {
          throw new Error(`the filling protocol (${status}) does not say that no package weight is recorded`)
        }
      },
    ],
  ]
}

// The staff report at the end of the day.
export function staffChecks(run, { steps, call, faultOf, work }) {
  const { session } = steps
  return [
    [
      'the staff report names who filled and who released the filling',
      async () => {
        if (!work.order) throw new Skipped('no order was filled and released in the checks before')
        // The password the day's report step set, or set here first.
        const password = 'Auswertung-E2E-2025!'
        const set = await call('POST', '/api/v1/analytics/staff/password', { newPassword: password, currentPassword: password })
        if (set.status !== 200) throw new Error(`setting the staff password answered ${set.status} ${faultOf(set)}`)
        const named = await call('PATCH', '/api/v1/settings', { privacy: { staffOperatorAnalyticsEnabled: true } })
        if (named.status !== 200) throw new Error(`the settings answered ${named.status} ${faultOf(named)}`)
        const report = await call('POST', '/api/v1/analytics/staff', { password })
        if (report.status !== 200) throw new Error(`the staff report answered ${report.status} ${faultOf(report)}`)
        const me = session.displayName
        const signer = (report.body.pharmacists ?? []).find((p) => p.name === me)
        if (!signer || !(signer.signatures >= 1) || !signer.lastAt) {
          throw new Error(`the report names as signers ${JSON.stringify(report.body.pharmacists)}, not ${me} with a date`)
        }
        const unsigned = (report.body.pharmacists ?? []).filter((p) => !p.lastAt)
        if (unsigned.length > 0) throw new Error(`the report names signers without a release: ${JSON.stringify(unsigned)}`)
        const filler = (report.body.operators ?? []).find((o) => o.name === me)
        if (!filler || !(filler.fillings >= 1)) {
          throw new Error(`the report names as operators ${JSON.stringify(report.body.operators)}, not ${me}`)
        }
      },
    ],
  ]
}
