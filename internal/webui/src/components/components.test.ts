import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { defineComponent, h, nextTick, ref } from 'vue'
import { mount } from '@vue/test-utils'
import { createCatalogue, translatorOf } from '../i18n/catalogue'
import { setNoticeTranslator, setToastSink } from '../api/notices'
import PageShell from './page/PageShell.vue'
import TableCard from './table/TableCard.vue'
import TableCell from './table/TableCell.vue'
import { useClientPager } from './table/pager'
import { defaultPageSize, isLostPage, listQuery, pageCount, setDefaultPageSize, shownRange } from './table/paging'
import { sortRows, useSortState } from './table/sorting'
import { formatDateTime, formatDay, localDayKey } from '../lib/formatters'

const catalogue = createCatalogue('de')
let toasts: string[] = []
beforeEach(() => {
  toasts = []
  setNoticeTranslator(translatorOf(catalogue))
  setToastSink((_k, message) => toasts.push(message))
  setDefaultPageSize(10)
})
afterEach(() => setToastSink(null))

const global = { plugins: [catalogue] }

describe('paging', () => {
  it('counts pages, shown ranges and lost pages', () => {
    expect(pageCount(0, 10)).toBe(1)
    expect(pageCount(25, 10)).toBe(3)
    expect(pageCount(5, 0)).toBe(1)
    expect(shownRange({ page: 3, size: 10, total: 25 })).toEqual({ from: 21, to: 25 })
    expect(shownRange({ page: 5, size: 10, total: 12 })).toEqual({ from: 0, to: 0 })
    expect(shownRange({ page: 1, size: 10, total: 0 })).toEqual({ from: 0, to: 0 })
    expect(isLostPage({ page: 5, size: 10, total: 12 })).toBe(true)
    expect(isLostPage({ page: 5, size: 10, total: 0 })).toBe(false)
    setDefaultPageSize(25)
    expect(defaultPageSize.value).toBe(10)
    setDefaultPageSize(50)
    expect(defaultPageSize.value).toBe(50)
    expect(listQuery('/api/v1/x', { page: 2, size: 20, query: ' a ', onlineOnly: true, sort: { key: 'name' } })).toBe(
      '/api/v1/x?page=2&size=20&query=a&onlineOnly=1&sort=name&order=asc',
    )
    expect(listQuery('/api/v1/x', { page: 1, size: 10, query: '  ' })).toBe('/api/v1/x?page=1&size=10')
  })
})

describe('sorting', () => {
  it('puts empty values last in both directions and compares by kind', () => {
    const rows = [{ v: 10 }, { v: 2 }, { v: undefined }, { v: 1 }]
    const by = { v: (r: { v?: number }) => r.v }
    expect(sortRows(rows, { key: 'v', direction: 'asc' }, by).map((r) => r.v)).toEqual([1, 2, 10, undefined])
    expect(sortRows(rows, { key: 'v', direction: 'desc' }, by).map((r) => r.v)).toEqual([10, 2, 1, undefined])
    expect(sortRows(rows, null, by)).toEqual(rows)
    const texts = [{ v: 'Item 10' }, { v: 'item 9' }, { v: '' }, { v: 'Äpfel' }]
    expect(sortRows(texts, { key: 'v', direction: 'asc' }, { v: (r) => r.v }).map((r) => r.v)).toEqual([
      'Äpfel', 'item 9', 'Item 10', '',
    ])
    const days = [{ v: new Date(2026, 1, 2) }, { v: new Date(2025, 1, 2) }]
    expect(sortRows(days, { key: 'v', direction: 'asc' }, { v: (r) => r.v })[0]).toBe(days[1])
  })

  it('toggles ascending, descending and back', () => {
    const plain = useSortState(['a', 'b'])
    const seen: unknown[] = []
    for (let i = 0; i < 3; i++) {
      plain.toggle('a')
      seen.push(plain.state.value && { ...plain.state.value })
    }
    expect(seen).toEqual([{ key: 'a', direction: 'asc' }, { key: 'a', direction: 'desc' }, null])
    plain.toggle('nope')
    expect(plain.state.value).toBeNull()

    const initial = { key: 'a', direction: 'desc' as const }
    const s = useSortState(['a', 'b'], initial)
    const other: unknown[] = []
    for (let i = 0; i < 3; i++) {
      s.toggle('b')
      other.push({ ...s.state.value })
    }
    expect(other).toEqual([{ key: 'b', direction: 'asc' }, { key: 'b', direction: 'desc' }, initial])
    const own: string[] = []
    for (let i = 0; i < 3; i++) {
      s.toggle('a')
      own.push(s.state.value!.direction)
    }
    expect(own).toEqual(['asc', 'desc', 'asc'])
    expect(s.query.value).toEqual({ sort: 'a', order: 'asc' })
    expect(s.directionOf('a')).toBe('ascending')
  })
})

