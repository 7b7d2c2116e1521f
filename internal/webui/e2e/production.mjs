// The production floor in the browser: the filling bench with the simulated
// balance, the protocols page with a drawn release, the batch tab and the
// chain check. Orders come from the demonstration; a check whose subject the
// server does not serve is reported as skipped with what is missing.

import { Skipped, drawStroke, finishFilling, runCheckList, startBatchRun, stepsOf, visible } from './steps.mjs'

export const SCREENSHOTS = [
  'filling-bench-de.png',
  'room-overview-de.png',
  'protocols-de.png',
  // The release screenshot is the live run's (live.mjs): a demonstration
  // releases nothing, and a run that took it must not find it removed here.
  'batch-production-de.png',
  'batch-stock-de.png',
  'product-types-de.png',
  'protocols-batch-de.png',
  'batch-run-weights-de.png',
  'product-type-versions-de.png',
]

export async function runChecks(run) {
  const { page } = run
  const { de, at, signedInAt, layoutShown, shows, screenshot } = stepsOf(run)
  const filled = { orderNumber: undefined, rehearsed: undefined }

  async function call(method, path, body) {
    const answer = await page.request.fetch(at(path), { method, data: body, failOnStatusCode: false })
    return { status: answer.status(), body: await answer.json().catch(() => ({})) }
  }
  const faultOf = (answer) => answer.body?.error?.code ?? ''

  // The run actions and the document sets' earlier versions: a run started
  // here records its package weights through its action panel and stays open
  // (the batch release check below then has a run to choose); a set's
  // earlier versions open from its row menu.
  const runActionChecks = [
    [
      '"/batch-production?view=stock" records the package weights of a new run through its actions',
      async () => {
        await signedInAt('/batch-production')
        await layoutShown()
        const { answer, body } = await startBatchRun(page, { name: 'E2E-Blüte Gewichte', source: 'E2E-SRC-W', grams: '5', count: '2' })
        if (!answer) throw new Error(`submitting the manufacture form sent no run (the form shows "${(await page.locator('[data-batch-form]').innerText()).replace(/\s+/g, ' ').slice(0, 300)}")`)
        if (answer.status() === 503) throw new Skipped(`POST /api/v1/batch-production answers 503 ${body?.error?.code ?? ''}`)
        if (!answer.ok()) throw new Error(`POST /api/v1/batch-production answered ${answer.status()} ${body?.error?.code ?? ''}`)
        const number = body.batchNumber
        await signedInAt('/batch-production?view=stock')
        const row = page.locator(`[data-batch-run="${number}"]`)
        await visible(row, `the run ${number} in the store`, 20000)
        await row.locator('[data-batch-actions]').click()
        await page.locator(`[data-batch-actions-panel="${number}"] [data-batch-weigh]`).click()
        const fields = page.locator('[data-batch-package]')
        await visible(fields.first(), 'the package weight fields')
        if ((await fields.count()) !== 2) throw new Error(`the weight dialog of a run of 2 packages shows ${await fields.count()} fields`)
        await fields.nth(0).fill('5,01')
        await fields.nth(1).fill('4,99')
        await page.locator('[data-batch-weigh-submit]').click()
        await visible(page.getByText(de('common.confirmActionDescription', { action: de('batchProduction.actions.weigh'), item: number })), 'the confirmation naming the run')
        const stored = page
          .waitForResponse((r) => new URL(r.url()).pathname === `/api/v1/batch-production/${number}/weights`, { timeout: 20000 })
          .catch(() => null)
        await page.locator('[data-confirm]').click()
        const put = await stored
        if (!put) throw new Error('confirming the weights sent no request')
        if (!put.ok()) {
          const fault = await put.json().catch(() => ({}))
          throw new Error(`PUT /api/v1/batch-production/${number}/weights answered ${put.status()} ${fault?.error?.code ?? ''}`)
        }
        await visible(row.locator('[data-batch-weights]'), 'the recorded package weights', 20000)
        const weights = (await row.locator('[data-batch-weights]').textContent())?.trim()
        if (weights !== '5,010 · 4,990') throw new Error(`the run shows the weights "${weights}"`)
        await screenshot('batch-run-weights-de.png')
      },
    ],
    [
      '"/batch-production?view=product-types" opens the earlier versions of a set',
      async () => {
        await signedInAt('/batch-production?view=product-types')
        await layoutShown()
        const rows = page.locator('[data-product-type]')
        await visible(rows.or(page.locator('[data-product-types-empty]')).first(), 'the document sets or their empty state', 20000)
        if ((await rows.count()) === 0) throw new Skipped('the demonstration lists no document set (the creation check before made none)')
        await rows.first().locator('[data-row-actions]').click()
        await page.getByRole('menuitem', { name: de('batchProduction.superseded.open') }).click()
        const dialog = page.locator('[data-superseded-dialog]')
        await visible(dialog, 'the earlier-versions dialog')
        await page.waitForFunction(() => document.querySelector('[data-superseded-dialog]')?.dataset.supersededState !== 'loading', null, { timeout: 15000 })
        const state = await dialog.getAttribute('data-superseded-state')
        if (state !== 'ready') throw new Error(`the earlier versions could not be read (${state})`)
        // A set that was never replaced after a release has no earlier version.
        if ((await dialog.locator('[data-superseded-revision]').count()) === 0) await shows('de', 'batchProduction.superseded.empty')
        await screenshot('product-type-versions-de.png')
      },
    ],
  ]

  const checks = [
    [
      '"/stations?room=filling" tells what brings an order into the room and what completing it sets',
      async () => {
        await signedInAt('/stations?room=filling')
        await layoutShown()
        const list = await call('GET', '/api/v1/rooms')
        const room = (Array.isArray(list.body?.rooms) ? list.body.rooms : []).find((r) => r.key === 'filling')
        if (!room) throw new Error(`GET /api/v1/rooms answers ${list.status} without the filling room`)
        await page.locator('[data-room-info]').click()
        const dialog = page.getByRole('dialog')
        await visible(dialog.getByText(de('stations.overviewTitle'), { exact: true }), 'the room information dialog')
        const badges = (await dialog.locator('[data-room-inbox] [data-tone]').allInnerTexts()).map((b) => b.trim())
        const wanted = room.inboxStatuses.map((s) => de(`orders.status.${s}`))
        if (JSON.stringify(badges) !== JSON.stringify(wanted)) throw new Error(`the room shows the inbox statuses ${badges.join(', ')}, not ${wanted.join(', ')}`)
        const target = room.targetStatus ? de(`orders.status.${room.targetStatus}`) : de('stations.noTarget')
        await visible(dialog.getByText(target, { exact: true }), `the completion target "${target}"`)
        await screenshot('room-overview-de.png')
        await dialog.getByRole('button', { name: de('common.close'), exact: true }).last().click()
        await page.locator('[data-room-overview]').waitFor({ state: 'detached', timeout: 5000 })
      },
    ],
    [
      '"/stations?room=filling" loads a demonstration order, takes a batch and finishes with a status',
      async () => {
        await signedInAt('/stations?room=filling')
        await layoutShown()
        await shows('de', 'stations.room.filling')
        await visible(page.locator('[data-scale-panel] [data-scale-tone-badge], [data-scale-unavailable]'), 'the balance reading', 20000)
        await screenshot('filling-bench-de.png')
        // The filling room's queue holds the orders the bench may fill; the
        // office inbox also lists orders the workflow keeps from filling.
        const list = await call('GET', '/api/v1/rooms/filling/orders')
        const orders = Array.isArray(list.body?.orders) ? list.body.orders : []
        if (orders.length === 0) throw new Skipped(`GET /api/v1/rooms/filling/orders answers ${list.status} ${faultOf(list)} with no orders to fill`)
        const scale = page.locator('[data-scale-panel]')
        await visible(scale, 'the balance panel', 20000)
        // The order loaded; it counts as filled once its record is filed.
        let loaded = ''
        let scanned = {}
        for (const o of orders.slice(0, 8)) {
          await page.locator('[name="filling-order"]').fill(o.orderNumber)
          const scan = page.waitForResponse((r) => new URL(r.url()).pathname === '/api/v1/scan')
          await page.getByRole('button', { name: de('stations.filling.load'), exact: true }).click()
          const answer = await scan
          if (answer.ok()) {
            scanned = await answer.json().catch(() => ({}))
            await visible(page.locator('[data-filling-order-card]'), 'the loaded order', 15000)
            if ((await page.locator('[data-filling-finish]').count()) > 0) {
              loaded = o.orderNumber
              break
            }
          }
        }
        if (!loaded) throw new Skipped('no demonstration order of the first eight can be filled (scan refused or covered)')
        await page.waitForFunction(() => document.querySelector('[data-scale-panel]')?.dataset.scaleTone === 'ready', null, { timeout: 20000 }).catch(() => {})
        const accept = page.locator('[data-scale-accept]')
        const simulated = (await page.locator('[data-scale-simulated]').count()) > 0
        if (!simulated && (await accept.isEnabled())) await accept.click()
        // Each position is typed at its target, so the record keeps within
        // the tolerance; a position without a target gets one gram.
        const targets = Array.isArray(scanned.items) ? scanned.items.map((item) => item.targetGrams) : []
        const kind = await finishFilling(page, { targets, total: 1, screenshot })
        // A demonstration weighs in rehearsal: the bench runs through and
        // says that nothing was filed.
        if (kind === 'rehearsal') {
          await shows('de', 'stations.filling.rehearsalTitle')
          filled.rehearsed = loaded
          return
        }
        if (kind !== 'recorded') throw new Error(`the filling ended ${kind}, neither recorded nor a rehearsal`)
        filled.orderNumber = loaded
        await shows('de', 'stations.filling.successTitle')
        if (simulated) console.log('      the simulated balance was marked and its reading not accepted; the weights were typed')
      },
    ],
    [
      '"/protocols" lists the new protocol and releases it with a drawn signature',
      async () => {
        await signedInAt('/protocols')
        await layoutShown()
        await shows('de', 'protocols.inbox.title')
        await screenshot('protocols-de.png')
        if (filled.rehearsed) {
          // The demonstration's own protocols are listed; the rehearsed
          // weighing is not among them, and a rehearsal releases nothing.
          await visible(page.locator('[data-protocol-row]').first(), 'the demonstration protocols', 20000)
          const rehearsed = await page.locator(`[data-protocol-row="${filled.rehearsed}"]`).count()
          if (rehearsed > 0) throw new Error(`the rehearsed weighing of ${filled.rehearsed} is listed as a protocol`)
          await screenshot('protocols-de.png')
          throw new Skipped('a demonstration weighs in rehearsal: it files no protocol and refuses a release (weighing.rehearsal)')
        }
        if (!filled.orderNumber) throw new Skipped('no order was filled in the check before')
        const row = page.locator(`[data-protocol-row="${filled.orderNumber}"]`)
        await visible(row, `the protocol of ${filled.orderNumber}`, 20000)
        await screenshot('protocols-de.png')
        await row.locator('[data-row-actions]').click()
        await page.getByRole('menuitem', { name: de('protocols.action.release') }).click()
        // One confirmation: the release dialog itself, naming what is signed.
        const dialog = page.locator('[data-release-dialog]')
        await visible(dialog, 'the release dialog')
        await drawStroke(page, dialog.locator('[data-pad-canvas]'))
        await screenshot('protocol-release-de.png')
        const submit = page.locator('[data-release-submit]')
        await page.waitForFunction(() => document.querySelector('[data-release-submit]')?.disabled === false, null, { timeout: 5000 })
        await submit.click()
        await visible(row.locator('[data-protocol-released]'), 'the released badge', 20000)
      },
    ],
    [
      '"/batch-production" starts a run and lists it under "view=stock"',
      async () => {
        await signedInAt('/batch-production')
        await layoutShown()
        await shows('de', 'batchProduction.manufacture.title')
        const product = page.locator('[data-batch-product]')
        await visible(product, 'the product choice', 20000)
        await screenshot('batch-production-de.png')
        // The searchable list: open it, search for the first product by its
        // first word and take it with the keyboard.
        await product.click()
        const options = page.locator('[data-combobox-popup] [role="option"]')
        const listed = await options.first().waitFor({ state: 'visible', timeout: 15000 }).then(() => true, () => false)
        if (!listed) throw new Skipped('GET /api/v1/batch-production/products lists no product of the demonstration')
        const first = ((await options.first().textContent()) ?? '').trim()
        await page.locator('[data-combobox-search]').fill(first.split(/\s+/)[0])
        await page.keyboard.press('Enter')
        await page.waitForFunction((want) => document.querySelector('[data-batch-product]')?.textContent?.trim() === want, first, { timeout: 5000 })
        await page.waitForFunction(() => !document.querySelector('[data-batch-hint]')?.textContent?.includes('…'), null, { timeout: 15000 })
        if ((await page.locator('[data-batch-source]').inputValue()) === '') await page.locator('[data-batch-source]').fill('E2E-SRC-1')
        await page.locator('[data-batch-fill]').fill('2,5')
        await page.locator('[data-batch-count]').fill('2')
        await shows('de', 'batchProduction.form.preview', { fill: '2,500', count: 2, total: '5,000' })
        await screenshot('batch-production-de.png')
        const created = page.waitForResponse((r) => new URL(r.url()).pathname === '/api/v1/batch-production' && r.request().method() === 'POST')
        await page.locator('[data-batch-submit]').click()
        const answer = await created
        const body = await answer.json().catch(() => ({}))
        if (!answer.ok()) throw new Error(`POST /api/v1/batch-production answered ${answer.status()} ${body?.error?.code ?? ''}`)
        await signedInAt('/batch-production?view=stock')
        await visible(page.locator(`[data-batch-run="${body.batchNumber}"]`), `the run ${body.batchNumber} in the store`, 20000)
        await screenshot('batch-stock-de.png')
      },
    ],
    [
      '"/batch-production?view=product-types" creates a document set',
      async () => {
        await signedInAt('/batch-production?view=product-types')
        await layoutShown()
        await shows('de', 'batchProduction.documents.title')
        const name = `E2E-Blüte ${Date.now()}`
        await page.locator('[data-product-type-name]').fill(name)
        await page.locator('[data-product-type-fill]').fill('5')
        await page.locator('[data-product-type-count]').fill('10')
        const created = page.waitForResponse((r) => new URL(r.url()).pathname === '/api/v1/product-types' && r.request().method() === 'POST')
        await page.locator('[data-product-type-submit]').click()
        const answer = await created
        if (!answer.ok()) {
          const body = await answer.json().catch(() => ({}))
          throw new Error(`POST /api/v1/product-types answered ${answer.status()} ${body?.error?.code ?? ''}`)
        }
        await visible(page.locator('[data-product-type-table]').getByText(name), `the new set of ${name}`, 20000)
        await screenshot('product-types-de.png')
      },
    ],
    ...runActionChecks,
    [
      '"/protocols?view=batch" shows the demonstration notice in the batch release',
      async () => {
        await signedInAt('/protocols?view=batch')
        await layoutShown()
        await shows('de', 'protocols.batch.title')
        const table = page.locator('[data-batch-table]')
        const empty = page.locator('[data-batch-empty]')
        await visible(table.or(empty), 'the batch list or its empty state', 20000)
        await screenshot('protocols-batch-de.png')
        const box = page.locator('[data-batch-select]').first()
        if ((await box.count()) === 0) throw new Skipped('the demonstration lists no open batch run (runs are started on /batch-production)')
        await box.check()
        await page.locator('[data-batch-release-open]').click()
        await visible(page.locator('[data-release-demo]'), 'the demonstration notice')
        await screenshot('protocols-batch-de.png')
        if (await page.locator('[data-release-submit]').isEnabled()) throw new Error('a demonstration may submit a batch release')
      },
    ],
    [
      'the chain check says intact',
      async () => {
        await signedInAt('/protocols')
        const check = page.locator('[data-chain-check]')
        await visible(page.locator('[data-protocol-inbox]'), 'the protocols tab', 20000)
        if ((await check.count()) === 0) throw new Skipped('the demonstration user is no tenant administrator, so the chain card is not offered')
        await check.click()
        await visible(page.locator('[data-chain-result="intact"]'), 'the intact chain', 20000)
      },
    ],
  ]
  return runCheckList(run, checks)
}
