// The client-side pager of a table.

import { computed, ref, watch, type Ref, type WatchSource } from 'vue'
import { defaultPageSize, isPageSize, pageCount, type ListPage, type PageSize } from './paging'

export function useClientPager<T>(
  rows: Ref<readonly T[]>,
  options: { initialSize?: PageSize; resetOn?: WatchSource[] } = {},
) {
  const page = ref(1)
  const size = ref<number>(options.initialSize ?? defaultPageSize.value)
  const total = computed(() => rows.value.length)
  const count = computed(() => pageCount(total.value, size.value))

  function setPage(value: number): void {
    const whole = Number.isFinite(value) ? Math.trunc(value) : 1
    page.value = Math.min(Math.max(whole, 1), count.value)
  }
  function setSize(value: number): void {
    if (!isPageSize(value)) return
    size.value = value
    page.value = 1
  }
  function reset(): void {
    page.value = 1
  }

  watch(total, () => {
    if (page.value > count.value) page.value = count.value
  })
  if (options.resetOn && options.resetOn.length > 0) watch(options.resetOn, reset)
  if (options.initialSize === undefined) {
    watch(defaultPageSize, (now, before) => {
      if (size.value === before) setSize(now)
    })
  }

  const pageRows = computed(() => rows.value.slice((page.value - 1) * size.value, page.value * size.value))
  const listPage = computed<ListPage>(() => ({ page: page.value, size: size.value, total: total.value }))
  return { pageRows, page: listPage, setPage, setSize, reset }
}
