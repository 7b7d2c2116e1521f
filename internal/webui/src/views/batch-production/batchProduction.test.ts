import { afterEach, describe, expect, it } from 'vitest'
import { flushPromises } from '@vue/test-utils'
import { defineComponent } from 'vue'
import { createMemoryHistory, createRouter } from 'vue-router'
import { setToastSink } from '../../api/notices'
import { useSortState } from '../../components/table/sorting'
import { canSell, formMilligrams, sourceBatchChoice, type StockRun } from '../../production/batches'
import { json, never, type Call } from '../../testing/fakeFetch'
import { allInPage, inPage, mountWith } from '../../testing/mountWith'
import BatchProductionView from './BatchProductionView.vue'
import BatchRunTable from './BatchRunTable.vue'
import { mountView } from '../../testing/viewHarness'

afterEach(() => {
  setToastSink(null)
  document.body.innerHTML = ''
})

const blank = defineComponent({ render: () => null })
async function atPage(
  address: string,
  handler: (call: Call) => Response | Promise<Response>,
  session?: Parameters<typeof mountWith>[1]['session'],
) {
  const router = createRouter({ history: createMemoryHistory(), routes: [{ path: '/batch-production', component: blank }] })
  await router.push(address)
  const mounted = mountWith(BatchProductionView, { handler, router, session })
  await flushPromises()
  return mounted
}

const at = atPage

describe('batch production', () => {
  it('adopts the only stocked batch and offers several', () => {
    expect(sourceBatchChoice([{ charge: 'A1', availableGrams: 5 }, { charge: 'B', availableGrams: 0 }, { charge: ' ', availableGrams: 9 }])).toEqual({
      hint: 'adopted',
      batch: 'A1',
      choices: [],
    })
    expect(sourceBatchChoice([{ charge: 'A1', availableGrams: 5 }, { charge: 'A2', availableGrams: 1 }])).toEqual({
      hint: 'choose',
      batch: '',
      choices: ['A1', 'A2'],
    })
    expect(sourceBatchChoice([]).hint).toBe('none')
  })

  it('offers no sale of a run whose release cannot be verified', () => {
    const released = { batchNumber: 'R', status: 'released', release: { integrity: 'verified' }, remaining: 2 }
    expect(canSell(released, '1')).toBe(true)
    expect(canSell(released, '0')).toBe(false)
    expect(canSell(released, '1,5')).toBe(false)
    expect(canSell({ ...released, release: { integrity: 'unknown' } }, '1')).toBe(false)
    expect(canSell({ ...released, remaining: 0 }, '1')).toBe(false)
  })

  it('previews 2,5 g × 40 as 100 g and sends 2500 mg, taking the only stocked batch', async () => {
    expect(formMilligrams('2,5')).toBe(2500)
    const { server, toasts } = await at('/batch-production', (call) => {
      const route = call.path.split('?')[0]
      if (route === '/api/v1/batch-production/products')
        return json(200, {
          products: [
            { id: 'p1', name: 'Blüte A', pzn: '0123', kind: 'flower', producer: 'Hersteller', stockGrams: 12.5, thc: '22,0', cbd: '<1' },
            { id: 'p2', name: 'Blüte B', pzn: '0456', kind: 'flower' },
          ],
        })
      if (route === '/api/v1/batch-production/operators') return json(200, { operators: [{ id: 'o1', name: 'Anna' }] })
      if (route === '/api/v1/inventory/products/stock') return json(200, { rows: [{ charge: 'SRC-1', availableGrams: 30 }] })
      if (route === '/api/v1/batch-production' && call.init.method === 'POST') return json(201, { batchNumber: 'D-2026-1' })
      return json(200, { items: [], total: 0, summary: {} })
    })
    const product = inPage<HTMLButtonElement>('[data-batch-product]')!
    product.click()
    await flushPromises()
    expect(allInPage('[role="option"]').map((o) => o.textContent?.trim())).toEqual(['Blüte A · Hersteller (12,500 g) 0123', 'Blüte B 0456'])
    const search = inPage<HTMLInputElement>('[data-combobox-search]')!
    search.value = 'hersteller'
    search.dispatchEvent(new Event('input'))
    await flushPromises()
    search.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter' }))
    await flushPromises()
    expect(product.textContent?.trim()).toBe('Blüte A · Hersteller (12,500 g) 0123')
    expect(inPage<HTMLInputElement>('[name="batch-product-name"]')!.value).toBe('Blüte A')
    expect(server.calls.some((c) => c.path === '/api/v1/inventory/products/stock?id=p1&kind=flower')).toBe(true)
    expect(inPage<HTMLInputElement>('[data-batch-source]')!.value).toBe('SRC-1')
    const type = (selector: string, value: string) => {
      const el = inPage<HTMLInputElement>(selector)!
      el.value = value
      el.dispatchEvent(new Event('input'))
    }
    type('[data-batch-fill]', '2,5')
    type('[data-batch-count]', '40')
    await flushPromises()
    expect(inPage('[data-batch-preview]')!.textContent).toBe('2,500 g × 40 = 100,000 g')
    inPage<HTMLButtonElement>('[data-batch-submit]')!.click()
    await flushPromises()
    const sent = server.calls.find((c) => c.init.method === 'POST')!.body as Record<string, unknown>
    expect(sent).toMatchObject({ productName: 'Blüte A', sourceBatch: 'SRC-1', fillWeightMg: 2500, packageCount: 40, productKind: 'flower', thc: '22,0', cbd: '<1' })
    expect(toasts).toEqual([{ kind: 'success', message: 'Charge D-2026-1 angesetzt.' }])
    expect(inPage<HTMLInputElement>('[data-batch-source]')!.value).toBe('')
    expect(product.textContent?.trim()).toBe('—')
    expect(document.activeElement).toBe(product)
  })

  it('names a typed fill weight it cannot take as refused, under its field, and sends nothing', async () => {
    const { server, toasts } = await at('/batch-production', () => json(200, { items: [], total: 0, summary: {} }))
    const fill = inPage<HTMLInputElement>('[data-batch-fill]')!
    for (const [typed, said] of [
      ['zwei', '„zwei“ ist kein Füllgewicht in Gramm (zum Beispiel 2,5).'],
      ['0,0004', 'Das Füllgewicht 0,0004 g ist zu klein: mindestens 0,001 g.'],
    ]) {
      toasts.length = 0
      fill.value = typed
      fill.dispatchEvent(new Event('input'))
      await flushPromises()
      inPage<HTMLButtonElement>('[data-batch-submit]')!.click()
      await flushPromises()
      expect(inPage('[data-field-fault="fillWeightMg"]')?.textContent?.trim(), typed).toBe(said)
      expect(fill.getAttribute('aria-invalid'), typed).toBe('true')
      expect(toasts, typed).toEqual([{ kind: 'error', message: said }])
    }
    expect(server.calls.some((c) => c.init.method === 'POST')).toBe(false)
  })
})

