import { afterEach, describe, expect, it } from 'vitest'
import { flushPromises } from '@vue/test-utils'
import { setToastSink } from '../../api/notices'
import { json } from '../../testing/fakeFetch'
import { callsTo, mountView } from '../../testing/viewHarness'
import ConsumablesView from './ConsumablesView.vue'
import { bufferCost, reconcile, bufferOf, type Consumable, type EditBuffer } from './editBuffers'

afterEach(() => {
  setToastSink(null)
  document.body.innerHTML = ''
})

const item = (id: string, over: Partial<Consumable> = {}): Consumable => ({
  id, name: `Material ${id}`, pricePerUnit: 0.5, perOrder: 1, costPerCustomer: 0.5, notes: '', ...over,
})
const listOf = (items: Consumable[]) => ({ items, summary: { count: items.length, priced: 1, costPerCustomer: 1.25 } })

describe('edit buffers', () => {
  it('reads a decimal comma as the point and shows no cost without a number', () => {
    const cases: Array<[Partial<EditBuffer>, number | undefined]> = [
      [{ pricePerUnit: '0,355', perOrder: '2' }, 0.71],
      [{ pricePerUnit: '0.355', perOrder: '2,5' }, 0.89],
      [{ pricePerUnit: '', perOrder: '2' }, undefined],
      [{ pricePerUnit: 'gratis', perOrder: '2' }, undefined],
      [{ pricePerUnit: '1', perOrder: '-1' }, undefined],
    ]
    for (const [given, cost] of cases) {
      expect(bufferCost({ pricePerUnit: '', perOrder: '', notes: '', ...given }), JSON.stringify(given)).toBe(cost)
    }
  })

  it('keeps local edits over changes elsewhere, takes them into untouched fields, and keeps edited rows that vanished', () => {
    const before = [item('a'), item('b'), item('c')]
    const buffers = new Map(before.map((i) => [i.id, bufferOf(i)]))
    buffers.get('a')!.pricePerUnit = '0,7'
    buffers.get('c')!.notes = 'noch prüfen'
    const after = [item('a', { pricePerUnit: 0.6, notes: 'neu' }), item('b', { perOrder: 3 })]
    const result = reconcile(before, [], after, buffers)
    expect(result.conflict).toBe(true)
    expect(result.kept.map((i) => i.id)).toEqual(['c'])
    expect(buffers.get('a')).toEqual({ pricePerUnit: '0,7', perOrder: '1', notes: 'neu' })
    expect(buffers.get('b')).toEqual({ pricePerUnit: '0.5', perOrder: '3', notes: '' })
    expect(buffers.get('c')?.notes).toBe('noch prüfen')

    const quiet = reconcile(after, result.kept, [item('a', { pricePerUnit: 0.6, notes: 'neu' }), item('b', { perOrder: 4 })], buffers)
    expect(quiet.kept.map((i) => i.id)).toEqual(['c'])
    expect(buffers.get('b')?.perOrder).toBe('4')
  })
})

describe('consumables view', () => {
  it('shows the concurrency note only for a conflict and keeps a row deleted elsewhere with its edits', async () => {
    let items = [item('a'), item('b')]
    const { wrapper, announce } = await mountView(ConsumablesView, () => json(200, listOf(items)))
    const field = (id: string, name: string) => wrapper.find(`[data-consumable="${id}"] [data-field="${name}"]`)
    items = [item('a', { perOrder: 2 }), item('b')]
    announce('consumables')
    await flushPromises()
    expect((field('a', 'perOrder').element as HTMLInputElement).value).toBe('2')
    expect(wrapper.find('[data-concurrent-change]').exists()).toBe(false)

    await field('a', 'pricePerUnit').setValue('0,9')
    expect(wrapper.find('[data-consumable="a"] [data-cost]').text()).toBe('1,80\u00a0€')
    await field('b', 'notes').setValue('Restposten')
    items = [item('a', { pricePerUnit: 0.75, perOrder: 2 })]
    announce('consumables')
    await flushPromises()
    expect((field('a', 'pricePerUnit').element as HTMLInputElement).value).toBe('0,9')
    expect((field('b', 'notes').element as HTMLInputElement).value).toBe('Restposten')
    expect(wrapper.find('[data-concurrent-change]').text()).toBe(
      'Die Daten wurden inzwischen an einem anderen Arbeitsplatz geändert.',
    )
    wrapper.unmount()
  })

  it('sends amounts read with a point and allows one operation at a time', async () => {
    let answerPatch: (r: Response) => void = () => undefined
    const { wrapper, server, toasts } = await mountView(ConsumablesView, ({ init }) => {
      if (init.method === 'PATCH') return new Promise<Response>((resolve) => (answerPatch = resolve))
      return json(200, listOf([item('a'), item('b')]))
    })
    await wrapper.find('[data-consumable="a"] [data-field="pricePerUnit"]').setValue(' 0,35 ')
    await wrapper.find('[data-consumable="a"] [data-field="perOrder"]').setValue('')
    await wrapper.find('[data-consumable="a"] [data-row-actions]').trigger('keydown', { key: 'Enter' })
    await flushPromises()
    const save = [...document.querySelectorAll('[role="menuitem"]')].find((e) => e.textContent?.trim() === 'Speichern')
    save!.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true }))
    await flushPromises()
    expect(callsTo(server, '/api/v1/consumables/a', 'PATCH').map((c) => c.body)).toEqual([
      { pricePerUnit: '0.35', perOrder: null, notes: '' },
    ])
    expect(wrapper.find('[data-consumable="b"] [data-row-actions]').attributes('disabled')).toBeDefined()
    await wrapper.find('[data-consumable-form] input').setValue('Versandkarton')
    expect(wrapper.find('[data-consumable-create]').attributes('disabled')).toBeDefined()
    await wrapper.find('[data-consumable-form]').trigger('submit')
    expect(callsTo(server, '/api/v1/consumables', 'POST')).toHaveLength(0)
    answerPatch(new Response(null, { status: 204 }))
    await flushPromises()
    expect(toasts.map((t) => t.message)).toEqual(['Material gespeichert'])
    expect(wrapper.find('[data-consumable="b"] [data-row-actions]').attributes('disabled')).toBeUndefined()
    wrapper.unmount()
  })
})
