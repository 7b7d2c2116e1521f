import { afterEach, describe, expect, it, vi } from 'vitest'
import { flushPromises } from '@vue/test-utils'
import { setToastSink } from '../../api/notices'
import { json, type Call } from '../../testing/fakeFetch'
import { callsTo, mountView } from '../../testing/viewHarness'
import DefekturStockCard from './DefekturStockCard.vue'
import ExpiryCard from './ExpiryCard.vue'
import InventoryView from './InventoryView.vue'
import StockAdjustDialog from './StockAdjustDialog.vue'
import {
  catalogueQuery, emptyFilters, invalidBounds, marginCalculator, portfolioBuckets, type Filters, type Product,
} from './catalogue'

afterEach(() => {
  setToastSink(null)
  vi.useRealTimers()
  document.body.innerHTML = ''
})

const product = (over: Partial<Product>): Product => ({ id: 'p1', name: 'Blüte A', kind: 'flower', ...over })
const pageOf = (items: Product[], total = items.length, page = 1) => ({ items, page, size: 10, total, summary: { online: 1 } })
const query = (call: Call) => new URL(call.path, 'http://x').searchParams

describe('range filters', () => {
  it('reads a comma as the decimal point and refuses negatives, words and a minimum above its maximum', () => {
    const cases: Array<[Partial<Filters>, string[]]> = [
      [{ stockTotalMin: ' 1,5 ', stockTotalMax: '2' }, []],
      [{ priceMin: '1e1', priceMax: '.5e2' }, []],
      [{ availableMin: '-1' }, ['availableMin']],
      [{ ekPriceMax: 'viel' }, ['ekPriceMax']],
      [{ stockTotalMin: '10', stockTotalMax: '2,5' }, ['stockTotalMax']],
      [{ priceMin: '1,2,3', priceMax: 'Infinity' }, ['priceMin', 'priceMax']],
    ]
    for (const [given, invalid] of cases) {
      expect([...invalidBounds({ ...emptyFilters(), ...given })], JSON.stringify(given)).toEqual(invalid)
    }
  })

  it('sends the trimmed filters, the order status as orderStatusExact and a bound with a point', () => {
    const filters = { ...emptyFilters(), orderStatus: 'order-present', producer: ' Aurora ', stockTotalMin: '1,5' }
    const query = catalogueQuery({ page: 2, size: 20, query: ' sour ', onlineOnly: true, sort: { key: 'price', direction: 'desc' }, filters })
    expect(Object.entries(query)).toEqual([
      ['page', 2], ['size', 20], ['query', 'sour'], ['onlineOnly', '1'], ['sort', 'price'], ['order', 'desc'],
      ['producer', 'Aurora'], ['orderStatusExact', 'order-present'], ['stockTotalMin', '1.5'],
    ])
  })

  it('applies valid edits after a pause and sends nothing while a bound is invalid', async () => {
    const { wrapper, server } = await mountView(InventoryView, () => json(200, pageOf([product({})])))
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] })
    const loads = () => callsTo(server, '/api/v1/inventory/products?')
    await wrapper.find('[data-filter="stockTotalMin"]').setValue('-1')
    await vi.advanceTimersByTimeAsync(600)
    expect(wrapper.find('[data-filter="stockTotalMin"]').attributes('aria-invalid')).toBe('true')
    expect(wrapper.find('[data-invalid-range]').exists()).toBe(true)
    await wrapper.find('[data-filter="stockTotalMin"]').setValue('5')
    await wrapper.find('[data-filter="stockTotalMax"]').setValue('2')
    await vi.advanceTimersByTimeAsync(600)
    expect(loads()).toHaveLength(1)
    await wrapper.find('[data-filter="stockTotalMin"]').setValue('1,5')
    await vi.advanceTimersByTimeAsync(600)
    vi.useRealTimers()
    await flushPromises()
    expect(wrapper.find('[data-invalid-range]').exists()).toBe(false)
    expect(loads()).toHaveLength(2)
    expect(query(loads()[1]).get('stockTotalMin')).toBe('1.5')
    wrapper.unmount()
  })
})