describe('the source batch and the product name', () => {
  it('says that the inventory names no batches without asking it, and shows a name past its limit under the field', async () => {
    const { server } = await at(
      '/batch-production',
      (call) => {
        const route = call.path.split('?')[0]
        if (route === '/api/v1/batch-production/products') return json(200, { products: [{ id: 'p1', name: 'Blüte A', pzn: '0123', kind: 'flower' }] })
        if (route === '/api/v1/batch-production' && call.init.method === 'POST') {
          return json(422, { error: { code: 'validation.failed', params: { fields: [{ field: 'productName', code: 'validation.too_long', params: { maxLength: 200 } }] } } })
        }
        return json(200, { items: [], total: 0, summary: {}, operators: [] })
      },
      (s) => s.applyInfo({ inventoryExpiryAvailable: false }),
    )
    inPage<HTMLButtonElement>('[data-batch-product]')!.click()
    await flushPromises()
    const search = inPage<HTMLInputElement>('[data-combobox-search]')!
    search.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter' }))
    await flushPromises()
    expect(inPage<HTMLInputElement>('[name="batch-product-name"]')!.value).toBe('Blüte A')
    expect(server.calls.some((c) => c.path.startsWith('/api/v1/inventory/products/stock'))).toBe(false)
    expect(inPage('[data-batch-hint]')!.textContent).toBe(
      'Der angebundene Bestand nennt keine Chargen: Ausgangscharge bitte von Hand eintragen.',
    )

    inPage<HTMLButtonElement>('[data-batch-submit]')!.click()
    await flushPromises()
    const name = inPage<HTMLInputElement>('[name="batch-product-name"]')!
    expect(name.getAttribute('aria-invalid')).toBe('true')
    expect(inPage('[data-field-fault="productName"]')?.textContent).toContain('200')
  })
})

