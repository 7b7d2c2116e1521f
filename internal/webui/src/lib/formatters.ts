// Number and date formatting in the interface language.

import { localeTagOf, type Language } from '../i18n/languages'

export const MISSING = '—'

export function formatNumber(language: Language, value: number, options?: Intl.NumberFormatOptions): string {
  return new Intl.NumberFormat(localeTagOf(language), options).format(value)
}
export const formatInteger = (language: Language, value: number) =>
  formatNumber(language, value, { maximumFractionDigits: 0 })
export const formatDecimal = (language: Language, value: number, digits = 3) =>
  formatNumber(language, value, { maximumFractionDigits: Math.min(3, Math.max(0, digits)) })
export const formatEuro = (language: Language, value: number) =>
  formatNumber(language, value, { style: 'currency', currency: 'EUR' })

const DAY = /^(\d{4})-(\d{2})-(\d{2})$/
// An instant as the server writes it: seconds optional, any fraction (read
// to the millisecond), a zone of Z or an offset.
const INSTANT = /^(\d{4}-\d{2}-\d{2}T\d{2}:\d{2}(?::\d{2})?)(\.\d+)?(Z|[+-]\d{2}:\d{2})$/i

// A calendar day ("2026-12-19") as written, or the local day of an instant
// ("2026-12-19T17:53:23.228627299Z"); anything else shows as missing.
export function formatDay(language: Language, day: string | null | undefined): string {
  const text = (day ?? '').trim()
  const m = DAY.exec(text)
  let date: Date
  if (m) date = new Date(Number(m[1]), Number(m[2]) - 1, Number(m[3]))
  else {
    const i = INSTANT.exec(text)
    if (!i) return MISSING
    date = new Date(`${i[1]}${(i[2] ?? '').slice(0, 4)}${i[3].toUpperCase()}`)
  }
  if (Number.isNaN(date.getTime())) return MISSING
  return new Intl.DateTimeFormat(localeTagOf(language), {
    day: '2-digit', month: '2-digit', year: 'numeric',
  }).format(date)
}

export function formatDateTime(language: Language, stamp: string | number | Date | null | undefined): string {
  if (stamp === null || stamp === undefined || stamp === '') return MISSING
  const date = stamp instanceof Date ? stamp : new Date(stamp)
  if (Number.isNaN(date.getTime())) return MISSING
  return new Intl.DateTimeFormat(localeTagOf(language), {
    day: '2-digit', month: '2-digit', year: 'numeric', hour: '2-digit', minute: '2-digit',
  }).format(date)
}

// The time of an instant on its day, with the day only when that is not
// today: "10:42:13", or "12.03.2026, 10:42" for an earlier day.
export function formatSince(language: Language, stamp: string | null | undefined, now: Date = new Date()): string {
  if (!stamp) return MISSING
  const date = new Date(stamp)
  if (Number.isNaN(date.getTime())) return MISSING
  if (localDayKey(date) !== localDayKey(now)) return formatDateTime(language, date)
  return new Intl.DateTimeFormat(localeTagOf(language), { hour: '2-digit', minute: '2-digit', second: '2-digit' }).format(date)
}

export function localDayKey(date: Date): string {
  const pad = (n: number) => String(n).padStart(2, '0')
  return `${date.getFullYear()}-${pad(date.getMonth() + 1)}-${pad(date.getDate())}`
}
