import { afterEach, beforeEach, describe, expect, it } from 'vitest'
import { createCatalogue, setCatalogueLanguage, translatorOf } from '../i18n/catalogue'
import { describeFault, faultText, fieldFaultText, fieldFaultsOf, fieldLabel } from './faultText'
import { setNoticeTranslator, setToastSink, showFault } from './notices'
import { clearOrderLockNotice, orderLockNotice, registerLockDialog } from './orderLocks'

const catalogue = createCatalogue('de')
const t = translatorOf(catalogue)
let toasts: Array<[string, string, string | undefined]> = []

beforeEach(() => {
  setCatalogueLanguage(catalogue, 'de')
  setNoticeTranslator(t)
  toasts = []
  setToastSink((kind, message, description) => toasts.push([kind, message, description]))
  clearOrderLockNotice()
})
afterEach(() => setToastSink(null))

describe('faultText', () => {
  it('words codes, unknown codes and support numbers', () => {
    expect(faultText(t, { code: 'order.source_mismatch' })).toBe('Die Bestellung stammt aus einer anderen Quelle.')
    expect(faultText(t, { code: 'order.never_heard_of' })).toBe('Unerwarteter Fehler (order.never_heard_of).')
    expect(faultText(t, { code: 'http.502' })).toBe('Unerwarteter Fehler (http.502).')
    expect(faultText(t, { code: 'internal.error', number: 'KV-9003' })).toBe(
      'Ein interner Fehler ist aufgetreten. (KV-9003)',
    )
    expect(faultText(t, { code: 'internal.error', number: 'KV-1003' })).toBe('Ein interner Fehler ist aufgetreten.')
    setCatalogueLanguage(catalogue, 'en')
    expect(faultText(t, { code: 'internal.timeout' })).toBe('The request took too long. Please try again.')
    expect(faultText(t, { code: 'auth.rate_limited', params: { retryAfterSeconds: 30 } })).toBe(
      'Too many attempts. Please wait 30 seconds.',
    )
  })

  it('words a throttled wait in minutes, and in seconds only under a minute', () => {
    const wait = (retryAfterSeconds?: number) =>
      faultText(t, { code: 'auth.rate_limited', params: retryAfterSeconds === undefined ? {} : { retryAfterSeconds } })
    expect(wait(900)).toBe('Zu viele Versuche. Bitte warten Sie 15 Minuten.')
    expect(wait(61)).toBe('Zu viele Versuche. Bitte warten Sie 2 Minuten.')
    expect(wait(60)).toBe('Zu viele Versuche. Bitte warten Sie 1 Minute.')
    expect(wait(59)).toBe('Zu viele Versuche. Bitte warten Sie 59 Sekunden.')
    expect(wait(1)).toBe('Zu viele Versuche. Bitte warten Sie 1 Sekunde.')
    expect(wait()).toBe('Zu viele Versuche. Bitte warten Sie einen Moment.')
  })

  it('words field faults by their code and limits', () => {
    const cases = [
      { f: { field: 'label', code: 'validation.too_long', params: { maxLength: 40 } }, text: 'Stationsname darf höchstens 40 Zeichen lang sein.' },
      { f: { field: 'label', code: 'validation.too_long' }, text: 'Stationsname ist zu lang.' },
      { f: { field: 'pin', code: 'validation.too_short', params: { min: 4 } }, text: 'PIN muss mindestens 4 Zeichen lang sein.' },
      { f: { field: 'size', code: 'validation.out_of_range', params: { min: 1, max: 100 } }, text: 'Zeilen pro Seite muss zwischen 1 und 100 liegen.' },
      { f: { field: 'size', code: 'validation.out_of_range', params: { min: 1 } }, text: 'Zeilen pro Seite liegt außerhalb des erlaubten Bereichs.' },
      { f: { field: 'pzn', code: 'validation.malformed', params: { pattern: '8 Ziffern' } }, text: 'PZN hat nicht das erwartete Format (8 Ziffern).' },
      { f: { field: 'mystery', code: 'validation.required' }, text: 'mystery ist erforderlich.' },
    ]
    for (const c of cases) expect(fieldFaultText(t, c.f), c.f.code).toBe(c.text)
  })

  it('never leaves a hole where a validation fault lacks its field or limits', () => {
    const cases: Array<[Record<string, unknown> | undefined, string, string]> = [
      [undefined, 'validation.out_of_range', 'Eine Eingabe liegt außerhalb des erlaubten Bereichs.'],
      [{ field: 'orderNumber' }, 'validation.out_of_range', 'Bestellnummer liegt außerhalb des erlaubten Bereichs.'],
      [{ field: 'orderNumber', limit: 200 }, 'validation.too_long', 'Bestellnummer darf höchstens 200 Zeichen lang sein.'],
      [undefined, 'validation.too_long', 'Eine Eingabe ist zu lang.'],
      [undefined, 'validation.required', 'Eine Eingabe ist erforderlich.'],
    ]
    for (const [params, code, text] of cases) {
      expect(faultText(t, { code, params }), code).toBe(text)
      expect(describeFault(t, { code, params }), code).toBe(text)
    }
    showFault({ code: 'validation.out_of_range' })
    expect(toasts).toEqual([['error', 'Eine Eingabe liegt außerhalb des erlaubten Bereichs.', undefined]])
  })

  it('names the parameter of a request fault and reads field lists', () => {
    expect(describeFault(t, { code: 'request.invalid_parameter', params: { parameter: 'order' } })).toBe(
      'Der Wert für „Sortierrichtung“ ist ungültig.',
    )
    expect(describeFault(t, { code: 'validation.required', params: { field: 'orderNumber' } })).toBe(
      'Bestellnummer ist erforderlich.',
    )
    expect(fieldLabel(t, 'minAgeDays')).toBe('Mindestalter (Tage)')
    const fields = [{ field: 'a', code: 'validation.required' }]
    expect(fieldFaultsOf({ code: 'validation.failed', params: { fields } })).toBe(fields)
    expect(fieldFaultsOf({ code: 'validation.failed' })).toEqual([])
    expect(fieldFaultsOf(undefined)).toEqual([])
  })
})

describe('showFault', () => {
  it('shows one toast, field faults together, or the lock dialog', () => {
    showFault({ code: 'internal.unavailable' })
    expect(toasts).toEqual([['error', 'Der Dienst ist gerade nicht verfügbar. Bitte versuchen Sie es erneut.', undefined]])
    toasts = []
    showFault({
      code: 'validation.failed',
      params: { fields: [{ field: 'pin', code: 'validation.required' }, { field: 'label', code: 'validation.required' }] },
    })
    expect(toasts).toEqual([['error', '2 Eingaben sind fehlerhaft', 'PIN ist erforderlich. · Stationsname ist erforderlich.']])
    toasts = []
    const held = { code: 'station.order_held', params: { orderNumber: 'A1', stationLabel: 'Abfüllung' } }
    showFault(held)
    expect(toasts).toHaveLength(1) // no dialog mounted: a toast
    const unregister = registerLockDialog()
    showFault(held)
    expect(toasts).toHaveLength(1)
    expect(orderLockNotice.state).toBe('held')
    expect(orderLockNotice.holder?.stationLabel).toBe('Abfüllung')
    unregister()
  })
})