describe('the maker of a run', () => {
  it('names the signed-in user when the roster does not, and shows a refusal under the field', async () => {
    let refuse = false
    const { server } = await at(
      '/batch-production',
      (call) => {
        const route = call.path.split('?')[0]
        if (route === '/api/v1/batch-production/operators') return json(200, { operators: [] })
        if (route === '/api/v1/batch-production' && call.init.method === 'POST') {
          if (refuse) return json(422, { error: { code: 'validation.failed', params: { fields: [{ field: 'operator', code: 'validation.required' }] } } })
          return json(201, { batchNumber: 'D-1' })
        }
        return json(200, { items: [], total: 0, summary: {}, products: [] })
      },
      (s) => s.applySession({ user: { id: 'acc-1', displayName: 'Petra Apothekerin' } }),
    )
    const select = inPage<HTMLSelectElement>('[data-batch-operator]')!
    expect(select.value).toBe('acc-1')
    expect(select.selectedOptions[0].textContent).toBe('Petra Apothekerin')
    inPage<HTMLButtonElement>('[data-batch-submit]')!.click()
    await flushPromises()
    expect((server.calls.find((c) => c.init.method === 'POST')!.body as Record<string, unknown>).operator).toBe('Petra Apothekerin')

    refuse = true
    select.value = ''
    select.dispatchEvent(new Event('change'))
    inPage<HTMLButtonElement>('[data-batch-submit]')!.click()
    await flushPromises()
    expect(select.getAttribute('aria-invalid')).toBe('true')
    expect(inPage(`#${select.getAttribute('aria-describedby')}`)?.textContent?.trim()).not.toBe('')
  })
})

describe('sub-views', () => {
  it('draws the skeleton of the store while its runs load, while the form and the sets do not wait for them', async () => {
    const pendingList = (call: Call) => (call.path.startsWith('/api/v1/batch-production?') ? never() : json(200, { products: [], operators: [], productTypes: [] }))
    const cases = [
      { address: '/batch-production?view=stock', busy: true, shown: '[data-batch-stock]' },
      { address: '/batch-production', busy: false, shown: '[data-batch-form]' },
      { address: '/batch-production?view=product-types', busy: false, shown: '[data-product-type-form]' },
    ]
    for (const c of cases) {
      const { wrapper } = await at(c.address, pendingList)
      expect(!!inPage('[aria-busy="true"][aria-label="Wird geladen …"]'), c.address).toBe(c.busy)
      expect(!!inPage(c.shown), c.address).toBe(!c.busy)
      wrapper.unmount()
      document.body.innerHTML = ''
    }
  })
})

describe('extract runs', () => {
  it('sends route, correction factor and target content for an extract only, and stands a route fault under its field', async () => {
    let answer = () => json(422, { error: { code: 'validation.failed', params: { fields: [{ field: 'applicationRoute', code: 'validation.malformed', params: { pattern: 'inhalation|peroral' } }] } } })
    const { server } = await at('/batch-production', (call) => {
      if (call.path === '/api/v1/batch-production' && call.init.method === 'POST') return answer()
      return json(200, { items: [], total: 0, summary: {}, products: [], operators: [] })
    })
    const type = (selector: string, value: string) => {
      const el = inPage<HTMLInputElement | HTMLSelectElement>(selector)!
      el.value = value
      el.dispatchEvent(new Event(el instanceof HTMLSelectElement ? 'change' : 'input'))
    }
    const submit = async () => {
      inPage<HTMLButtonElement>('[data-batch-submit]')!.click()
      await flushPromises()
      return server.calls.filter((c) => c.init.method === 'POST').at(-1)!.body as Record<string, unknown>
    }
    expect(inPage('[data-batch-route]')).toBeNull()
    type('[name="batch-thc"]', '22,5')
    expect(await submit()).not.toHaveProperty('applicationRoute')
    inPage<HTMLButtonElement>('[data-batch-kind="extract"]')!.click()
    await flushPromises()
    type('[data-batch-route]', 'peroral')
    type('[data-batch-correction-factor]', ' 1,05 ')
    type('[data-batch-target-content]', '10 mg/ml')
    await flushPromises()
    expect(await submit()).toMatchObject({ productKind: 'extract', thc: '22,5', applicationRoute: 'peroral', correctionFactor: '1,05', targetContent: '10 mg/ml' })
    expect(inPage('[data-field-fault="applicationRoute"]')).not.toBeNull()
    expect(document.activeElement).toBe(inPage('[data-batch-route]'))
    answer = () => json(201, { batchNumber: 'D-2' })
    await submit()
    expect(inPage<HTMLInputElement>('[data-batch-correction-factor]')!.value).toBe('')
    expect(inPage<HTMLSelectElement>('[data-batch-route]')!.value).toBe('peroral')
    expect(inPage('[data-field-fault="applicationRoute"]')).toBeNull()
  })
})