describe('inventory view', () => {
  it('keeps the confirmation closed to a product without a retail price and sends the price for one with it', async () => {
    const items = [product({ id: 'p1', name: 'Ohne Preis', online: true }), product({ id: 'p2', name: 'Mit Preis', vkPricePerGram: 9.5 })]
    const { wrapper, server, toasts } = await mountView(InventoryView, ({ path }) =>
      path.endsWith('/availability') ? new Response(null, { status: 204 }) : json(200, pageOf(items)),
    )
    const open = async (id: string) => {
      await wrapper.find(`[data-product="${id}"] [data-row-actions]`).trigger('keydown', { key: 'Enter' })
      await flushPromises()
      const item = [...document.querySelectorAll('[role="menuitem"]')].find((e) => /online|offline/i.test(e.textContent ?? ''))
      item!.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true }))
      await flushPromises()
    }
    const dialogButton = (name: 'confirm' | 'cancel') => document.querySelector(`[role="alertdialog"] [data-${name}]`) as HTMLButtonElement
    await open('p1')
    expect(document.querySelector('[role="alertdialog"]')!.textContent).toContain('Ohne Verkaufspreis lässt sich die Verfügbarkeit nicht ändern.')
    expect(dialogButton('confirm').disabled).toBe(true)
    dialogButton('cancel').click()
    await flushPromises()
    await open('p2')
    dialogButton('confirm').click()
    await flushPromises()
    expect(callsTo(server, '/api/v1/inventory/products/availability', 'POST').map((c) => c.body)).toEqual([
      { productId: 'p2', kind: 'flower', availability: 1, pricePerGram: 9.5 },
    ])
    expect(toasts.map((t) => t.message)).toEqual(['Produkt ist online'])
    wrapper.unmount()
  })

  it('shows the shop’s available stock where the merchandise system knows none', async () => {
    const items = [
      product({ id: 'shop', stockGrams: 240 }),
      product({ id: 'wawi', stockGrams: 240, stockTotalGrams: 150.5, availableGrams: 90 }),
      product({ id: 'none' }),
    ]
    const cells = async (summary: Record<string, number>) => {
      const { wrapper } = await mountView(InventoryView, () => json(200, { ...pageOf(items), summary }))
      const row = (id: string) => [
        wrapper.find(`[data-product="${id}"] [data-product-stock]`).text(),
        wrapper.find(`[data-product="${id}"] [data-product-available]`).text(),
      ]
      const shown = {
        rows: ['shop', 'wawi', 'none'].map(row),
        cards: [wrapper.find('[data-metric="stock"]').text(), wrapper.find('[data-metric="stockUnknown"]').text()],
      }
      wrapper.unmount()
      return shown
    }
    const onlyShop = await cells({ stockTotalGrams: 0, stockTotalUnknown: 3, stockGrams: 480, stockUnknown: 1 })
    expect(onlyShop.rows).toEqual([['240,000', '240,000'], ['150,500', '90,000'], ['unbekannt', 'unbekannt']])
    expect(onlyShop.cards).toEqual(['Bestand480,000 g', 'Bestand unbekannt1'])
    const withWawi = await cells({ stockTotalGrams: 150.5, stockTotalUnknown: 2, stockGrams: 480, stockUnknown: 1 })
    expect(withWawi.cards).toEqual(['Bestand150,500 g', 'Bestand unbekannt2'])
    // Nobody knows any product's stock: the sum is unknown, not zero.
    const nothingKnown = await cells({ stockTotalGrams: 0, stockTotalUnknown: 3, stockGrams: 0, stockUnknown: 3 })
    expect(nothingKnown.cards).toEqual(['Bestandunbekannt', 'Bestand unbekannt3'])
  })

  it('moves to the last page when the total shrinks below the shown page', async () => {
    let total = 25
    const { wrapper, server, announce } = await mountView(InventoryView, ({ path }) => {
      const page = Number(new URL(path, 'http://x').searchParams.get('page'))
      return json(200, pageOf([product({ id: `p${page}` })], total, page))
    })
    await wrapper.find('[data-pagination] button[aria-label="Nächste Seite"]').trigger('click')
    await wrapper.find('[data-pagination] button[aria-label="Nächste Seite"]').trigger('click')
    await flushPromises()
    total = 12
    announce('inventory')
    await flushPromises()
    await flushPromises()
    const pages = callsTo(server, '/api/v1/inventory/products?').map((c) => query(c).get('page'))
    expect(pages).toEqual(['1', '2', '3', '3', '2'])
    expect(wrapper.find('[data-pagination]').text()).toContain('2 / 2')
    wrapper.unmount()
  })
})

