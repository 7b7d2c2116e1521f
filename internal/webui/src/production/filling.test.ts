import { describe, expect, it } from 'vitest'
import { batchKey, expiryText, gramsOf, isPznScan, optionsOf, refusalKey, totalOf, verdictOf, weightOf } from './filling'

describe('filling arithmetic', () => {
  it('reads grams with a comma or a point', () => {
    const cases: Array<[string, number | null]> = [
      [' 1,5 ', 1.5],
      ['1.5', 1.5],
      ['2', 2],
      ['5,01', 5.01],
      ['0,001', 0.001],
      ['', null],
      ['-1', null],
      ['abc', null],
      ['1,2,3', null],
      [',', null],
    ]
    for (const [text, grams] of cases) expect(gramsOf(text), text).toBe(grams)
  })

  it('names what is wrong with a typed weight and never guesses a grouping', () => {
    const cases: Array<[string, ',' | '.', string | number]> = [
      ['', ',', 'missing'],
      ['  ', ',', 'missing'],
      ['-1', ',', 'negative'],
      ['- 0,5', ',', 'negative'],
      ['abc', ',', 'malformed'],
      ['12,5,3', ',', 'malformed'],
      ['1e9', ',', 'malformed'],
      ['5.000,5', ',', 'malformed'],
      ['-', ',', 'malformed'],
      // In German a point before three digits may group thousands.
      ['5.000', ',', 'ambiguous'],
      ['1.236', ',', 'ambiguous'],
      ['5,000', ',', 5],
      ['5.01', ',', 5.01],
      ['.5', ',', 0.5],
      // In English the comma is the one that may group.
      ['5,000', '.', 'ambiguous'],
      ['1.236', '.', 1.236],
      ['5,0001', ',', 'precision'],
      ['10000', ',', 10000],
      ['10000,001', ',', 'tooHeavy'],
    ]
    for (const [text, mark, want] of cases) {
      const got = weightOf(text, mark)
      expect(got.grams ?? got.problem, `${text} (${mark})`).toBe(want)
    }
  })

  it('judges the tolerance in whole milligrams', () => {
    const item = { name: 'Blüte', targetGrams: 1.234, toleranceGrams: 0.002 }
    expect(verdictOf(1.236, item)).toBe('within')
    expect(verdictOf(1.237, item)).toBe('deviating')
    expect(verdictOf(1.232, { ...item, toleranceGrams: undefined }, 0.002)).toBe('within')
    expect(verdictOf(1.236, { ...item, toleranceGrams: 0 })).toBeNull()
    expect(verdictOf(null, item)).toBeNull()
    expect(verdictOf(1, { name: 'x', toleranceGrams: 1 })).toBeNull()
  })

  it('sums the present values in milligrams', () => {
    expect(totalOf([0.1, null, 0.2])).toBe(0.3)
    expect(totalOf([null])).toBeNull()
  })

  it('shares one batch query per product and recognises a scanned PZN', () => {
    expect(batchKey({ name: 'Blüte A', pzn: '0123' })).toBe(batchKey({ name: 'Blüte A', pzn: '0123' }))
    expect(batchKey({ name: ' ', pzn: '' })).toBe(batchKey({ name: '', pzn: '' }))
    expect(batchKey({ name: 'Blüte A', pzn: '0123' })).not.toBe(batchKey({ name: 'Blüte B', pzn: '0123' }))
    expect(isPznScan(']C1-01234567', '01234567')).toBe(true)
    expect(isPznScan('L-77', '01234567')).toBe(false)
  })

  it('prepares the options, the expiry and the refusal messages', () => {
    expect(optionsOf([' Dose ', '', 'Dose', 'Beutel', 3], 'Glas')).toEqual(['Glas', 'Dose', 'Beutel'])
    const day = (d: string) => `Tag ${d}`
    expect(expiryText({ expiry: '2027-03' }, day)).toBe('2027-03')
    expect(expiryText({ expiry: '3/2027' }, day)).toBe('3/2027')
    expect(expiryText({ expiry: 'bald', expiresAt: '2027-01-31' }, day)).toBe('Tag 2027-01-31')
    expect(expiryText({}, day)).toBeNull()
    expect(refusalKey({ code: 'resource.precondition_failed', params: { reason: 'filling_payment_required' } })).toBe(
      'stations.filling.refusal.paymentRequired',
    )
    expect(refusalKey({ code: 'resource.precondition_failed', params: { reason: 'other' } })).toBeNull()
  })
})
