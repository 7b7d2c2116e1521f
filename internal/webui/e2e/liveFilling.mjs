// The filling bench of a pharmacy's own installation on the stand-in
// balance, with a container left on the pan: the bench does not tare it
// away by itself and says so, the pharmacist tares it as a container and
// the readings show as net since then; a weighing out of tolerance shows its
// deviation and band on the balance and the bench, the confirmation says
// what the pharmacy's deviation rule does with a status, and the deviation
// is recorded; weighed again within tolerance, the status the shop refuses
// once leaves the weighing kept and is written again on request.
// Included by live.mjs.

import { stepsOf, visible } from './steps.mjs'

// Under their live- names; the steps take them by their plain names.
export const FILLING_SCREENSHOTS = ['live-tare-de.png', 'live-filling-deviation-de.png', 'live-filling-status-retry-de.png']

// The container the pharmacist leaves on the pan.
const CONTAINER_GRAMS = 5.01

// The grams as the balance panel shows a reading: at most three decimals.
const readingText = (grams) => new Intl.NumberFormat('de-DE', { maximumFractionDigits: 3 }).format(grams)

// Puts each load on the stand-in balance in turn, waits until the panel
// shows it settled and accepts it into the next position; the pan is
// emptied between loads. Loads that are not known are left to be typed.
export async function weighEach(page, control, loads, { tare = 0 } = {}) {
  for (const load of loads) {
    if (typeof load !== 'number' || !(load > 0)) continue
    await control('POST', '/balance/place', `${(tare + load).toFixed(3)} g`)
    const want = readingText(load)
    await page
      .waitForFunction(
        (text) => {
          const panel = document.querySelector('[data-scale-panel]')
          return panel?.dataset.scaleTone === 'ready' && panel.querySelector('[data-scale-grams]')?.textContent?.trim() === text
        },
        want,
        { timeout: 25000 },
      )
      .catch(async () => {
        const shown = (await page.locator('[data-scale-panel]').innerText().catch(() => '')).replace(/\s+/g, ' ')
        throw new Error(`the balance does not settle on ${want} g; it shows: ${shown}`)
      })
    // The real balance is read, not a simulation.
    if ((await page.locator('[data-scale-simulated]').count()) > 0) throw new Error('the stand-in balance is shown as a simulation')
    await page.locator('[data-scale-accept]').click()
    await control('POST', '/balance/place', `${tare.toFixed(3)} g`)
  }
}