describe('stock correction', () => {
  const batches = { rows: [{ charge: 'CH-1', onHandGrams: 12.5 }, { charge: 'CH-2', onHandGrams: 3 }] }

  it('validates the form, asks for confirmation and sends the new on-hand quantity', async () => {
    const { wrapper, server, toasts } = await mountView(
      StockAdjustDialog,
      ({ path }) => (path.startsWith('/api/v1/inventory/products/stock?') ? json(200, batches) : new Response(null, { status: 204 })),
      { props: { product: product({ id: 'p7', kind: 'extract' }) } },
    )
    expect(callsTo(server, '/api/v1/inventory/products/stock?')[0].path).toBe('/api/v1/inventory/products/stock?id=p7&kind=extract')
    const field = (name: string) => document.querySelector(`[data-adjust-${name}]`) as HTMLInputElement
    expect(field('quantity').value).toBe('12,5')
    field('charge').value = 'CH-2'
    field('charge').dispatchEvent(new Event('change'))
    await flushPromises()
    expect(field('quantity').value).toBe('3')
    const submit = async () => {
      ;(document.querySelector('[data-adjust-form]') as HTMLFormElement).dispatchEvent(new Event('submit'))
      await flushPromises()
    }
    const cases: Array<[string, string, string]> = [
      ['-2', '9', 'Bitte geben Sie eine gültige, nicht negative Menge ein.'],
      ['viel', '9', 'Bitte geben Sie eine gültige, nicht negative Menge ein.'],
      ['2,5', '6', 'Bitte begründen Sie die Korrektur in der Notiz.'],
    ]
    for (const [quantity, reason, message] of cases) {
      field('quantity').value = quantity
      field('quantity').dispatchEvent(new Event('input'))
      field('reason').value = reason
      field('reason').dispatchEvent(new Event('change'))
      await flushPromises()
      await submit()
      expect(toasts.at(-1)?.message, quantity).toBe(message)
    }
    field('note').value = 'Probe gezogen'
    field('note').dispatchEvent(new Event('input'))
    await submit()
    expect(callsTo(server, '/api/v1/inventory/products/stock-adjustment', 'POST')).toHaveLength(0)
    ;(document.querySelector('[data-adjust-confirm-yes]') as HTMLElement).click()
    await flushPromises()
    expect(callsTo(server, '/api/v1/inventory/products/stock-adjustment', 'POST').map((c) => c.body)).toEqual([
      { productId: 'p7', kind: 'extract', charge: 'CH-2', quantityGrams: 2.5, reasonId: 6, note: 'Probe gezogen' },
    ])
    expect(wrapper.emitted('done')).toHaveLength(1)
    wrapper.unmount()
  })
})

describe('expiry list', () => {
  it('loads only on its button and asks again for the last page when the list shrank', async () => {
    let total = 30
    const { wrapper, server } = await mountView(ExpiryCard, ({ path }) => {
      const page = Number(new URL(path, 'http://x').searchParams.get('page'))
      return json(200, { items: [{ charge: `C${page}`, name: 'Blüte', daysLeft: page - 2 }], page, size: 10, total, soonDays: 30 })
    })
    expect(server.calls).toHaveLength(0)
    expect(wrapper.find('[data-expiry-idle]').exists()).toBe(true)
    await wrapper.find('[data-expiry-days]').setValue('30')
    expect(wrapper.find('[data-expiry-csv]').attributes('href')).toBe('/api/v1/inventory/expiry.csv?soonDays=30')
    await wrapper.find('[data-expiry-form]').trigger('submit')
    await flushPromises()
    expect(server.calls[0].path).toBe('/api/v1/inventory/expiry?soonDays=30&expiringOnly=1&extracts=1&page=1&size=10')
    await wrapper.find('[data-pagination] button[aria-label="Nächste Seite"]').trigger('click')
    await flushPromises()
    total = 15
    await wrapper.find('[data-pagination] button[aria-label="Nächste Seite"]').trigger('click')
    await flushPromises()
    expect(server.calls.map((c) => query(c).get('page'))).toEqual(['1', '2', '3', '2'])
    expect(wrapper.find('[data-expiry-row]').text()).toContain('noch 0 Tage')
    wrapper.unmount()
  })
})

