import { afterEach, describe, expect, it } from 'vitest'
import { mount } from '@vue/test-utils'
import { nextTick } from 'vue'
import { createCatalogue } from '../../i18n/catalogue'
import ComboboxSelect from './ComboboxSelect.vue'

const OPTIONS = [
  { value: 'a', label: 'Blüte Alpha · Hersteller Eins (12,000 g) 0111' },
  { value: 'b', label: 'Blüte Beta · Hersteller Zwei 0222' },
  { value: 'c', label: 'Extrakt Gamma · Hersteller Eins 0333' },
]

function mounted(modelValue = '', options = OPTIONS) {
  const chosen: string[] = []
  const wrapper = mount(ComboboxSelect, {
    attachTo: document.body,
    props: { modelValue, options, 'onUpdate:modelValue': (v: string) => chosen.push(v) },
    attrs: { 'data-choice': '' },
    global: { plugins: [createCatalogue('de')] },
  })
  const trigger = () => wrapper.get<HTMLButtonElement>('[data-choice]')
  const search = () => wrapper.find<HTMLInputElement>('[data-combobox-search]')
  const shown = () => wrapper.findAll('[role="option"]').map((o) => o.attributes('data-combobox-option'))
  const active = () => document.getElementById(search().attributes('aria-activedescendant') ?? '')?.dataset.comboboxOption
  const key = async (el: { trigger: (e: string, o: object) => Promise<void> }, k: string) => el.trigger('keydown', { key: k })
  return { wrapper, chosen, trigger, search, shown, active, key }
}

afterEach(() => {
  document.body.innerHTML = ''
})

describe('combobox', () => {
  it('shows the chosen option on its button and marks it when opened', async () => {
    const c = mounted('b')
    expect(c.trigger().attributes('role')).toBe('combobox')
    expect(c.trigger().text()).toBe(OPTIONS[1].label)
    expect(c.trigger().attributes('aria-expanded')).toBe('false')
    await c.trigger().trigger('click')
    expect(c.trigger().attributes('aria-expanded')).toBe('true')
    expect(document.activeElement).toBe(c.search().element)
    expect(c.active()).toBe('b')
    expect(c.wrapper.get('[data-combobox-option="b"]').attributes('aria-selected')).toBe('true')
  })

  it('filters by every word typed, in any case, and says when nothing matches', async () => {
    const c = mounted()
    await c.trigger().trigger('click')
    const cases = [
      { query: '', shown: ['a', 'b', 'c'] },
      { query: 'blüte', shown: ['a', 'b'] },
      { query: 'EINS  blüte', shown: ['a'] },
      { query: '0333', shown: ['c'] },
      { query: 'Delta', shown: [] },
    ]
    for (const k of cases) {
      await c.search().setValue(k.query)
      expect(c.shown(), k.query).toEqual(k.shown)
      expect(c.wrapper.find('[data-combobox-empty]').exists(), k.query).toBe(k.shown.length === 0)
      expect(c.active(), k.query).toBe(k.shown[0])
    }
    expect(c.wrapper.get('[data-combobox-empty]').text()).toBe('Keine Treffer')
    await c.key(c.search(), 'Enter')
    expect(c.chosen).toEqual([])
    expect(c.search().exists()).toBe(true)
  })

  it('is driven by the keyboard: arrows wrap, Enter chooses and Escape closes, both giving the focus back', async () => {
    const c = mounted()
    await c.key(c.trigger(), 'ArrowDown')
    await nextTick()
    expect(c.active()).toBe('a')
    await c.key(c.search(), 'ArrowUp')
    expect(c.active()).toBe('c')
    await c.key(c.search(), 'ArrowDown')
    expect(c.active()).toBe('a')
    await c.key(c.search(), 'End')
    await c.key(c.search(), 'ArrowUp')
    expect(c.active()).toBe('b')
    await c.key(c.search(), 'Enter')
    await nextTick()
    expect(c.chosen).toEqual(['b'])
    expect(c.search().exists()).toBe(false)
    expect(document.activeElement).toBe(c.trigger().element)

    // A letter typed on the closed choice opens it searching for that letter.
    await c.key(c.trigger(), 'x')
    await nextTick()
    expect(c.search().element.value).toBe('x')
    expect(c.shown()).toEqual(['c'])
    await c.key(c.search(), 'Escape')
    await nextTick()
    expect(c.search().exists()).toBe(false)
    expect(document.activeElement).toBe(c.trigger().element)
    expect(c.chosen).toEqual(['b'])
  })

  it('chooses with the pointer, and closes on a press outside without choosing', async () => {
    const c = mounted()
    await c.trigger().trigger('click')
    await c.search().setValue('beta')
    await c.wrapper.get('[data-combobox-option="b"]').trigger('click')
    expect(c.chosen).toEqual(['b'])
    await c.trigger().trigger('click')
    document.body.dispatchEvent(new Event('pointerdown', { bubbles: true }))
    await nextTick()
    expect(c.search().exists()).toBe(false)
    expect(c.chosen).toEqual(['b'])
  })

  it('offers nothing while disabled and closes when it becomes disabled', async () => {
    const c = mounted()
    await c.trigger().trigger('click')
    await c.wrapper.setProps({ disabled: true })
    expect(c.search().exists()).toBe(false)
    expect(c.trigger().attributes('disabled')).toBeDefined()
    await c.key(c.trigger(), 'ArrowDown')
    expect(c.search().exists()).toBe(false)
  })

  it('lists options that arrive while it is open', async () => {
    const c = mounted('', [])
    await c.trigger().trigger('click')
    expect(c.wrapper.find('[data-combobox-empty]').exists()).toBe(true)
    await c.wrapper.setProps({ options: OPTIONS })
    expect(c.shown()).toEqual(['a', 'b', 'c'])
    expect(c.active()).toBe('a')
  })
})
