import { afterEach, describe, expect, it } from 'vitest'
import { flushPromises, mount } from '@vue/test-utils'
import { createCatalogue } from '../../i18n/catalogue'
import RowActions from './RowActions.vue'
import type { RowAction } from './rowAction'

const global = { plugins: [createCatalogue('de')] }
const remove: RowAction = { key: 'remove', label: 'Entfernen', destructive: true }

afterEach(() => {
  document.body.innerHTML = ''
})

async function openMenuAndChoose(w: ReturnType<typeof mount>, label: string): Promise<void> {
  await w.find('[data-row-actions]').trigger('keydown', { key: 'Enter' })
  await flushPromises()
  const item = [...document.body.querySelectorAll('[role="menuitem"]')].find((e) => e.textContent?.trim() === label)
  expect(item, `menu item ${label}`).toBeTruthy()
  item!.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true }))
  await flushPromises()
}

const confirmButton = () => document.body.querySelector<HTMLButtonElement>('[data-confirm]')

describe('RowActions', () => {
  it('emits an action without confirmation at once', async () => {
    const w = mount(RowActions, {
      props: { name: 'A1', actions: [{ key: 'open', label: 'Öffnen', confirm: false }] },
      global,
      attachTo: document.body,
    })
    await openMenuAndChoose(w, 'Öffnen')
    expect(w.emitted('select')).toEqual([['open']])
    w.unmount()
  })

  it('confirms, and keeps the confirm button disabled once the action disappears', async () => {
    const w = mount(RowActions, { props: { name: 'A1', actions: [remove] }, global, attachTo: document.body })
    await openMenuAndChoose(w, 'Entfernen')
    expect(confirmButton()?.disabled).toBe(false)
    await w.setProps({ actions: [] })
    expect(confirmButton()?.disabled).toBe(true)
    confirmButton()!.click()
    await flushPromises()
    expect(w.emitted('select')).toBeUndefined()
    await w.setProps({ actions: [remove] })
    confirmButton()!.click()
    await flushPromises()
    expect(w.emitted('select')).toEqual([['remove']])
    w.unmount()
  })

  it('is disabled without usable actions or while busy', () => {
    const cases: Array<[RowAction[], boolean, boolean]> = [
      [[], false, true],
      [[{ ...remove, disabled: true }], false, true],
      [[remove], true, true],
      [[remove], false, false],
    ]
    for (const [actions, busy, disabled] of cases) {
      const w = mount(RowActions, { props: { name: 'A1', actions, busy }, global })
      expect(w.find('[data-row-actions]').attributes('disabled') !== undefined).toBe(disabled)
      w.unmount()
    }
  })
})
