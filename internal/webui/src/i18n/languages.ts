// The two interface languages, how one is read from an address, and how the
// choice travels in the address (query parameter `lang`; German carries none).

export const LANGUAGES = ['de', 'en'] as const
export type Language = (typeof LANGUAGES)[number]
export const DEFAULT_LANGUAGE: Language = 'de'

export function supportedLanguage(value: unknown): value is Language {
  return typeof value === 'string' && (LANGUAGES as readonly string[]).includes(value)
}

export function normaliseLanguage(value: unknown): Language {
  if (typeof value !== 'string') return DEFAULT_LANGUAGE
  const v = value.trim().toLowerCase()
  return supportedLanguage(v) ? v : DEFAULT_LANGUAGE
}

export function languageFromQuery(search: string): Language | undefined {
  try {
    const raw = new URLSearchParams(search.startsWith('?') ? search.slice(1) : search).get('lang')
    if (raw === null) return undefined
    const v = raw.trim().toLowerCase()
    return supportedLanguage(v) ? v : undefined
  } catch {
    return undefined
  }
}

export function chooseLanguage(explicit: Language | undefined, fallback: unknown): Language {
  return explicit ?? normaliseLanguage(fallback)
}

// The address (path, query, fragment) with `lang` removed for German and set
// to the language otherwise; other parameters keep their order.
export function addressWithLanguage(address: string, language: Language): string {
  const hashAt = address.indexOf('#')
  const hash = hashAt >= 0 ? address.slice(hashAt) : ''
  const rest = hashAt >= 0 ? address.slice(0, hashAt) : address
  const queryAt = rest.indexOf('?')
  const path = queryAt >= 0 ? rest.slice(0, queryAt) : rest
  const params = new URLSearchParams(queryAt >= 0 ? rest.slice(queryAt + 1) : '')
  if (language === DEFAULT_LANGUAGE) params.delete('lang')
  else params.set('lang', language)
  const query = params.toString()
  return path + (query ? `?${query}` : '') + hash
}

export function applyLanguageToAddress(language: Language, win: Window = window): void {
  const current = win.location.pathname + win.location.search + win.location.hash
  const next = addressWithLanguage(current, language)
  if (next !== current) win.history.replaceState(win.history.state, '', next)
  win.document.documentElement.lang = language
}

export function localeTagOf(language: Language): string {
  return language === 'en' ? 'en-GB' : 'de-DE'
}
