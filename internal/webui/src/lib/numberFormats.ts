// The number and date formats of the staff views in the active language.

import { useI18n } from 'vue-i18n'
import { normaliseLanguage } from '../i18n/languages'
import { formatDateTime, formatInteger, formatNumber, MISSING } from './formatters'

type Value = number | null | undefined

export function useNumberFormats() {
  const { locale } = useI18n({ useScope: 'global' })
  const language = () => normaliseLanguage(locale.value)
  const known = (value: Value): value is number => typeof value === 'number' && Number.isFinite(value)
  return {
    grams: (value: Value) =>
      known(value)
        ? formatNumber(language(), value, { minimumFractionDigits: 3, maximumFractionDigits: 3 })
        : MISSING,
    percent: (value: Value) =>
      known(value) ? formatNumber(language(), value, { maximumFractionDigits: 2 }) : MISSING,
    count: (value: Value) => (known(value) ? formatInteger(language(), value) : MISSING),
    // Grams put into a field for editing: the language's decimal mark, no
    // grouping, so the field reads back as the same amount.
    typedGrams: (value: number) => formatNumber(language(), value, { maximumFractionDigits: 3, useGrouping: false }),
    dateTime: (value: string | number | Date | null | undefined) => formatDateTime(language(), value),
  }
}