describe('client pager', () => {
  it('keeps the page in range and follows the default size', async () => {
    const rows = ref(Array.from({ length: 25 }, (_, i) => i))
    const reset = ref(0)
    const p = useClientPager(rows, { resetOn: [reset] })
    p.setPage(3.7)
    expect(p.page.value).toEqual({ page: 3, size: 10, total: 25 })
    expect(p.pageRows.value).toEqual([20, 21, 22, 23, 24])
    p.setPage(Number.NaN)
    expect(p.page.value.page).toBe(1)
    p.setPage(99)
    expect(p.page.value.page).toBe(3)
    rows.value = rows.value.slice(0, 12)
    await nextTick()
    expect(p.page.value.page).toBe(2)
    p.setSize(25)
    expect(p.page.value.size).toBe(10)
    setDefaultPageSize(20)
    await nextTick()
    expect(p.page.value).toEqual({ page: 1, size: 20, total: 12 })
    p.setPage(2)
    reset.value++
    await nextTick()
    expect(p.page.value.page).toBe(1)
  })
})

describe('PageShell', () => {
  it('shows a fault instead of the content, and once as a toast', async () => {
    const w = mount(PageShell, {
      props: { title: 'Bestellungen', state: 'ready', error: { code: 'internal.unavailable' } },
      slots: { default: '<p class="content">rows</p>' },
      global,
    })
    await nextTick()
    expect(w.find('[role="alert"]').text()).toContain('Der Dienst ist gerade nicht verfügbar.')
    expect(w.find('.content').exists()).toBe(false)
    expect(toasts).toHaveLength(1)
    await w.find('[role="alert"] button').trigger('click')
    expect(w.emitted('retry')).toHaveLength(1)
  })

  it('shows an empty busy region while loading without skeletons', () => {
    const w = mount(PageShell, { props: { title: 'X', state: 'loading' }, global })
    const busy = w.find('[aria-busy="true"]')
    // A name is allowed only on an element with a role: a bare div's label
    // is an accessibility fault that a screen reader never announces.
    expect(busy.attributes('role')).toBe('status')
    expect(busy.attributes('aria-label')).toBe('Wird geladen …')
    expect(busy.element.children).toHaveLength(0)
  })
})

describe('TableCard', () => {
  it('shows the paging footer only for a non-empty list', () => {
    const empty = mount(TableCard, { props: { page: { page: 1, size: 10, total: 0 } }, global })
    expect(empty.find('[data-table-footer]').exists()).toBe(false)
    const w = mount(TableCard, { props: { page: { page: 3, size: 10, total: 25 } }, global })
    expect(w.find('[data-table-footer] p').text()).toContain('21–25 von 25')
    expect(w.find('[data-pagination]').text()).toContain('3 / 3')
  })

  it('offers the last page for a lost page', async () => {
    const w = mount(TableCard, { props: { page: { page: 5, size: 10, total: 12 } }, global })
    expect(w.find('[data-lost-page]').text()).toContain('nur noch 2 Seiten')
    await w.find('[data-lost-page] button').trigger('click')
    expect(w.emitted('update:page')).toEqual([[2]])
  })

  it('emits the size and then page 1, and nothing for the current size', async () => {
    const w = mount(TableCard, { props: { page: { page: 4, size: 10, total: 100 } }, global })
    const select = w.find('select')
    await select.setValue('10')
    expect(w.emitted('update:size')).toBeUndefined()
    await select.setValue('50')
    expect(w.emitted('update:size')).toEqual([[50]])
    expect(w.emitted('update:page')).toEqual([[1]])
  })
})

describe('visible content', () => {
  it('shows a dash for cells that render nothing visible', () => {
    const cell = (render: () => unknown) =>
      mount(defineComponent({ render: () => h('table', h('tr', h(TableCell, null, { default: render }))) })).find('td')
    expect(cell(() => h('span', '   ')).text()).toBe('—')
    expect(cell(() => [h('span', [h('b')]), ' ']).text()).toBe('—')
    expect(cell(() => h('span', { role: 'img' })).text()).toBe('')
    expect(cell(() => h('span', { role: 'img' })).find('span').exists()).toBe(true)
    expect(cell(() => 0).text()).toBe('0')
    expect(cell(() => h('input')).find('input').exists()).toBe(true)
  })
})

describe('formatters', () => {
  it('shows missing days and times as a dash', () => {
    expect(formatDay('de', '2026-03-04')).toBe('04.03.2026')
    expect(formatDay('en', '2026-03-04')).toBe('04/03/2026')
    expect(formatDay('de', undefined)).toBe('—')
    expect(formatDay('de', '04.03.2026')).toBe('—')
    expect(formatDateTime('de', null)).toBe('—')
    expect(formatDateTime('de', 'soon')).toBe('—')
    expect(localDayKey(new Date(2026, 0, 5))).toBe('2026-01-05')
  })
})


describe('TableCard filtering veil', () => {
  it('stays 150 ms after a change of the filter key, a newer change restarting it', async () => {
    vi.useFakeTimers()
    try {
      const w = mount(TableCard, { props: { filterKey: { q: '' } }, global })
      const veil = () => w.find('[data-filter-veil]').exists()
      expect(veil()).toBe(false)
      await w.setProps({ filterKey: { q: 'a' } })
      expect(veil()).toBe(true)
      await vi.advanceTimersByTimeAsync(100)
      await w.setProps({ filterKey: { q: 'ab' } })
      await vi.advanceTimersByTimeAsync(100)
      expect(veil()).toBe(true)
      await vi.advanceTimersByTimeAsync(60)
      expect(veil()).toBe(false)
      await w.setProps({ filtering: true })
      expect(w.find('[inert]').exists()).toBe(true)
      expect(veil()).toBe(true)
    } finally {
      vi.useRealTimers()
    }
  })
})
