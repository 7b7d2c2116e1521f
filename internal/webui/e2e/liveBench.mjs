// The filling bench refusing and keeping what it should, on the stand-in
// balance of a pharmacy's own installation: a tare left over from the last
// container shows a lighter load as below it, not as an empty pan; weights
// typed wrong ("-1", "abc", "12,5,3", "1e9", "5.000", nothing) are refused
// at their field and nothing is filed, and the server refuses a weighing
// whose position has no weight with its own code; a reload in the middle of
// a weighing finds the accepted reading and the typed lot where they were;
// a filling outside its tolerance is kept, says what to do next, prints its
// protocol marked as such and gets no patient label under the pharmacy's
// default deviation rule. Included by live.mjs, after the bench's own
// checks (liveFilling.mjs), whose container tare it meets.

import { printFromInbox } from './liveOffice.mjs'
import { stepsOf, visible } from './steps.mjs'

// Under their live- names; the steps take them by their plain names.
export const BENCH_SCREENSHOTS = ['live-bad-weight-de.png']

// What a person types that is no weight, and what the field says of it.
const BAD_WEIGHTS = [
  ['-1', 'negative'],
  ['abc', 'malformed'],
  ['12,5,3', 'malformed'],
  ['1e9', 'malformed'],
  ['5.000', 'ambiguous'],
  ['', 'missing'],
]

