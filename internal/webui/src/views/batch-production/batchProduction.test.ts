import { afterEach, describe, expect, it } from 'vitest'
import { flushPromises } from '@vue/test-utils'
import { defineComponent } from 'vue'
import { createMemoryHistory, createRouter } from 'vue-router'
import { setToastSink } from '../../api/notices'
import { canSell, formMilligrams, sourceBatchChoice } from '../../production/batches'
import { json, type Call } from '../../testing/fakeFetch'
import { inPage, mountWith } from '../../testing/mountWith'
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
