// The one text service of the application: both catalogues, German the
// default and the fallback, a missing key answered by the key itself.

import { computed } from 'vue'
import { createI18n, useI18n } from 'vue-i18n'
import de from './messages/de'
import en from './messages/en'
import {
  DEFAULT_LANGUAGE,
  LANGUAGES,
  applyLanguageToAddress,
  normaliseLanguage,
  type Language,
} from './languages'

export type Messages = typeof de
export type Values = Record<string, unknown>
// The text lookup handed to code outside components (faults, toasts).
export type Translate = (key: string, values?: Values | number) => string

export function createCatalogue(language: Language) {
  return createI18n({
    legacy: false,
    globalInjection: true,
    locale: language,
    fallbackLocale: DEFAULT_LANGUAGE,
    missingWarn: false,
    fallbackWarn: false,
    warnHtmlMessage: false,
    // Copies: a catalogue may have texts merged in without touching the shared trees.
    messages: { de: structuredClone(de), en: structuredClone(en) },
  })
}

export type Catalogue = ReturnType<typeof createCatalogue>

// A plain lookup over a catalogue: values fill braces, a number chooses the
// plural form (and fills {count} and {n}).
export function translatorOf(catalogue: Catalogue): Translate {
  const t = catalogue.global.t as (key: string, ...args: unknown[]) => string
  return (key, values) => {
    if (typeof values === 'number') return t(key, values, { named: { count: values, n: values } })
    return values ? t(key, values) : t(key)
  }
}

export function setCatalogueLanguage(catalogue: Catalogue, language: Language): void {
  ;(catalogue.global.locale as unknown as { value: string }).value = language
}

export function catalogueLanguage(catalogue: Catalogue): Language {
  return normaliseLanguage((catalogue.global.locale as unknown as { value: string }).value)
}

// Hooks that the language switch calls besides the catalogue (the session
// store's locale and the router's replace), set by the frame at boot.
export interface LanguageSwitchHooks {
  onSwitch?: (language: Language) => void
}
const switchHooks: LanguageSwitchHooks = {}
export function setLanguageSwitchHooks(hooks: LanguageSwitchHooks): void {
  Object.assign(switchHooks, hooks)
}

export function useLanguageSwitch() {
  const { locale } = useI18n({ useScope: 'global' })
  const current = computed(() => normaliseLanguage(locale.value))
  function switchLanguage(language: Language) {
    const next = normaliseLanguage(language)
    locale.value = next
    applyLanguageToAddress(next)
    switchHooks.onSwitch?.(next)
  }
  return { current, languages: LANGUAGES, switchLanguage }
}
