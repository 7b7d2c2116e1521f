import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { mount } from '@vue/test-utils'
import { defineComponent, h, nextTick } from 'vue'
import type { FieldFault as Fault } from '../api/faultText'
import FieldFault from '../components/form/FieldFault.vue'
import { createCatalogue, setCatalogueLanguage, translatorOf } from '../i18n/catalogue'
import { fieldFaultId, fieldFaultReport } from './fieldFaults'
import { focusById } from './focus'
import { formatDay } from './formatters'
import { keyNames } from './keys'
import { useNumberFormats } from './numberFormats'
import { useSearchDebounce } from './searchDebounce'

beforeEach(() => vi.useFakeTimers())
afterEach(() => vi.useRealTimers())

describe('field faults', () => {
  it('names each fault paragraph after its field', () => {
    expect(fieldFaultId('pharmacy.logoUrl')).toBe('field-fault-pharmacy-logoUrl')
    expect(fieldFaultId('partner.interim.host')).toBe('field-fault-partner-interim-host')
  })

  it('reports the first fault of a field from the current source and nothing for a clean field', async () => {
    const t = translatorOf(createCatalogue('de'))
    let faults: Fault[] = [
      { field: 'label', code: 'validation.too_long', params: { maxLength: 40 } },
      { field: 'label', code: 'validation.required' },
    ]
    const report = fieldFaultReport(() => faults, t)
    expect(report.messageFor('label')).toBe(t('errors.validation.too_long_limited', { limit: 40, field: t('settings.stationName') }))
    expect([report.describedBy('label'), report.invalid('label')]).toEqual(['field-fault-label', true])
    expect([report.messageFor('room'), report.describedBy('room'), report.invalid('room')]).toEqual(['', undefined, undefined])

    const wrapper = mount(FieldFault, { props: { report, field: 'label' }, global: { plugins: [createCatalogue('de')] } })
    expect(wrapper.find('p').attributes()).toMatchObject({ id: 'field-fault-label', 'data-field-fault': 'label' })
    faults = []
    await wrapper.setProps({ field: 'label', report: fieldFaultReport(() => faults, t) })
    expect(wrapper.find('p').exists()).toBe(false)
  })
})

describe('number formats', () => {
  it('shows grams with three decimals in the active language', async () => {
    const catalogue = createCatalogue('de')
    let formats!: ReturnType<typeof useNumberFormats>
    mount(
      defineComponent({
        setup() {
          formats = useNumberFormats()
          return () => h('div')
        },
      }),
      { global: { plugins: [catalogue] } },
    )
    expect([formats.grams(1.5), formats.grams(1234.5), formats.grams(null), formats.grams(undefined)]).toEqual([
      '1,500', '1.234,500', '—', '—',
    ])
    expect(formats.percent(12.3456)).toBe('12,35')
    // What a field is given reads back the same, in every language.
    expect([formats.typedGrams(15.07), formats.typedGrams(1234.5)]).toEqual(['15,07', '1234,5'])
    setCatalogueLanguage(catalogue, 'en')
    await nextTick()
    expect([formats.grams(1.5), formats.percent(12.3456), formats.count(1234)]).toEqual(['1.500', '12.35', '1,234'])
    expect(formats.typedGrams(1234.5)).toBe('1234.5')
  })
})

describe('days', () => {
  it('shows the day of a calendar day and of an instant as the server writes it', () => {
    const cases: Array<[string | undefined, string]> = [
      ['2026-12-19', '19.12.2026'],
      ['2026-12-19T11:53:23.228627299Z', '19.12.2026'],
      ['2026-12-19T11:53:23Z', '19.12.2026'],
      ['2026-12-19T11:53+01:00', '19.12.2026'],
      ['19.12.2026', '—'],
      ['2026-12-19T11:53:23', '—'],
      ['', '—'],
      [undefined, '—'],
    ]
    expect(cases.map(([day]) => formatDay('de', day))).toEqual(cases.map(([, shown]) => shown))
  })
})

describe('search debounce', () => {
  function debounced() {
    const callback = vi.fn()
    let search!: ReturnType<typeof useSearchDebounce>
    const wrapper = mount(
      defineComponent({
        setup() {
          search = useSearchDebounce(callback)
          return () => h('div')
        },
      }),
    )
    return { callback, search, wrapper }
  }

  it('calls once with all the letters typed within half a second', async () => {
    const { callback, search } = debounced()
    for (const term of ['a', 'ab', 'abc']) {
      search.term.value = term
      await nextTick()
      await vi.advanceTimersByTimeAsync(200)
    }
    expect(callback).not.toHaveBeenCalled()
    await vi.advanceTimersByTimeAsync(300)
    expect(callback.mock.calls).toEqual([['abc']])
  })

  it('searches at once on submit and on clear, and drops a pending call when the view goes away', async () => {
    const { callback, search, wrapper } = debounced()
    search.term.value = 'ab'
    await nextTick()
    search.now()
    search.clear()
    await nextTick()
    await vi.advanceTimersByTimeAsync(1000)
    expect(callback.mock.calls).toEqual([['ab'], ['']])
    search.term.value = 'x'
    await nextTick()
    wrapper.unmount()
    await vi.advanceTimersByTimeAsync(1000)
    expect(callback).toHaveBeenCalledTimes(2)
  })
})

describe('keys and focus', () => {
  it('names the keys and focuses an element once it has rendered', async () => {
    const keys = keyNames()
    expect([keys.CTRL, keys.CONTROL, keys.SPACE, keys.SPACE_CODE, keys.F12, keys.ASTERISK]).toEqual([
      'Control', 'Control', ' ', 'Space', 'F12', '*',
    ])
    document.body.innerHTML = '<input id="later">'
    await focusById('later')
    expect(document.activeElement?.id).toBe('later')
    await focusById('missing')
    document.body.innerHTML = ''
  })
})
