// Which pages are loading or refreshing, for the application shell.

import { computed, inject, reactive, type InjectionKey } from 'vue'

export interface PageActivityEntry {
  id: string
  title: string
  state: 'loading' | 'refreshing'
}

export function createPageActivity() {
  const entries = reactive(new Map<string, PageActivityEntry>())
  return {
    list: computed(() => [...entries.values()]),
    set(entry: PageActivityEntry) {
      entries.set(entry.id, entry)
    },
    remove(id: string) {
      entries.delete(id)
    },
    clear() {
      entries.clear()
    },
  }
}
export type PageActivity = ReturnType<typeof createPageActivity>

export const PAGE_ACTIVITY_KEY = 'kalvento.page-activity' as unknown as InjectionKey<PageActivity>

export function usePageActivity(): PageActivity | null {
  return inject(PAGE_ACTIVITY_KEY, null)
}
