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

export function formatDay(language: Language, day: string | null | undefined): string {
  const m = DAY.exec(day ?? '')
  if (!m) return MISSING
  const date = new Date(Number(m[1]), Number(m[2]) - 1, Number(m[3]))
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

export function localDayKey(date: Date): string {
  const pad = (n: number) => String(n).padStart(2, '0')
  return `${date.getFullYear()}-${pad(date.getMonth() + 1)}-${pad(date.getDate())}`
}