describe('store of runs', () => {
  const RUNS: StockRun[] = [
    { batchNumber: 'R1', status: 'released', release: { integrity: 'verified' }, remaining: 2, packageCount: 3 },
    { batchNumber: 'R2', status: 'released', release: { integrity: 'unknown' }, remaining: 3, packageCount: 3 },
    { batchNumber: 'R3', status: 'open', packageCount: 3, weighedAmountsMg: [5010] },
    { batchNumber: 'R4', status: 'released', release: { integrity: 'invalid', kind: 'qes-hba' }, remaining: 1, packageCount: 1 },
  ]
  function table(handler: (call: Call) => Response, runs = RUNS) {
    const mounted = mountWith(BatchRunTable, {
      props: { runs, page: { page: 1, size: 10, total: runs.length }, sort: useSortState(['number', 'product', 'filling', 'storage', 'stock', 'dates']) },
      handler,
    })
    return { ...mounted, changed: () => mounted.wrapper.emitted('changed')?.length ?? 0 }
  }
  async function actionsOf(batchNumber: string) {
    inPage<HTMLButtonElement>(`[data-batch-actions="${batchNumber}"]`)!.click()
    await flushPromises()
    return inPage(`[data-batch-actions-panel="${batchNumber}"]`)!
  }
  const click = async (el: Element | null | undefined) => {
    ;(el as HTMLButtonElement).click()
    await flushPromises()
  }

  it('says of every run without the weight of each package that none are recorded', () => {
    table(() => json(200, {}), [...RUNS, { batchNumber: 'R5', status: 'released', packageCount: 2, weighedAmountsMg: [5000, 5010] }])
    const unweighed = ['R1', 'R2', 'R3', 'R4', 'R5'].filter((r) => inPage(`[data-batch-run="${r}"] [data-batch-unweighed]`))
    expect(unweighed).toEqual(['R1', 'R2', 'R3', 'R4'])
    expect(inPage('[data-batch-run="R1"] [data-batch-unweighed]')!.textContent).toBe('Packungsgewichte nicht erfasst')
  })

  it('offers each run the actions its tone allows', async () => {
    table(() => json(200, {}))
    const cases = [
      { run: 'R1', tone: 'released', sell: true, weigh: false, badge: false },
      { run: 'R2', tone: 'unverifiable', sell: false, weigh: false, badge: false },
      { run: 'R3', tone: 'open', sell: null, weigh: true, badge: false },
      { run: 'R4', tone: 'invalid', sell: false, weigh: false, badge: true },
    ]
    for (const c of cases) {
      expect(inPage(`[data-batch-run="${c.run}"] [data-run-tone]`)!.getAttribute('data-run-tone'), c.run).toBe(c.tone)
      expect(!!inPage(`[data-batch-run="${c.run}"] [data-container-badge]`), c.run).toBe(c.badge)
      const panel = await actionsOf(c.run)
      expect(panel.querySelectorAll('[data-batch-paper]'), c.run).toHaveLength(3)
      const sell = panel.querySelector<HTMLButtonElement>('[data-batch-sell]')
      expect(sell === null ? null : !sell.disabled, c.run).toBe(c.sell)
      expect(!!panel.querySelector('[data-batch-weigh]') && !!panel.querySelector('[data-batch-remove]'), c.run).toBe(c.weigh)
      document.body.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true }))
      await flushPromises()
    }
  })

  it('records the weights of every package after a confirmation naming the run', async () => {
    const { server, changed } = table(() => json(204, undefined))
    await click((await actionsOf('R3')).querySelector('[data-batch-weigh]'))
    const fields = allInPage<HTMLInputElement>('[data-batch-package]')
    expect(fields).toHaveLength(3)
    const submit = inPage<HTMLButtonElement>('[data-batch-weigh-submit]')!
    const type = async (i: number, v: string) => {
      fields[i].value = v
      fields[i].dispatchEvent(new Event('input'))
      await flushPromises()
    }
    await type(0, '5,01')
    await type(1, '4,98')
    expect(submit.disabled).toBe(true)
    // The greyed button says why it waits.
    const held = () => inPage('[data-batch-weigh-held]')?.textContent?.trim()
    expect(held()).toBe('Gespeichert wird, sobald jede Packung ihr Gewicht hat; noch ohne Gewicht: Packung 3.')
    expect(submit.getAttribute('aria-describedby')).toBe('batch-weigh-held')
    await type(2, '0')
    expect(submit.disabled).toBe(true)
    expect(held()).toBe('Kein Gewicht in Gramm (zum Beispiel 2,5): Packung 3.')
    await type(2, '5.2')
    expect(held()).toBeUndefined()
    await click(submit)
    expect(inPage('[role="alertdialog"]')!.textContent).toContain('„Gewichte erfassen“ für R3')
    await click(inPage('[data-confirm]'))
    const put = server.calls.find((c) => c.init.method === 'PUT')!
    expect(put.path).toBe('/api/v1/batch-production/R3/weights')
    expect(put.body).toEqual({ weighedAmountsMg: [5010, 4980, 5200] })
    expect(inPage('[data-batch-weigh-dialog]')).toBeNull()
    expect(changed()).toBe(1)
  })

  it('shows the packages outside the pharmacy’s tolerance before the weights are saved', async () => {
    const run: StockRun = { batchNumber: 'R5', status: 'open', packageCount: 2, fillWeightMg: 5000 }
    for (const c of [
      { settings: {}, deviating: ['Abweichung +6 % (Toleranz 1 %)'] },
      { settings: { cannabis: { weighTolerancePercent: 10 } }, deviating: [] },
    ]) {
      const { wrapper } = table((call) => json(200, call.path === '/api/v1/settings' ? c.settings : {}), [run])
      await click((await actionsOf('R5')).querySelector('[data-batch-weigh]'))
      const fields = allInPage<HTMLInputElement>('[data-batch-package]')
      for (const [i, v] of [[0, '5,3'], [1, '5,04']] as const) {
        fields[i].value = v
        fields[i].dispatchEvent(new Event('input'))
      }
      await flushPromises()
      expect(allInPage('[data-batch-package-deviation]').map((e) => e.textContent?.trim()), JSON.stringify(c.settings)).toEqual(c.deviating)
      expect(inPage('[data-batch-weigh-deviation]')?.textContent?.includes('Packung 1') ?? false).toBe(c.deviating.length > 0)
      expect(fields[0].getAttribute('aria-invalid')).toBe(c.deviating.length > 0 ? 'true' : null)
      wrapper.unmount()
      document.body.innerHTML = ''
    }
  })

  it('books a sale only while the run is still listed, and shows a refused sale as a fault', async () => {
    const { server, wrapper, toasts, changed } = table(() => json(409, { error: { code: 'batch.not_found' } }))
    const panel = await actionsOf('R1')
    const quantity = panel.querySelector<HTMLInputElement>('[data-batch-quantity]')!
    quantity.value = '2'
    quantity.dispatchEvent(new Event('input'))
    await click(panel.querySelector('[data-batch-sell]'))
    await click(inPage('[data-confirm]'))
    expect(server.calls.map((c) => [c.init.method, c.path, c.body])).toEqual([['POST', '/api/v1/batch-production/R1/sales', { quantity: 2 }]])
    expect(toasts.at(-1)!.kind).toBe('error')
    expect(changed()).toBe(0)
    await click((await actionsOf('R1')).querySelector('[data-batch-sell]'))
    await wrapper.setProps({ runs: RUNS.filter((r) => r.batchNumber !== 'R1') })
    await click(inPage('[data-confirm]'))
    expect(server.calls).toHaveLength(1)
  })

  it('removes an open run after the alert and opens its documents', async () => {
    const { server, changed } = table((call) => (call.init.method === 'DELETE' ? json(204, undefined) : new Response(new Blob(['%PDF']), { status: 200, headers: { 'Content-Type': 'application/pdf' } })))
    await click((await actionsOf('R3')).querySelector('[data-batch-remove]'))
    expect(inPage('[role="alertdialog"]')!.textContent).toContain('Charge entfernen?')
    await click(inPage('[data-confirm]'))
    expect(server.calls.at(-1)!.init.method).toBe('DELETE')
    expect(server.calls.at(-1)!.path).toBe('/api/v1/batch-production/R3')
    expect(changed()).toBe(1)
    await click((await actionsOf('R3')).querySelector('[data-batch-paper="inspection"]'))
    expect(server.calls.at(-1)!.path).toBe('/api/v1/batch-production/R3/documents/inspection')
  })

  const pageOf = (call: Call) => Number(new URL(call.path, 'http://x').searchParams.get('page'))
  const next = () => click(inPage('[data-table-footer] button[aria-label="Nächste Seite"]'))

  it('asks the server for the chosen sort and starts again on page 1', async () => {
    const { server } = await at('/batch-production?view=stock', () => json(200, { items: [{ batchNumber: 'R1' }], total: 30, summary: {} }))
    await next()
    expect(server.calls.at(-1)!.path).toBe('/api/v1/batch-production?page=2&size=10')
    await click(allInPage('[data-batch-runs] th button').find((b) => b.textContent?.trim() === 'Lagerort'))
    expect(server.calls.at(-1)!.path).toBe('/api/v1/batch-production?page=1&size=10&sort=storage&order=asc')
  })

  it('moves to the last page when the list shrank below the current one', async () => {
    // The third page is asked for after the list shrank to 12 runs meanwhile.
    const { server } = await at('/batch-production?view=stock', (call) =>
      pageOf(call) === 3 ? json(200, { items: [], total: 12, summary: {} }) : json(200, { items: [{ batchNumber: 'R1' }], total: 30, summary: {} }),
    )
    await next()
    await next()
    expect(server.calls.map(pageOf)).toEqual([1, 2, 3, 2])
  })
})

