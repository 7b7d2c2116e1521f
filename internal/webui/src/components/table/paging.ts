// Page sizes, the default page size, and paging arithmetic.

import { ref } from 'vue'

export const PAGE_SIZES = [10, 20, 50, 100] as const
export type PageSize = (typeof PAGE_SIZES)[number]

export interface ListPage {
  page: number
  size: number
  total: number
}

export function isPageSize(value: unknown): value is PageSize {
  return (PAGE_SIZES as readonly unknown[]).includes(value)
}

// The page-wide default, set from the settings member tables.defaultPageSize.
export const defaultPageSize = ref<PageSize>(10)
export function setDefaultPageSize(value: unknown): void {
  defaultPageSize.value = isPageSize(value) ? value : 10
}

export function pageCount(total: number, size: number): number {
  return size > 0 ? Math.max(1, Math.ceil(total / size)) : 1
}

export function shownRange(p: ListPage): { from: number; to: number } {
  if (p.total <= 0 || p.page > pageCount(p.total, p.size)) return { from: 0, to: 0 }
  return { from: (p.page - 1) * p.size + 1, to: Math.min(p.page * p.size, p.total) }
}

export function isLostPage(p: ListPage): boolean {
  return p.total > 0 && p.page > pageCount(p.total, p.size)
}

// The query of a server-paged list.
export function listQuery(
  path: string,
  o: { page: number; size: number; query?: string; onlineOnly?: boolean; sort?: { key: string; direction?: 'asc' | 'desc' } },
): string {
  const params = new URLSearchParams({ page: String(o.page), size: String(o.size) })
  const text = (o.query ?? '').trim()
  if (text !== '') params.set('query', text)
  if (o.onlineOnly) params.set('onlineOnly', '1')
  if (o.sort?.key) {
    params.set('sort', o.sort.key)
    params.set('order', o.sort.direction ?? 'asc')
  }
  return `${path}?${params.toString()}`
}
