import { describe, expect, it } from 'vitest'
import { ALL_FIELDS, blankCount, contentOf, formOf, prefilled } from './documentSets'

describe('document set content', () => {
  it('counts 44 empty fields in an empty set, blanks and blank lines included', () => {
    expect(ALL_FIELDS).toHaveLength(44)
    expect(blankCount(formOf(undefined))).toBe(44)
    expect(blankCount({ ...formOf(undefined), 'inspection.procedure': ' \n ', 'inspection.method': '  ' })).toBe(44)
    expect(blankCount({ ...formOf(undefined), 'inspection.method': 'HPLC' })).toBe(43)
  })

  it('sends list fields as their non-blank lines and leaves empty fields out', () => {
    const form = { ...formOf(undefined), 'manufacture.inProcessControls': ' Sicht \n\n Gewicht ', 'inspection.limits': ' ± 5 % ' }
    expect(contentOf(form)).toEqual({ manufacture: { inProcessControls: ['Sicht', 'Gewicht'] }, inspection: { limits: '± 5 %' } })
    expect(formOf({ inspection: { procedure: ['a', 'b'] } })['inspection.procedure']).toBe('a\nb')
  })

  it('fills the scale and the route words of an open set into empty fields only', () => {
    const form = prefilled({ ...formOf(undefined), 'manufacture.modeOfApplication': 'als Tee' }, { scale: 'W-1', applicationRoute: 'peroral' })
    expect(form['manufacture.scale']).toBe('W-1')
    expect(form['plausibility.applicationRoute']).toBe('peroral')
    expect(form['manufacture.modeOfApplication']).toBe('als Tee')
  })
})