describe('purchasing helpers', () => {
  it('computes a selling price for a margin below 100 and nothing otherwise', () => {
    expect(marginCalculator(6, 10, 25)).toEqual({
      purchaseValue: 60, sellingPricePerGram: 8, goodsValue: 80, grossProfit: 20, marginPercent: 25, markupPercent: (2 / 6) * 100,
    })
    expect(marginCalculator(0, 10, 50)?.markupPercent).toBeUndefined()
    for (const [price, grams, margin] of [[6, 10, 100], [6, 10, 120], [-1, 10, 10], [6, Number.NaN, 10]]) {
      expect(marginCalculator(price, grams, margin), `${price} ${grams} ${margin}`).toBeUndefined()
    }
  })

  it('buckets flowers by genetics and THC, dropping empty buckets', () => {
    const items = [
      product({ genetics: 'Indica-dominant', thc: '22 %', stockGrams: 100 }),
      product({ genetics: 'SATIVA', thc: '14,5', stockGrams: 0 }),
      product({ genetics: 'Hybrid', thc: '20', stockGrams: 1 }),
      product({ genetics: 'indica', thc: '', stockGrams: 50 }),
      product({ kind: 'extract', genetics: 'sativa', thc: '30', stockGrams: 999 }),
    ]
    const { genetics, thc } = portfolioBuckets(items)
    expect(genetics.map((b) => [b.key, b.count, b.grams, b.withoutStock, b.width])).toEqual([
      ['indica', 2, 150, 0, 100],
      ['sativa', 1, 0, 1, 3],
      ['hybrid', 1, 1, 0, 3],
    ])
    expect(thc.map((b) => [b.key, b.count])).toEqual([['unknown', 1], ['low', 1], ['medium', 1], ['high', 1]])
  })
})

describe('Defektur stock', () => {
  it('lists the packages of released, verified, unexpired runs with their grams beside the shop batches', async () => {
    const run = (batchNumber: string, over: Record<string, unknown>) => ({
      batchNumber, product: { name: `Blüte ${batchNumber}` }, status: 'released', release: { integrity: 'verified' },
      fillWeightMg: 10000, packageCount: 10, remaining: 4, storageLocation: 'Tresor 1', useByDate: '2026-06-02T08:00:00Z', ...over,
    })
    const { wrapper, server } = await mountView(DefekturStockCard, () =>
      json(200, {
        items: [
          run('A-D01', {}),
          run('B-D01', { remaining: 4, fillWeightMg: 10000 }),
          run('C-D01', { status: 'open', release: undefined }),
          run('D-D01', { release: { integrity: 'invalid' } }),
          run('E-D01', { expired: true }),
          run('F-D01', { remaining: 0 }),
        ],
        total: 6,
        summary: {},
      }),
    )
    await flushPromises()
    expect(callsTo(server, '/api/v1/batch-production?')[0].path).toBe('/api/v1/batch-production?page=1&size=200&sort=stock&order=desc')
    expect(wrapper.findAll('[data-defektur-stock-row]').map((r) => r.attributes('data-defektur-stock-row'))).toEqual(['A-D01', 'B-D01'])
    expect(wrapper.find('[data-defektur-stock-total]').text()).toContain('8 Packungen · 80,000 g')
    expect(wrapper.find('[data-defektur-stock-row="A-D01"]').text()).toContain('Tresor 1')
  })
})
