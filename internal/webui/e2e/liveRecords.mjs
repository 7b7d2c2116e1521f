// What the records of a pharmacy's own installation say, walked in the
// browser by live.mjs: a Defektur run released without its package weights
// says so in the release dialog, in the stock and on its filling protocol;
// the staff report names who filled and who released the day's filling.

import { Skipped, drawStroke, startBatchRun, stepsOf, visible } from './steps.mjs'

export const SCREENSHOTS = ['batch-release-unweighed-de.png', 'batch-stock-unweighed-de.png']

// call(method, path, body) answers { status, body }; work.order is the
// filling the day's checks released, when they did.
export function recordsChecks({ run, call, faultOf, work }) {
  const { page } = run
  const { at, session, signedInAt, layoutShown, screenshot } = stepsOf(run)

  return [
    [
      'a Defektur run released without package weights says so in the release dialog, the stock and its filling protocol',
      async () => {
        // The run is made without a released product type: the release of a
        // document set is another page's matter.
        const relaxed = await call('PATCH', '/api/v1/settings', { cannabis: { produkttypPflicht: false } })
        if (relaxed.status !== 200) throw new Error(`the settings answered ${relaxed.status} ${faultOf(relaxed)}`)
        await signedInAt('/batch-production')
        await layoutShown()
        const { answer, body } = await startBatchRun(page, { name: 'E2E-Blüte ungewogen', source: 'E2E-SRC-U', grams: '10', count: '5' })
        if (!answer) throw new Error('submitting the manufacture form sent no run')
        if (!answer.ok()) throw new Error(`POST /api/v1/batch-production answered ${answer.status()} ${body?.error?.code ?? ''}`)
        const number = body.batchNumber

        // Released at once, no weight recorded.
        await signedInAt('/protocols?view=batch')
        await layoutShown()
        const row = page.locator(`[data-batch-row="${number}"]`)
        await visible(row, `the run ${number} in the batch tab`, 20000)
        await row.locator('[data-batch-select]').check()
        await page.locator('[data-batch-release-open]').click()
        const dialog = page.locator('[data-release-dialog]')
        await visible(dialog, 'the batch release dialog')
        const note = dialog.locator('[data-release-unweighed]')
        await visible(note, 'the note that no package weights are recorded')
        const said = (await note.textContent()) ?? ''
        if (!said.includes(number)) throw new Error(`the note names "${said}", not ${number}`)
        await drawStroke(page, dialog.locator('[data-pad-canvas]'))
        await page.waitForFunction(() => document.querySelector('[data-release-submit]')?.disabled === false, null, {
          timeout: 5000,
        })
        await screenshot('batch-release-unweighed-de.png')
        const released = page.waitForResponse((r) => new URL(r.url()).pathname === '/api/v1/batch-production/releases', {
          timeout: 20000,
        })
        await page.locator('[data-release-submit]').click()
        const outcome = await released
        const outcomes = (await outcome.json().catch(() => ({})))?.outcomes ?? []
        if (!outcome.ok() || !outcomes.some((o) => o.batchNumber === number && o.ok)) {
          throw new Error(`the release answered ${outcome.status()} ${JSON.stringify(outcomes)}`)
        }
        await visible(row.locator('[data-batch-tone="released"]'), 'the released tone', 20000)

        await signedInAt('/batch-production?view=stock')
        const stocked = page.locator(`[data-batch-run="${number}"]`)
        await visible(stocked, `the run ${number} in the store`, 20000)
        await visible(stocked.locator('[data-batch-unweighed]'), 'the note that the weights are not recorded')
        await screenshot('batch-stock-unweighed-de.png')
        const protocol = await page.request.fetch(at(`/api/v1/batch-production/${encodeURIComponent(number)}/documents/protocol`), {
          failOnStatusCode: false,
        })
        const pdf = (await protocol.body()).toString('latin1')
        if (!protocol.ok() || !pdf.includes('(Packungsgewichte:)') || !pdf.includes('nicht erfasst')) {
          throw new Error(`the filling protocol (${protocol.status()}) does not say that no package weight is recorded`)
        }
      },
    ],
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
