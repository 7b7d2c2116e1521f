import { afterEach, beforeEach, describe, expect, it } from 'vitest'
import { flushPromises, mount } from '@vue/test-utils'
import { createCatalogue, translatorOf } from '../../i18n/catalogue'
import { setNoticeTranslator, setToastSink } from '../../api/notices'
import { ApiFailure } from '../../api/fault'
import TableSelectionHeader from './TableSelectionHeader.vue'

const catalogue = createCatalogue('de')
const global = { plugins: [catalogue] }
let toasts: string[] = []
beforeEach(() => {
  toasts = []
  setNoticeTranslator(translatorOf(catalogue))
  setToastSink((_k, m) => toasts.push(m))
})
afterEach(() => {
  setToastSink(null)
  document.body.innerHTML = ''
})

const choice = (name: string) => document.body.querySelector<HTMLButtonElement>(`[data-choice="${name}"]`)

function mountHeader(props: Record<string, unknown>) {
  return mount(TableSelectionHeader, { props: { selection: [], pageKeys: ['a', 'b'], ...props }, global, attachTo: document.body })
}

describe('TableSelectionHeader', () => {
  it('shows the page state of the selection', () => {
    const box = (selection: string[]) => mountHeader({ selection }).find('input').element as HTMLInputElement
    expect([box(['a', 'b', 'z']).checked, box(['a', 'b']).indeterminate]).toEqual([true, false])
    expect([box(['a']).checked, box(['a']).indeterminate]).toEqual([false, true])
    expect([box([]).checked, box([]).indeterminate]).toEqual([false, false])
  })

  it('adds the page or all keys without duplicates', async () => {
    const w = mountHeader({ selection: ['a'], allKeys: ['a', 'b', 'c'] })
    await w.find('input').trigger('click')
    await flushPromises()
    expect(choice('all')!.textContent).toContain('Alle (3)')
    choice('all')!.click()
    await flushPromises()
    expect(w.emitted('update:selection')).toEqual([[['a', 'b', 'c']]])
    expect(choice('all')).toBeNull() // closed
  })

  it('loads all keys, and shows a failed load as a toast', async () => {
    let fail = true
    const loadAll = () =>
      fail ? Promise.reject(new ApiFailure(503, { code: 'internal.unavailable' })) : Promise.resolve(['x'])
    const w = mountHeader({ loadAll })
    await w.find('input').trigger('click')
    await flushPromises()
    choice('all')!.click()
    await flushPromises()
    expect(toasts).toHaveLength(1)
    expect(w.emitted('update:selection')).toBeUndefined()
    fail = false
    choice('all')!.click()
    await flushPromises()
    expect(w.emitted('update:selection')).toEqual([[['x']]])
  })

  it('voids a running load when the page keys change', async () => {
    let finish: (keys: string[]) => void = () => undefined
    const w = mountHeader({ loadAll: () => new Promise<string[]>((r) => (finish = r)) })
    await w.find('input').trigger('click')
    await flushPromises()
    choice('all')!.click()
    await w.setProps({ pageKeys: ['c'] })
    finish(['late'])
    await flushPromises()
    expect(w.emitted('update:selection')).toBeUndefined()
  })
})
