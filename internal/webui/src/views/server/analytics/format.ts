// How the analytics panels write their figures.

import { computed } from 'vue'
import { useI18n } from 'vue-i18n'
import { normaliseLanguage } from '../../../i18n/languages'
import { formatDecimal, formatEuro, formatInteger, MISSING } from '../../../lib/formatters'

export function useFigures() {
  const { t, locale } = useI18n()
  const language = computed(() => normaliseLanguage(locale.value))
  const euro = (v: number | null | undefined) => (v === null || v === undefined ? MISSING : formatEuro(language.value, v))
  const grams = (v: number | null | undefined) =>
    v === null || v === undefined ? MISSING : `${formatDecimal(language.value, v, 1)} g`
  const whole = (v: number | null | undefined) => (v === null || v === undefined ? MISSING : formatInteger(language.value, v))
  const percent = (v: number | null | undefined) =>
    v === null || v === undefined ? MISSING : `${formatDecimal(language.value, v, 1)} %`
  return { t, language, euro, grams, whole, percent }
}
