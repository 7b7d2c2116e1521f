import { readFileSync } from 'node:fs'
import { describe, expect, it } from 'vitest'
import { createCatalogue, translatorOf } from './catalogue'
import { addressWithLanguage, chooseLanguage, languageFromQuery, normaliseLanguage } from './languages'
import de from './messages/de'
import en from './messages/en'
import type { TextTree } from './messages/build'

function keysOf(tree: TextTree, prefix = ''): string[] {
  return Object.entries(tree).flatMap(([k, v]) =>
    typeof v === 'string' ? [prefix + k] : keysOf(v, `${prefix}${k}.`),
  )
}

describe('languages', () => {
  it('reads the language of an address', () => {
    const cases: Array<[string, string | undefined]> = [
      ['?lang=EN', 'en'],
      ['lang= de ', 'de'],
      ['?lang=fr', undefined],
      ['?lang=', undefined],
      ['?view=locks', undefined],
      ['?lang=%E0%A4%A', undefined],
    ]
    for (const [search, language] of cases) expect(languageFromQuery(search), search).toBe(language)
    expect(normaliseLanguage(42)).toBe('de')
    expect(normaliseLanguage(' EN ')).toBe('en')
    expect(chooseLanguage(undefined, 'fr')).toBe('de')
    expect(chooseLanguage('en', 'de')).toBe('en')
  })

  it('keeps the language in the address, German carrying none', () => {
    expect(addressWithLanguage('/orders?view=locks', 'en')).toBe('/orders?view=locks&lang=en')
    expect(addressWithLanguage('/orders?view=locks&lang=en', 'de')).toBe('/orders?view=locks')
    expect(addressWithLanguage('/?lang=en#top', 'de')).toBe('/#top')
    expect(addressWithLanguage('/help#a', 'en')).toBe('/help?lang=en#a')
  })
})

describe('catalogue', () => {
  it('chooses plural forms and fills count and n', () => {
    const t = translatorOf(createCatalogue('de'))
    expect(t('idle.countdown', 1)).toBe('Noch 1 Sekunde')
    expect(t('idle.countdown', 5)).toBe('Noch 5 Sekunden')
    expect(t('testMode.count', 0)).toBe('Kein Dokument erfasst')
    expect(t('testMode.count', 1)).toBe('1 Dokument erfasst')
    expect(t('testMode.count', 7)).toBe('7 Dokumente erfasst')
    expect(t('table.range', { from: 21, to: 25, total: 25 })).toBe('21–25 von 25')
  })

  it('falls back to German and then to the key', () => {
    const catalogue = createCatalogue('en')
    catalogue.global.mergeLocaleMessage('de', { only: { german: 'Nur deutsch' } })
    const t = translatorOf(catalogue)
    expect(t('nav.start')).toBe('Dashboard')
    expect(t('errors.unknown', { code: 'x.y' })).toBe('Unexpected error (x.y).')
    expect(t('only.german')).toBe('Nur deutsch')
    expect(t('no.such.key')).toBe('no.such.key')
  })

  it('has the same keys in both languages', () => {
    expect(keysOf(en)).toEqual(keysOf(de))
  })

  it('words every fault code of the server in both languages', () => {
    const file = process.env.KV_FAULT_CODES
    const codes = file ? (JSON.parse(readFileSync(file, 'utf8')) as string[]) : []
    if (!file) console.warn('KV_FAULT_CODES is not set: only the client codes are checked')
    const deKeys = new Set(keysOf(de))
    const enKeys = new Set(keysOf(en))
    const missing = [...codes, 'internal.unversioned_path', 'internal.surface', 'network.unreachable']
      .map((code) => `errors.${code}`)
      .filter((key) => !deKeys.has(key) || !enKeys.has(key))
    expect(missing).toEqual([])
  })
})