describe('document sets', () => {
  // The page's run list and the card station answer as an empty store and
  // an absent station; the test's handler answers the rest.
  const at = (address: string, handler: (call: Call) => Response | Promise<Response>) =>
    atPage(address, (call) => {
      if (call.path.startsWith('/api/v1/batch-production?')) return json(200, { items: [], total: 0 })
      if (call.path === '/api/v1/qes-station') return json(200, { ok: false })
      return handler(call)
    })
  const SET = { key: 'pt-1', productName: 'Blüte A', status: 'open', sequence: 1, scale: 'W-1', applicationRoute: 'peroral', fillWeightGrams: 5, packageCount: 10, createdAt: '2026-12-01T00:00:00Z' }

  async function openAction(wrapper: { find: (s: string) => { trigger: (e: string, o: object) => Promise<void> } }, label: string) {
    await wrapper.find('[data-row-actions="pt-1"]').trigger('keydown', { key: 'Enter' })
    await flushPromises()
    allInPage('[role="menuitem"]').find((e) => e.textContent?.trim() === label)!
      .dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true }))
    await flushPromises()
    inPage<HTMLButtonElement>('[data-confirm]')?.click()
    await flushPromises()
  }

  it('reports 44 of 44 empty fields and still releases with the password', async () => {
    const { wrapper, server } = await at('/batch-production?view=product-types', (call) =>
      call.path.endsWith('/release') ? json(200, { release: { signedBy: 'Dr. K' } }) : json(200, { productTypes: [SET] }),
    )
    await openAction(wrapper, 'Freigeben')
    expect(inPage('[data-release-blanks]')!.textContent).toContain('44 von 44')
    const password = inPage<HTMLInputElement>('[data-signature-password]')!
    password.value = 'geheim'
    password.dispatchEvent(new Event('input'))
    inPage<HTMLButtonElement>('[data-product-type-release-submit]')!.click()
    await flushPromises()
    expect(server.calls.find((c) => c.path.endsWith('/release'))!.body).toEqual({ password: 'geheim' })
  })

  it('runs one write at a time and stands the faults of a refused set or release under their fields', async () => {
    let creation: Response = json(422, { error: { code: 'validation.failed', params: { fields: [{ field: 'fillWeightGrams', code: 'validation.required' }] } } })
    let open: (() => void) | undefined
    const { wrapper, server, toasts } = await at('/batch-production?view=product-types', (call) => {
      if (call.init.method === 'POST' && call.path === '/api/v1/product-types') return new Promise<Response>((resolve) => (open = () => resolve(creation)))
      if (call.path.endsWith('/release')) return json(403, { error: { code: 'validation.failed', params: { fields: [{ field: 'password', code: 'auth.invalid_credentials' }] } } })
      return json(200, { productTypes: [SET] })
    })
    const submit = () => inPage<HTMLButtonElement>('[data-product-type-submit]')!
    const posts = () => server.calls.filter((c) => c.init.method === 'POST').length
    submit().click()
    await flushPromises()
    expect(submit().disabled).toBe(true)
    expect(wrapper.find('[data-row-actions="pt-1"]').attributes('disabled')).toBeDefined()
    await wrapper.find('[data-product-type-form]').trigger('submit')
    await flushPromises()
    expect(posts()).toBe(1)
    open!()
    await flushPromises()
    expect(inPage('[data-field-fault="fillWeightGrams"]')).not.toBeNull()
    expect(toasts.at(-1)!.kind).toBe('error')
    expect(submit().disabled).toBe(false)

    creation = json(201, { documentNumbers: { manufacture: 'HA-1' } })
    submit().click()
    await flushPromises()
    open!()
    await flushPromises()
    expect(inPage('[data-field-fault="fillWeightGrams"]')).toBeNull()
    expect(toasts.at(-1)!.kind).toBe('success')

    await openAction(wrapper, 'Freigeben')
    const password = inPage<HTMLInputElement>('[data-signature-password]')!
    password.value = 'falsch'
    password.dispatchEvent(new Event('input'))
    inPage<HTMLButtonElement>('[data-product-type-release-submit]')!.click()
    await flushPromises()
    expect(inPage('[data-product-type-release]')).not.toBeNull()
    expect(inPage('[data-field-fault="password"]')!.textContent).toBe('Das Passwort ist falsch.')
    expect(password.value).toBe('')
  })

  it('sends a list field of two entries and a blank line as two, and notes a change made elsewhere', async () => {
    let sets = [SET]
    const { wrapper, server } = await at('/batch-production?view=product-types', (call) =>
      call.init.method === 'POST' ? json(201, { documentNumbers: { manufacture: 'HA-2' } }) : json(200, { productTypes: sets }),
    )
    await openAction(wrapper, 'Text bearbeiten')
    expect(inPage<HTMLTextAreaElement>('[data-content-field="manufacture.scale"]')!.value).toBe('W-1')
    expect(inPage<HTMLTextAreaElement>('[data-content-field="plausibility.applicationRoute"]')!.value).toBe('peroral')
    const list = inPage<HTMLTextAreaElement>('[data-content-field="inspection.procedure"]')!
    list.value = 'Sichtprüfung\n \nWägung'
    list.dispatchEvent(new Event('input'))
    // Another workstation files a new version; the list reloads after this
    // page creates a set of its own.
    sets = [{ ...SET, sequence: 2 }]
    inPage<HTMLButtonElement>('[data-product-type-submit]')!.click()
    await flushPromises()
    expect(inPage('[data-concurrent-change]')).not.toBeNull()
    inPage<HTMLButtonElement>('[data-content-save]')!.click()
    await flushPromises()
    const saved = server.calls.filter((c) => c.init.method === 'POST').at(-1)!.body as { documents: { inspection: { procedure: string[] } } }
    expect(saved.documents.inspection.procedure).toEqual(['Sichtprüfung', 'Wägung'])
  })

  it('sorts the sets by their first document number and creation time and opens a document from its number', async () => {
    const sets = [
      { ...SET, key: 'a', productName: 'A', documentNumbers: { plausibility: 'P-10', manufacture: 'H-1' }, createdAt: '2026-03-01T00:00:00Z' },
      { ...SET, key: 'b', productName: 'B', documentNumbers: { plausibility: '', manufacture: 'P-9' }, createdAt: '2026-01-01T00:00:00Z' },
      { ...SET, key: 'c', productName: 'C', documentNumbers: {}, createdAt: '2026-02-01T00:00:00Z' },
    ]
    const { server } = await at('/batch-production?view=product-types', (call) =>
      call.path.includes('/documents/') ? new Response(new Blob(['%PDF']), { status: 200, headers: { 'Content-Type': 'application/pdf' } }) : json(200, { productTypes: sets }),
    )
    const order = () => allInPage('[data-product-type]').map((r) => r.getAttribute('data-product-type'))
    const head = (label: string) => allInPage<HTMLButtonElement>('[data-product-type-table] th button').find((b) => b.textContent?.trim() === label)!
    head('Dokumente').click()
    await flushPromises()
    expect(order()).toEqual(['b', 'a', 'c'])
    head('Gültig ab').click()
    await flushPromises()
    expect(order()).toEqual(['b', 'c', 'a'])
    inPage<HTMLButtonElement>('[data-product-type="b"] [data-product-type-paper="manufacture"]')!.click()
    await flushPromises()
    expect(server.calls.at(-1)!.path).toBe('/api/v1/product-types/b/documents/manufacture')
    expect(inPage('[data-product-type="b"] [data-product-type-paper="plausibility"]')).toBeNull()
  })

  describe('earlier versions', () => {
    const REVISIONS = [
      {
        sequence: 2,
        documentNumbers: { plausibility: 'PL-2', manufacture: 'HA-2', inspection: '' },
        release: { signedBy: 'Dr. K', signedAt: '2026-11-02T09:30:00Z' },
        documents: { manufacture: { steps: ' Mahlen ', inProcessControls: ['Sicht', 'Wägung'] }, inspection: { method: '' } },
      },
      { sequence: 1, documentNumbers: {}, release: { signedBy: 'Dr. K' }, documents: {} },
    ]
    const chooseEarlier = async (wrapper: Parameters<typeof openAction>[0]) => {
      await wrapper.find('[data-row-actions="pt-1"]').trigger('keydown', { key: 'Enter' })
      await flushPromises()
      allInPage('[role="menuitem"]').find((e) => e.textContent?.trim() === 'Frühere Fassungen')!
        .dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true }))
      await flushPromises()
    }

    it('lists each superseded version with its signer, numbers and the fields that hold text', async () => {
      const { wrapper } = await at('/batch-production?view=product-types', (call) =>
        call.path.endsWith('/superseded') ? json(200, { revisions: REVISIONS, count: 2 }) : json(200, { productTypes: [{ ...SET, status: 'released' }] }),
      )
      await chooseEarlier(wrapper)
      // No confirmation is asked on the way.
      expect(inPage('[data-confirm]')).toBeNull()
      const [second, first] = allInPage('[data-superseded-revision]')
      expect(second.textContent).toContain('Fassung 2')
      expect(second.textContent).toContain('Freigegeben von Dr. K am 02.11.2026')
      expect(second.textContent).toContain('Plausibilität PL-2')
      expect(second.textContent).toContain('Prüfung —')
      expect(allInPage('[data-superseded-field]').map((f) => [f.getAttribute('data-superseded-field'), f.textContent])).toEqual([
        ['manufacture.steps', 'Mahlen'],
        ['manufacture.inProcessControls', 'Sicht\nWägung'],
      ])
      expect(first.querySelector('[data-superseded-no-text]')!.textContent).toBe('Diese Fassung enthält keinen Text.')
    })

    it('says when there are none, and when they cannot be read', async () => {
      let answer = () => json(200, { revisions: [], count: 0 })
      const { wrapper, toasts } = await at('/batch-production?view=product-types', (call) =>
        call.path.endsWith('/superseded') ? answer() : json(200, { productTypes: [SET] }),
      )
      await chooseEarlier(wrapper)
      expect(inPage('[data-superseded-empty]')!.textContent).toBe('Es gibt keine früheren Fassungen.')
      inPage<HTMLButtonElement>('[data-superseded-dialog]')!.closest('[role="dialog"]')!.querySelector<HTMLButtonElement>('button')!.click()
      await flushPromises()
      answer = () => json(503, { error: { code: 'internal.unavailable' } })
      await chooseEarlier(wrapper)
      expect(inPage('[data-superseded-unreadable]')).not.toBeNull()
      expect(toasts.filter((t) => t.kind === 'error')).toHaveLength(1)
    })

    it('drops the answer of a closed dialog and reads again on a change of the sets', async () => {
      const answers: Array<(r: Response) => void> = []
      const { wrapper, server, announce } = await mountView(
        BatchProductionView,
        (call) =>
          call.path.endsWith('/superseded')
            ? new Promise<Response>((resolve) => answers.push(resolve))
            : call.path.startsWith('/api/v1/batch-production?')
              ? json(200, { items: [], total: 0 })
              : json(200, { productTypes: [SET] }),
        { address: '/batch-production?view=product-types' },
      )
      await chooseEarlier(wrapper)
      inPage<HTMLElement>('[data-superseded-dialog]')!.closest('[role="dialog"]')!.querySelector<HTMLButtonElement>('button')!.click()
      await flushPromises()
      await chooseEarlier(wrapper)
      answers[0](json(200, { revisions: REVISIONS }))
      await flushPromises()
      expect(inPage('[data-superseded-dialog]')!.getAttribute('data-superseded-state')).toBe('loading')
      answers[1](json(200, { revisions: [] }))
      await flushPromises()
      expect(inPage('[data-superseded-empty]')).not.toBeNull()
      announce('product-types')
      await flushPromises()
      answers[2]?.(json(200, { revisions: REVISIONS.slice(1) }))
      await flushPromises()
      expect(server.calls.filter((c) => c.path.endsWith('/superseded'))).toHaveLength(3)
      expect(allInPage('[data-superseded-revision]')).toHaveLength(1)
    })
  })
})
