import { afterEach, describe, expect, it } from 'vitest'
import { flushPromises } from '@vue/test-utils'
import { defineComponent } from 'vue'
import { createMemoryHistory, createRouter } from 'vue-router'
import { setToastSink } from '../../api/notices'
import { canSell, formMilligrams, sourceBatchChoice } from '../../production/batches'
import { json, type Call } from '../../testing/fakeFetch'
import { allInPage, inPage, mountWith } from '../../testing/mountWith'
import BatchProductionView from './BatchProductionView.vue'

afterEach(() => {
  setToastSink(null)
  document.body.innerHTML = ''
})

const blank = defineComponent({ render: () => null })
async function at(address: string, handler: (call: Call) => Response) {
  const router = createRouter({ history: createMemoryHistory(), routes: [{ path: '/batch-production', component: blank }] })
  await router.push(address)
  const mounted = mountWith(BatchProductionView, { handler, router })
  await flushPromises()
  return mounted
}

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
        return json(200, { products: [{ id: 'p1', name: 'Blüte A', pzn: '0123', kind: 'flower', producer: 'Hersteller' }] })
      if (route === '/api/v1/batch-production/operators') return json(200, { operators: [{ id: 'o1', name: 'Anna' }] })
      if (route === '/api/v1/inventory/products/stock') return json(200, { rows: [{ charge: 'SRC-1', availableGrams: 30 }] })
      if (route === '/api/v1/batch-production' && call.init.method === 'POST') return json(201, { batchNumber: 'D-2026-1' })
      return json(200, { items: [], total: 0, summary: {} })
    })
    const product = inPage<HTMLSelectElement>('[data-batch-product]')!
    product.value = 'p1'
    product.dispatchEvent(new Event('change'))
    await flushPromises()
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
    expect(sent).toMatchObject({ productName: 'Blüte A', sourceBatch: 'SRC-1', fillWeightMg: 2500, packageCount: 40, productKind: 'flower' })
    expect(toasts).toEqual([{ kind: 'success', message: 'Charge D-2026-1 angesetzt.' }])
    expect(inPage<HTMLInputElement>('[data-batch-source]')!.value).toBe('')
  })

  it('lists the store of runs with their tones', async () => {
    await at('/batch-production?view=stock', () =>
      json(200, {
        items: [
          { batchNumber: 'R1', status: 'released', release: { integrity: 'unknown' }, remaining: 3, packageCount: 3 },
          { batchNumber: 'R2', status: 'open' },
        ],
        total: 2,
        summary: { total: 2, quota: { produced: 3, limit: 50, remaining: 47 } },
      }),
    )
    expect(inPage('[data-batch-run="R1"] [data-run-tone]')!.getAttribute('data-run-tone')).toBe('unverifiable')
    expect(inPage<HTMLButtonElement>('[data-batch-run="R1"] [data-batch-sell]')!.disabled).toBe(true)
    expect(inPage('[data-batch-run="R2"] [data-batch-sell]')).toBeNull()
  })
})

describe('document sets', () => {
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
})
