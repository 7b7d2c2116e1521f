// The sort state of a table, and the client-side sorter.

import { computed, ref, type Ref } from 'vue'

export type Direction = 'asc' | 'desc'
export interface SortState {
  key: string
  direction: Direction
}

export function useSortState(sortable: readonly string[], initial?: SortState) {
  const state = ref<SortState | null>(initial ? { ...initial } : null) as Ref<SortState | null>
  const isInitial = () =>
    !!initial && !!state.value && state.value.key === initial.key && state.value.direction === initial.direction

  function toggle(key: string): void {
    if (!sortable.includes(key)) return
    const s = state.value
    if (!s || s.key !== key) {
      state.value = { key, direction: 'asc' }
    } else if (isInitial()) {
      // The initial column alternates between its two directions.
      state.value = { key, direction: s.direction === 'asc' ? 'desc' : 'asc' }
    } else if (s.direction === 'asc') {
      state.value = { key, direction: 'desc' }
    } else {
      state.value = initial ? { ...initial } : null
    }
  }

  const query = computed((): Record<string, string> =>
    state.value ? { sort: state.value.key, order: state.value.direction } : {},
  )
  const directionOf = (key: string): 'ascending' | 'descending' | undefined =>
    state.value?.key === key ? (state.value.direction === 'asc' ? 'ascending' : 'descending') : undefined
  return { state, query, toggle, directionOf }
}

function isEmptyValue(v: unknown): boolean {
  return v === undefined || v === null || v === ''
}

export function compareValues(a: unknown, b: unknown, collator: Intl.Collator): number {
  if (a instanceof Date && b instanceof Date) return a.getTime() - b.getTime()
  if (typeof a === 'number' && typeof b === 'number') return a - b
  return collator.compare(String(a), String(b))
}

export function sortRows<T>(
  rows: readonly T[],
  state: SortState | null,
  accessors: Record<string, (row: T) => unknown>,
  locale = 'de-DE',
): T[] {
  const get = state ? accessors[state.key] : undefined
  if (!state || !get) return [...rows]
  const collator = new Intl.Collator(locale, { numeric: true, sensitivity: 'base' })
  const sign = state.direction === 'desc' ? -1 : 1
  return rows
    .map((row, index) => ({ row, index, value: get(row) }))
    .sort((x, y) => {
      const ex = isEmptyValue(x.value)
      const ey = isEmptyValue(y.value)
      if (ex || ey) return ex === ey ? x.index - y.index : ex ? 1 : -1
      return sign * compareValues(x.value, y.value, collator) || x.index - y.index
    })
    .map((x) => x.row)
}