export function fillingChecks(run, { call, control, work }) {
  const { page, account } = run
  const { de, signedInAt, layoutShown, screenshot } = stepsOf(run)
  const scale = page.locator('[data-scale-panel]')
  const bench = { order: undefined, targets: [] }
  const onPan = (grams) => control('POST', '/balance/place', `${grams.toFixed(3)} g`)
  const shownGrams = (grams) => grams.toFixed(3).replace('.', ',')

  // The bench's balance settled on a reading the test asked for.
  async function settledOn(what, [test, arg], timeout = 25000) {
    await page
      .waitForFunction(test, arg, { timeout })
      .catch(async () => {
        const text = (await scale.innerText().catch(() => '')).replace(/\s+/g, ' ')
        throw new Error(`the balance does not show ${what}; it shows: ${text}`)
      })
  }
  // The page's policy allows no script from text: the tests are functions.
  const ready = (verdict) => [
    (want) => {
      const panel = document.querySelector('[data-scale-panel]')
      return panel?.dataset.scaleTone === 'ready' && panel.querySelector('[data-scale-target]')?.dataset.scaleVerdict === want
    },
    verdict,
  ]
  const emptyNet = [
    () => {
      const panel = document.querySelector('[data-scale-panel]')
      const grams = panel?.querySelector('[data-scale-grams]')?.textContent?.trim() ?? ''
      return panel?.querySelector('[data-scale-net]') !== null && /^-?0(,0+)?$/.test(grams)
    },
    null,
  ]

  // Types the positions the balance did not fill at their targets, and
  // numbers the batches.
  async function completeByHand() {
    const measured = page.locator('[data-filling-measured]')
    for (let i = 0; i < (await measured.count()); i++) {
      if ((await measured.nth(i).inputValue()) === '') await measured.nth(i).fill(shownGrams(bench.targets[i] ?? 1))
    }
    const batches = page.locator('[data-filling-batch]')
    for (let i = 0; i < (await batches.count()); i++) {
      if ((await batches.nth(i).inputValue()) === '') await batches.nth(i).fill(`LIVE-LOT-${i + 1}`)
    }
  }

  async function confirmation() {
    await page.locator('[data-filling-finish]').click()
    const dialog = page.getByRole('dialog')
    await visible(dialog.locator('[data-status-yes]'), 'the filling confirmation')
    return dialog
  }

  async function submitted(dialog) {
    const weighed = page.waitForResponse((r) => new URL(r.url()).pathname === '/api/v1/scan/weight')
    await dialog.locator('[data-status-yes]').click()
    return weighed
  }

  return [
    [
      'a container left on the pan is not tared away by the bench; tared by hand, the readings show as net since then',
      async () => {
        const inbox = await call('GET', '/api/v1/orders')
        const order = (inbox.body.orders ?? []).find(
          (o) =>
            o.reservationStatus === 'confirmed' && o.paymentStatus === 'paid' && o.channel === 'pickup' && o.orderNumber !== work.order,
        )
        if (!order) throw new Error('the shop stand-in offers no second confirmed, paid order for pickup')
        const approved = await call('POST', `/api/v1/orders/${encodeURIComponent(order.orderNumber)}/approval`, {
          password: account.password,
        })
        if (approved.status !== 200) throw new Error(`the intake approval answered ${approved.status}`)
        const scanned = await call('POST', '/api/v1/scan', { qr: order.orderNumber, room: 'filling' })
        bench.targets = (scanned.body.items ?? []).map((item) => item.targetGrams)
        if (typeof bench.targets[0] !== 'number') throw new Error(`the order ${order.orderNumber} has no target to weigh against`)
        bench.order = order.orderNumber

        // The last weighing's container stays on the pan as the bench opens.
        await onPan(CONTAINER_GRAMS)
        const tares = []
        const count = (r) => new URL(r.url()).pathname === '/api/v1/scale/tare' && tares.push(r)
        page.on('request', count)
        await signedInAt(`/stations?room=filling&order=${encodeURIComponent(order.orderNumber)}`)
        await layoutShown()
        await visible(page.locator('[data-filling-order-card]'), 'the loaded order', 20000)
        const skipped = scale.locator('[data-scale-tare-skipped]')
        await visible(skipped, 'the note that the bench did not tare the load', 25000)
        page.off('request', count)
        if (tares.length > 0) throw new Error('the bench tared the balance by itself with a load on the pan')
        const note = await skipped.innerText()
        if (!note.includes(readingText(CONTAINER_GRAMS))) throw new Error(`the note names another load: ${note}`)

        // A tare taken earlier (the empty pan of the last filling) is named
        // with its time; the pharmacist now declares the load a container.
        const net = scale.locator('[data-scale-net]')
        const earlier = (await net.count()) > 0 ? Date.parse((await net.getAttribute('data-scale-tared-at')) ?? '') : undefined
        const before = Date.now()
        if (earlier !== undefined && !(earlier < before)) throw new Error(`the earlier tare is dated ${earlier}`)
        await scale.locator('[data-scale-tare]').click()
        await page.waitForFunction((t) => {
          const at = Date.parse(document.querySelector('[data-scale-net]')?.dataset.scaleTaredAt ?? '')
          return at > t
        }, earlier ?? 0, { timeout: 15000 }).catch(() => {
          throw new Error('the reading does not show as net since the tare')
        })
        const at = Date.parse((await net.getAttribute('data-scale-tared-at')) ?? '')
        if (!(at >= before - 5000 && at <= Date.now() + 5000)) throw new Error(`the tare is dated ${await net.getAttribute('data-scale-tared-at')}`)
        const text = await net.innerText()
        if (!text.includes(de('scale.net')) || !text.includes(de('scale.taredSince', { time: '' }).trim())) {
          throw new Error(`the net reading says "${text}"`)
        }
        await settledOn('the empty net pan', emptyNet)
        if ((await skipped.count()) > 0) throw new Error('the note of the untared load stays after the tare')
        await screenshot('tare-de.png')
      },
    ],
    [
      'a weighing out of tolerance shows its deviation and band, and the confirmation says what the deviation rule does',
      async () => {
        if (!bench.order) throw new Error('no order is on the bench')
        const target = bench.targets[0]
        const load = Math.round(target * 1.1 * 1000) / 1000
        await onPan(CONTAINER_GRAMS + load)
        await settledOn('a settled load out of tolerance', ready('deviating'))
        await visible(scale.locator('[data-scale-out-of-tolerance]'), 'the out-of-tolerance badge of the balance')
        const deviation = await scale.locator('[data-scale-deviation]').innerText()
        if (!deviation.includes(`+${shownGrams(load - target)}`)) throw new Error(`the balance shows the deviation "${deviation}"`)
        await scale.locator('[data-scale-accept]').click()
        const verdict = page.locator('[data-filling-verdict="deviating"]').first()
        await visible(verdict, 'the deviation of the first position')
        const said = await verdict.innerText()
        if (!said.includes(`+${shownGrams(load - target)}`) || !said.includes('%')) throw new Error(`the position says "${said}"`)
        await completeByHand()
        const dialog = await confirmation()
        const lines = await dialog.locator('[data-filling-confirm-deviation]').innerText()
        if (!lines.includes(de('stations.filling.deviationLine', { position: 1, measured: shownGrams(load), target: shownGrams(target), tolerance: '', deviation: '', percent: '' }).split(',')[0])) {
          throw new Error(`the confirmation lists "${lines}"`)
        }
        // The pharmacy keeps the default rule: no status with a deviation.
        const rule = de('stations.filling.confirmDeviationRefused')
        if (!(await dialog.innerText()).includes(rule)) throw new Error(`the confirmation does not say "${rule}"`)
        const offered = await dialog.locator('[data-status-choice] option').evaluateAll((options) => options.map((o) => o.value))
        if (offered.join() !== '') throw new Error(`the confirmation offers the statuses ${offered.join(', ')}`)
        await screenshot('filling-deviation-de.png')
        const answer = await submitted(dialog)
        const body = await answer.json().catch(() => ({}))
        if (answer.status() !== 201 || body.recorded !== true || body.releasePermitted !== false) {
          throw new Error(`the deviation was answered ${answer.status()} ${JSON.stringify(body)}`)
        }
        // Kept without a status, the deviation may not be released.
        const notice = page.locator('[data-filling-result="blocked"]')
        await visible(notice, 'the notice of the recorded deviation', 15000)
        if (!(await notice.innerText()).includes(de('stations.filling.outOfTolerance'))) throw new Error('the notice does not say the weighing is out of tolerance')
      },
    ],
    [
      'weighed again within tolerance, a status the shop refuses leaves the weighing kept and is written again on request',
      async (expect) => {
        if (!bench.order) throw new Error('no order is on the bench')
        const number = bench.order
        await page.locator('[data-filling-result-close]').click()
        // The pan is emptied down to the container before the next load.
        await onPan(CONTAINER_GRAMS)
        await settledOn('the empty net pan', emptyNet)
        await page.locator('[name="filling-order"]').fill(number)
        const scan = page.waitForResponse((r) => new URL(r.url()).pathname === '/api/v1/scan')
        await page.getByRole('button', { name: de('stations.filling.load'), exact: true }).click()
        await scan
        await visible(page.locator('[data-filling-order-card]'), 'the order loaded again', 15000)
        await onPan(CONTAINER_GRAMS + bench.targets[0])
        await settledOn('a settled load within tolerance', ready('within'))
        await scale.locator('[data-scale-accept]').click()
        await visible(page.locator('[data-filling-verdict="within"]').first(), 'the first position within its tolerance')
        await completeByHand()

        await control('POST', `/shop/orders/${encodeURIComponent(number)}/refuse-status`)
        // The shop's refusal reaches the bench as the failed peer it is (502);
        // an internal error or a lock conflict here would be a fault.
        expect.answer(502, '/api/v1/scan/weight', 'the shop stand-in refuses the status write once')
        const dialog = await confirmation()
        const status = await dialog.locator('[data-status-choice]').inputValue()
        if (status !== 'manufactured') throw new Error(`the confirmation preselects "${status}"`)
        const answer = await submitted(dialog)
        const fault = (await answer.json().catch(() => ({})))?.error
        if (fault?.params?.weighingRecorded !== true) throw new Error(`the refused status was answered ${answer.status()} ${JSON.stringify(fault)}`)
        const notice = page.locator('[data-filling-result="statusFailed"]')
        await visible(notice, 'the notice that the weighing is kept and the status not written', 15000)
        await screenshot('filling-status-retry-de.png')
        const written = page.waitForResponse((r) => new URL(r.url()).pathname === '/api/v1/orders/status')
        await notice.locator('[data-filling-retry-status]').click()
        const again = await written
        if (!again.ok()) throw new Error(`writing the status again answered ${again.status()}`)
        await visible(page.locator('[data-filling-result="recorded"]'), 'the success after the status was written', 15000)
        const shop = await control('GET', `/shop/orders/${encodeURIComponent(number)}`)
        if (shop.status !== 'manufactured') throw new Error(`the shop stand-in holds ${shop.status}`)
        await page.locator('[data-filling-no]').click()
        await control('POST', '/balance/remove')
      },
    ],
  ]
}
