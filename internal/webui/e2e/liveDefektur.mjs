// The Defektur form's sources and refusals, walked in the browser by
// live.mjs: a chosen product's batches are asked only of an inventory that
// can name them, and the form says plainly when it cannot; tries the server
// refuses (more packages than a run may have) take no number of their
// charge, so the first run made after them is numbered D01; a product name past its limit is
// refused at its field with the limit, and the longest accepted name still
// gives a label; the released runs' packages stand in the inventory.

import { startBatchRun, visible } from './steps.mjs'

// The longest product name the create accepts (its product-type key's limit).
const NAME_LIMIT = 200

// The helpers of the live walk: `steps`, `call(method, path, body)`
// answering { status, body }, and `faultOf`.
export function defekturChecks(run, { steps, call, faultOf }) {
  const { page } = run
  const { de, signedInAt, layoutShown } = steps
  const codeOf = (body) => body?.error?.code ?? ''
  // A charge of its own for each walk, so that its numbers start afresh.
  const freshCharge = (word) => `${word}${Date.now().toString(36).toUpperCase()}`

  async function withoutProductTypes() {
    const relaxed = await call('PATCH', '/api/v1/settings', { cannabis: { produkttypPflicht: false } })
    if (relaxed.status !== 200) throw new Error(`the settings answered ${relaxed.status} ${faultOf(relaxed)}`)
  }

  return [
    [
      '"/batch-production" says plainly when the inventory cannot name the batches of a chosen product',
      async () => {
        await signedInAt('/batch-production')
        await layoutShown()
        const asked = []
        const listen = (request) => new URL(request.url()).pathname === '/api/v1/inventory/products/stock' && asked.push(request)
        page.on('request', listen)
        try {
          const product = page.locator('[data-batch-product]')
          await visible(product, 'the product choice', 20000)
          await product.click()
          const option = page.locator('[data-combobox-popup] [role="option"]').first()
          await visible(option, 'a product of the shop stand-in', 15000)
          await page.keyboard.press('Enter')
          const hint = page.locator('[data-batch-hint]')
          await page.waitForFunction(() => !document.querySelector('[data-batch-hint]')?.textContent?.includes('…'), null, { timeout: 15000 })
          const said = ((await hint.textContent()) ?? '').trim()
          const session = await call('GET', '/api/v1/info')
          if (session.body.inventoryExpiryAvailable === false) {
            if (asked.length > 0) throw new Error('the form asks for the batches of a product although the installation says it has none to tell')
            if (said !== de('batchProduction.form.productHint.unavailable')) throw new Error(`the form says "${said}" about the batches of the chosen product`)
          } else if (said === de('batchProduction.form.productHint.unavailable')) {
            throw new Error('the form says that the inventory names no batches, while the installation says it does')
          }
        } finally {
          page.off('request', listen)
        }
      },
    ],
    [
      '"/batch-production" numbers the first run after six refused tries D01',
      async (expect) => {
        // The form itself refuses a fill weight it cannot use, so the tries
        // the server refuses ask for more packages than a run may have.
        const refusal = de('errors.batch.run_too_large')
        expect.answer(422, '/api/v1/batch-production', 'the check asks for 101 packages six times')
        expect.toast(refusal, 'the check asks for 101 packages six times')
        await withoutProductTypes()
        await signedInAt('/batch-production')
        await layoutShown()
        const charge = freshCharge('DEFNR')
        for (let i = 1; i <= 6; i++) {
          const { answer, body } = await startBatchRun(page, { name: 'E2E-Blüte Nummern', source: charge, grams: '5', count: '101' })
          if (!answer) throw new Error(`try ${i} sent no request`)
          if (answer.status() !== 422 || codeOf(body) !== 'batch.run_too_large') {
            throw new Error(`try ${i} with 101 packages answered ${answer.status()} ${codeOf(body)}`)
          }
        }
        const { answer, body } = await startBatchRun(page, { name: 'E2E-Blüte Nummern', source: charge, grams: '5', count: '2' })
        if (!answer?.ok()) throw new Error(`the good run answered ${answer?.status()} ${codeOf(body)}`)
        if (body.batchNumber !== `${charge}-D01`) {
          throw new Error(`the first run of ${charge} after six refused tries is ${body.batchNumber}, not ${charge}-D01`)
        }
        await visible(page.getByText(de('batchProduction.form.created', { batchNumber: body.batchNumber })).first(), 'the success toast naming D01')
      },
    ],
    [
      '"/batch-production" refuses a product name past its limit at the field, and labels the longest it takes',
      async (expect) => {
        expect.answer(422, '/api/v1/batch-production', 'the check submits a product name of 280 characters')
        expect.toast(/200/, 'the check submits a product name of 280 characters')
        await withoutProductTypes()
        await signedInAt('/batch-production')
        await layoutShown()
        const charge = freshCharge('DEFLANG')
        const word = 'Cannabisblüten Vollspektrum '
        const name = (length) => word.repeat(Math.ceil(length / word.length)).slice(0, length)
        const tooLong = name(280)
        const refused = await startBatchRun(page, { name: tooLong, source: charge, grams: '5', count: '1' })
        if (refused.answer?.status() !== 422) throw new Error(`a name of 280 characters answered ${refused.answer?.status()} ${codeOf(refused.body)}`)
        const fault = page.locator('[data-field-fault="productName"]')
        await visible(fault, 'the fault under the product name')
        const said = (await fault.innerText()).trim()
        if (!said.includes(String(NAME_LIMIT))) throw new Error(`the product name's fault reads "${said}", without its limit ${NAME_LIMIT}`)
        if ((await page.locator('[name="batch-product-name"]').getAttribute('aria-invalid')) !== 'true') {
          throw new Error('the product name field is not marked invalid')
        }

        const longest = name(NAME_LIMIT)
        const taken = await startBatchRun(page, { name: longest, source: charge, grams: '5', count: '1' })
        if (!taken.answer?.ok()) throw new Error(`a name of ${NAME_LIMIT} characters answered ${taken.answer?.status()} ${codeOf(taken.body)}`)
        if ((await page.locator('[data-field-fault="productName"]').count()) > 0) throw new Error('the fault under the product name stays after a good run')
        const number = taken.body.batchNumber
        const label = await page.request.fetch(steps.at(`/api/v1/batch-production/${encodeURIComponent(number)}/documents/label`), { failOnStatusCode: false })
        const bytes = await label.body()
        if (!label.ok() || !bytes.subarray(0, 5).toString('latin1').startsWith('%PDF-')) {
          throw new Error(`the label of ${number} with a name of ${NAME_LIMIT} characters answered ${label.status()} ${bytes.subarray(0, 200).toString('latin1')}`)
        }
      },
    ],
    [
      '"/inventory" lists the released Defektur packages where the pharmacist looks for stock',
      async () => {
        const runs = await call('GET', '/api/v1/batch-production?page=1&size=200&sort=stock&order=desc')
        if (runs.status !== 200) throw new Error(`the runs answered ${runs.status} ${faultOf(runs)}`)
        const usable = (runs.body.items ?? []).filter(
          (r) => r.status === 'released' && r.release?.integrity === 'verified' && !r.expired && r.remaining > 0,
        )
        if (usable.length === 0) throw new Error('no released run with packages left to look for (the checks before release two)')
        await signedInAt('/inventory')
        await layoutShown()
        const card = page.locator('[data-defektur-stock]')
        await visible(card, 'the Defektur stock', 20000)
        for (const r of usable) {
          const row = card.locator(`[data-defektur-stock-row="${r.batchNumber}"]`)
          await visible(row, `the Defektur stock of ${r.batchNumber}`, 15000)
          const text = (await row.innerText()).replace(/\s+/g, ' ')
          if (!text.includes(String(r.remaining))) throw new Error(`the stock of ${r.batchNumber} reads "${text}", not its ${r.remaining} packages`)
        }
        const packages = usable.reduce((sum, r) => sum + r.remaining, 0)
        const total = (await card.locator('[data-defektur-stock-total]').innerText()).replace(/\s+/g, ' ')
        if (!total.includes(`${packages} Packungen`)) throw new Error(`the Defektur stock sums "${total}", not ${packages} packages`)
      },
    ],
  ]
}