export function benchChecks(run, helpers) {
  const { call, control, received, work } = helpers
  const { page } = run
  const steps = stepsOf(run)
  const { de, at, signedInAt, layoutShown, screenshot } = steps
  const scale = page.locator('[data-scale-panel]')
  const bench = { order: undefined, targets: [] }
  const typed = (grams) => new Intl.NumberFormat('de-DE', { maximumFractionDigits: 3, useGrouping: false }).format(grams)
  const onPan = (grams) => control('POST', '/balance/place', `${grams.toFixed(3)} g`)
  const measured = page.locator('[data-filling-measured]')
  const batches = page.locator('[data-filling-batch]')
  const panelText = async () => (await scale.innerText().catch(() => '')).replace(/\s+/g, ' ')

  async function panelShows(what, test, arg, timeout = 25000) {
    await page.waitForFunction(test, arg, { timeout }).catch(async () => {
      throw new Error(`the balance does not show ${what}; it shows: ${await panelText()}`)
    })
  }

  // A confirmed, paid order whose intake is approved here, not yet filled.
  async function freshOrder() {
    // Of the days the office inbox shows, so that its print dialog finds it.
    const inbox = await call('GET', '/api/v1/orders?maxAgeDays=14')
    const open = (inbox.body.orders ?? []).filter(
      (o) => o.reservationStatus === 'confirmed' && o.paymentStatus === 'paid' && o.orderNumber !== work.order,
    )
    open.sort((a, b) => Number(b.channel === 'pickup') - Number(a.channel === 'pickup'))
    for (const order of open) {
      const approved = await call('POST', `/api/v1/orders/${encodeURIComponent(order.orderNumber)}/approval`, { password: run.account.password })
      if (approved.status !== 200) continue
      const scanned = await call('POST', '/api/v1/scan', { qr: order.orderNumber, room: 'filling' })
      const targets = (scanned.body.items ?? []).map((item) => item.targetGrams)
      if (scanned.status !== 200 || scanned.body.alreadyRecorded || targets.length === 0 || !targets.every((t) => typeof t === 'number')) continue
      return { number: order.orderNumber, targets }
    }
    throw new Error(`the shop stand-in offers no further confirmed, paid order to fill (of ${open.length} open)`)
  }

  async function fillLots() {
    for (let i = 0; i < (await batches.count()); i++) {
      if ((await batches.nth(i).inputValue()) === '') await batches.nth(i).fill(`LIVE-BENCH-${i + 1}`)
    }
  }

  return [
    [
      'a tare left over from the last container shows a lighter load as below it; weights typed wrong are refused at their field and nothing is filed',
      async () => {
        const fresh = await freshOrder()
        Object.assign(bench, { order: fresh.number, targets: fresh.targets })
        const weighs = []
        const count = (r) => new URL(r.url()).pathname === '/api/v1/scan/weight' && weighs.push(r)
        page.on('request', count)
        await signedInAt(`/stations?room=filling&order=${encodeURIComponent(bench.order)}`)
        await layoutShown()
        await visible(page.locator('[data-filling-order-card]'), 'the loaded order', 20000)

        // The container's tare is still in effect; a 5 g load on the empty
        // pan weighs 10 mg less than it.
        await onPan(5)
        await panelShows(
          'the load below its tare',
          () => {
            const panel = document.querySelector('[data-scale-panel]')
            return panel?.querySelector('[data-scale-below-tare]') !== null && /^−\d/.test(panel?.querySelector('[data-scale-grams]')?.textContent?.trim() ?? '')
          },
          null,
        )
        const advice = await scale.locator('[data-scale-advice]').innerText()
        if (advice.includes(de('scale.advice.pan-empty'))) throw new Error(`the balance calls the loaded pan empty: ${advice}`)
        // The pharmacist empties the pan and tares it anew.
        await onPan(0)
        await scale.locator('[data-scale-tare]').click()
        await panelShows(
          'the empty pan tared',
          () => {
            const panel = document.querySelector('[data-scale-panel]')
            return panel?.querySelector('[data-scale-below-tare]') === null && /^-?0(,0+)?$/.test(panel?.querySelector('[data-scale-grams]')?.textContent?.trim() ?? '')
          },
          null,
        )

        const last = (await measured.count()) - 1
        if (last < 0) throw new Error(`the order ${bench.order} shows no positions`)
        for (let i = 0; i < last; i++) await measured.nth(i).fill(typed(bench.targets[i]))
        await fillLots()
        for (const [text, problem] of BAD_WEIGHTS) {
          await measured.nth(last).fill(text)
          await page.locator('[data-filling-finish]').click()
          const said = page.locator(`[data-filling-weight-problem="${problem}"]`)
          await visible(said, `what the field says of "${text}"`)
          const shown = await said.innerText()
          if (shown.trim() !== de(`stations.filling.weightProblem.${problem}`)) throw new Error(`the field says "${shown}" of "${text}"`)
          if ((await measured.nth(last).getAttribute('aria-invalid')) !== 'true') throw new Error(`the field of "${text}" is not marked invalid`)
          await visible(page.locator('[data-filling-unweighed]'), `the reason the filling cannot be finished with "${text}"`)
          if ((await page.getByRole('dialog').count()) > 0) throw new Error(`a confirmation opened with "${text}" in position ${last + 1}`)
          // A weight that cannot be read makes no total of the others.
          const total = await page.locator('[data-filling-total]').inputValue()
          if (problem !== 'missing' && total !== '') throw new Error(`the total reads "${total}" with "${text}" in position ${last + 1}`)
          if (text === '-1') await screenshot('bad-weight-de.png')
        }
        page.off('request', count)
        if (weighs.length > 0) throw new Error(`the bench sent ${weighs.length} weighing(s) with a weight it should have refused`)

        // The server's own refusal of a position without its weight.
        const items = bench.targets.map((grams, i) => (i === last ? { batchNumber: 'LIVE-BENCH-X' } : { measuredGrams: grams }))
        const refused = await call('POST', '/api/v1/scan/weight', {
          orderNumber: bench.order,
          operator: steps.session.displayName,
          confirmedAgeMs: 0,
          source: 'manual',
          value: bench.targets.slice(0, last).reduce((sum, g) => sum + g, 0) || 1,
          unit: 'g',
          items,
        })
        if (refused.status !== 422 || refused.body?.error?.code !== 'weighing.position_unweighed' || refused.body.error.params?.position !== last + 1) {
          throw new Error(`a weighing without position ${last + 1}'s weight was answered ${refused.status} ${JSON.stringify(refused.body)}`)
        }
        const again = await call('POST', '/api/v1/scan', { qr: bench.order, room: 'filling' })
        if (again.body.alreadyRecorded) throw new Error(`a protocol of ${bench.order} was filed`)
      },
    ],
    [
      'a reload in the middle of a weighing keeps the accepted reading and the typed lot',
      async (expect) => {
        if (!bench.order) throw new Error('no order is on the bench')
        await measured.first().focus()
        await onPan(bench.targets[0])
        await panelShows(
          'the first position settled',
          (text) => {
            const panel = document.querySelector('[data-scale-panel]')
            return panel?.dataset.scaleTone === 'ready' && panel.querySelector('[data-scale-grams]')?.textContent?.trim() === text
          },
          new Intl.NumberFormat('de-DE', { maximumFractionDigits: 3 }).format(bench.targets[0]),
        )
        await scale.locator('[data-scale-accept]').click()
        await onPan(0)
        await batches.first().fill('LIVE-RELOAD-1')
        const before = { weight: await measured.first().inputValue(), lot: await batches.first().inputValue() }
        if (before.weight === '') throw new Error('the accepted reading did not reach the first position')

        expect.aborted(/^\/api\/v1\//, "the reload cancels the bench's pending reads (the balance's long poll among them)")
        await page.reload()
        await layoutShown()
        await visible(page.locator('[data-filling-restored]'), 'the note that the unsaved entries are back', 20000)
        const after = { weight: await measured.first().inputValue(), lot: await batches.first().inputValue() }
        if (after.weight !== before.weight || after.lot !== before.lot) {
          throw new Error(`before the reload the bench held ${JSON.stringify(before)}, after it ${JSON.stringify(after)}`)
        }
      },
    ],
    [
      'a filling outside its tolerance is kept, says what to do next, prints its protocol marked and gets no patient label',
      async (expect) => {
        if (!bench.order) throw new Error('no order is on the bench')
        const number = bench.order
        // 22 g against 20 g: a tenth over the first position's target.
        const over = Math.round(bench.targets[0] * 1.1 * 1000) / 1000
        await measured.first().fill(typed(over))
        for (let i = 1; i < (await measured.count()); i++) await measured.nth(i).fill(typed(bench.targets[i]))
        await fillLots()
        await page.locator('[data-filling-finish]').click()
        const dialog = page.getByRole('dialog')
        await visible(dialog.locator('[data-status-yes]'), 'the filling confirmation')
        await visible(dialog.locator('[data-filling-confirm-deviation]'), 'the deviation in the confirmation')
        const weighed = page.waitForResponse((r) => new URL(r.url()).pathname === '/api/v1/scan/weight')
        await dialog.locator('[data-status-yes]').click()
        const answer = await weighed
        const body = await answer.json().catch(() => ({}))
        if (answer.status() !== 201 || body.recorded !== true || body.releasePermitted !== false) {
          throw new Error(`the weighing outside its tolerance was answered ${answer.status()} ${JSON.stringify(body)}`)
        }
        const notice = page.locator('[data-filling-result="blocked"]')
        await visible(notice, 'the notice of the blocked filling', 15000)
        const next = await notice.locator('[data-filling-next]').innerText()
        if (next.trim() !== de('stations.filling.nextBlocked')) throw new Error(`the notice says next: "${next}"`)
        await visible(notice.locator('[data-filling-reweigh]'), 'the button to weigh again')

        // Label and protocol from the inbox's print dialog.
        expect.aborted(/^\/api\/v1\/scale(\/weight)?$/, "leaving the filling bench cancels the balance panel's pending reads")
        expect.answer(409, '/api/v1/print/documents', 'the patient label of a filling outside its tolerance is refused')
        const { outcomes, mark, close } = await printFromInbox(run, helpers, number, ['label', 'protocol'], '/stations?room=office&status=confirmed&approval=approved')
        // The dialog counts every refused answer as not confirmed; the
        // reason it names is the deviation, and no label reached a printer.
        if (!/^label:(failed|unconfirmed) \(weighing\.(item_)?tolerance_exceeded\),protocol:printed$/.test(outcomes.join())) {
          throw new Error(`the print dialog reports ${outcomes.join(', ')}`)
        }
        await received.since(mark, [{ queue: 'Dokumente-A4', name: 'abfuellprotokoll-' }])
        await close()

        // The protocol as printed: the deviation and the block on it, no
        // sentence that vouches for the filling, the weight as weighed.
        const file = await page.request.get(at(`/api/v1/print/documents?doctype=protocol&orderNumber=${encodeURIComponent(number)}`))
        if (!file.ok()) throw new Error(`the protocol answered ${file.status()}`)
        const pdf = (await file.body()).toString('latin1')
        const shown = (text) => pdf.includes(`(${text}`)
        const missing = ['AUSSERHALB DER TOLERANZ', 'Nicht best', 'Freigabe gesperrt'].filter((text) => !shown(text))
        if (missing.length > 0) throw new Error(`the printed protocol lacks ${missing.join(', ')}`)
        if (pdf.includes('korrekt bef')) throw new Error('the printed protocol says the container is filled correctly')
        const grams = (value) => value.toFixed(2).replace('.', ',')
        if (!pdf.includes(grams(over))) throw new Error(`the printed protocol does not state the ${grams(over)} g weighed`)
      },
    ],
  ]
}
