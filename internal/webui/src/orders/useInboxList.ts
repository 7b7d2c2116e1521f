// What every inbox list shares (orders, prescriptions, protocols, batch
// runs): the selection of rows that may be selected, the one dialog open at
// a time, the run that keeps the list busy, and background reloads that wait
// while the staff member works the list.

import { computed, ref, shallowRef, watch, type Ref } from 'vue'
import { notify } from '../api/notices'
import { reloadOnDataChange } from '../frame/dataChanges'
import type { LoadOptions } from '../frame/pageState'

export interface InboxListOptions<Row> {
  // The rows in the order shown, and those of the current page.
  rows: () => readonly Row[]
  pageRows: () => readonly Row[]
  key: (row: Row) => string
  selectable: (row: Row) => boolean
  // Something besides the list's own run keeps it busy (a print, a step).
  busyElsewhere?: () => boolean
}

export function useInboxList<Row, Dialog = never>(o: InboxListOptions<Row>) {
  const selection = ref<string[]>([])
  const running = ref(false)
  const dialog = shallowRef<Dialog | null>(null)
  const busy = computed(() => running.value || (o.busyElsewhere?.() ?? false))

  const pageKeys = computed(() => o.pageRows().filter(o.selectable).map(o.key))
  const allKeys = computed(() => o.rows().filter(o.selectable).map(o.key))
  const selectedRows = computed(() => o.rows().filter((r) => selection.value.includes(o.key(r))))

  function toggle(row: Row, on: boolean): void {
    if (busy.value || !o.selectable(row)) return
    const key = o.key(row)
    selection.value = on ? [...new Set([...selection.value, key])] : selection.value.filter((k) => k !== key)
  }
  // The header's choice of this page, every row or none.
  function select(keys: string[]): void {
    if (!busy.value) selection.value = keys
  }
  // Keeps only the selected keys that pass.
  function keepSelected(keep: (key: string) => boolean): void {
    selection.value = selection.value.filter(keep)
  }

  function open(next: Dialog): boolean {
    if (dialog.value !== null || busy.value) return false
    dialog.value = next
    return true
  }
  function close(): void {
    if (!busy.value) dialog.value = null
  }

  // Runs one write over the list; the dialog closes after it, whatever came.
  async function run<T>(work: () => Promise<T>, after?: () => unknown): Promise<T | undefined> {
    if (running.value) return undefined
    running.value = true
    try {
      return await work()
    } finally {
      dialog.value = null
      running.value = false
      void after?.()
    }
  }

  // A release dialog's outcome: the signed rows leave the selection, and the
  // list is read again when any was signed.
  function released(outcome: { signed: readonly string[] }, reload: () => unknown): void {
    keepSelected((k) => !outcome.signed.includes(k))
    dialog.value = null
    if (outcome.signed.length > 0) void reload()
  }

  // Background reloads of the list while nobody works it; a failed one says
  // so once.
  function reloadWhenIdle(
    page: { reload: (o: LoadOptions) => Promise<boolean>; refreshError: Ref<unknown> },
    topics: string[],
    idle: () => boolean = () => true,
  ): void {
    reloadOnDataChange(
      ({ signal }) => page.reload({ background: true, signal }),
      () => !busy.value && selection.value.length === 0 && dialog.value === null && idle(),
      topics,
    )
    watch(page.refreshError, (f) => f && notify({ kind: 'error', key: 'common.refreshFailed' }))
  }

  return { selection, running, busy, dialog, pageKeys, allKeys, selectedRows, toggle, select, keepSelected, open, close, run, released, reloadWhenIdle }
}

export type InboxList<Row, Dialog = never> = ReturnType<typeof useInboxList<Row, Dialog>>
