// The fault-number table of the help page and its search.

import type { HelpCode } from '../../api/help'

export type { HelpCode } from '../../api/help'
export const FAULT_CLASSES = [1, 2, 3, 4, 5, 6, 7, 9] as const

// The number without its "KV-" prefix, for sorting.
export function numberValue(entry: HelpCode): number {
  return Number(entry.number.replace(/^KV-/i, ''))
}

// Lower-cased, trimmed, and a leading "kv" with any spaces or hyphens after
// it removed: "KV-1001", "kv 1001" and "1001" all search for 1001.
function searchTerm(input: string): string {
  return input.trim().toLowerCase().replace(/^kv[\s-]*/, '')
}

export function matchesSearch(entry: HelpCode, input: string): boolean {
  const term = searchTerm(input)
  if (term === '') return true
  if (/^\d{4}$/.test(term)) return entry.number === `KV-${term}`
  return entry.code.toLowerCase().includes(term) || entry.number.toLowerCase().includes(term)
}
