import { describe, expect, it } from 'vitest'
import { historyChanges, latestPerOrder, selectable, type ProtocolRevision } from './protocols'

describe('protocol rows', () => {
  it('keeps the highest revision of each order and offers only latest unreleased ones', () => {
    const rows = latestPerOrder([
      { orderNumber: 'A', revision: 1, isLatest: false },
      { orderNumber: 'B', revision: 1, isLatest: true, released: true },
      { orderNumber: 'A', revision: 3, isLatest: true },
      { orderNumber: 'A', revision: 2, isLatest: false },
      { orderNumber: 'C', revision: 2, isLatest: false },
    ])
    expect(rows.map((r) => `${r.orderNumber}${r.revision}`)).toEqual(['A3', 'B1', 'C2'])
    expect(rows.filter(selectable).map((r) => r.orderNumber)).toEqual(['A'])
  })
})

describe('protocol history', () => {
  const base: ProtocolRevision = {
    revision: 1,
    operator: 'Anna',
    source: 'scale',
    measuredGrams: 10,
    customer: { firstName: 'Eva', lastName: 'Muster' },
    comparison: { status: 'within', targetGrams: 10 },
    items: [{ name: 'Blüte', targetGrams: 10, measuredGrams: 10, batchNumber: 'L1' }],
  }

  it('lists one line for a changed weight and nothing for an unchanged revision', () => {
    const changes = historyChanges([
      { ...base, revision: 3, measuredGrams: 10.5 },
      base,
      { ...base, revision: 2, measuredGrams: 10.5 },
    ])
    expect(changes.get(1)).toEqual({ kind: 'initial' })
    expect(changes.get(2)).toEqual({
      kind: 'changed',
      lines: [{ field: 'measuredGrams', item: undefined, before: { kind: 'grams', value: 10 }, after: { kind: 'grams', value: 10.5 } }],
    })
    expect(changes.get(3)).toEqual({ kind: 'unchanged' })
  })

  it('compares positions up to the longer list and the signature image by presence or change', () => {
    const signed = { ...base, revision: 2, items: [], release: { type: 'drawn', signatureImage: 'AAA' } }
    const resigned = { ...signed, revision: 3, release: { type: 'drawn', signatureImage: 'BBB' } }
    const changes = historyChanges([base, signed, resigned])
    const fields = (n: number) => {
      const c = changes.get(n)!
      return c.kind === 'changed' ? c.lines.map((l) => `${l.item ?? ''}${l.field}`) : c.kind
    }
    expect(fields(2)).toEqual(['1name', '1targetGrams', '1measuredGrams', '1batchNumber', 'type', 'signatureImage'])
    const image = (n: number) => {
      const c = changes.get(n)!
      return c.kind === 'changed' ? c.lines.find((l) => l.field === 'signatureImage') : undefined
    }
    expect(image(2)).toMatchObject({ before: { key: 'protocols.change.absent' }, after: { key: 'protocols.change.present' } })
    expect(image(3)).toMatchObject({ before: { key: 'protocols.change.present' }, after: { key: 'protocols.change.updated' } })
  })
})
