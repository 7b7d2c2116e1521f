import { afterEach, describe, expect, it } from 'vitest'
import { flushPromises } from '@vue/test-utils'
import { fieldFaultText } from '../../../api/faultText'
import { setToastSink } from '../../../api/notices'
import { createCatalogue, translatorOf } from '../../../i18n/catalogue'
import { runComposable } from '../../../testing/composable'
import { json, type Call } from '../../../testing/fakeFetch'
import { deepCopy } from '../../../lib/deepDiff'
import { emptyTemplates, intervalValid, numericChanges, settingsChanges, settingsFormOf, TEMPLATE_GROUPS } from './settingsForm'
import { useServerSettings } from './useServerSettings'

// The shared settings form against a fake console whose document another
// workstation may change in between.

function server(initial: Record<string, unknown>) {
  let doc = deepCopy(initial)
  let revision = 1
  const saves: Array<Record<string, unknown>> = []
  const queued: Array<(call: Call) => Response> = []
  const handler = (call: Call): Response => {
    const first = queued.shift()
    if (first) return first(call)
    if (call.init.method === 'PUT') {
      const body = call.body as { revision: string; settings: Record<string, unknown> }
      saves.push(body.settings)
      if (body.revision !== `r${revision}`) return json(409, { error: { code: 'resource.conflict' } })
      doc = merge(doc, body.settings)
      revision++
    }
    return json(200, { revision: `r${revision}`, settings: doc })
  }
  return {
    handler,
    saves,
    // Another workstation saves.
    change(patch: Record<string, unknown>) {
      doc = merge(doc, patch)
      revision++
    },
    // The next answers, whatever is asked.
    once(...answers: Array<(call: Call) => Response>) {
      queued.push(...answers)
    },
  }
}

function merge(a: Record<string, unknown>, b: Record<string, unknown>): Record<string, unknown> {
  const out = { ...a }
  for (const [k, v] of Object.entries(b)) {
    const was = out[k]
    out[k] = v && typeof v === 'object' && !Array.isArray(v) && was && typeof was === 'object' ? merge(was as Record<string, unknown>, v as Record<string, unknown>) : v
  }
  return out
}

const DOC = { cannabis: { haNumber: 'HA-1', weighTolerancePercent: 2 }, barcodeOnPrescription: false }

function editor(fake: ReturnType<typeof server>) {
  const run = runComposable(
    (api) => useServerSettings(api, { enabled: () => true, refreshing: () => false, refreshState: () => undefined }),
    { handler: fake.handler },
  )
  const e = run.result
  const edit = (change: (f: NonNullable<typeof e.draft.value>) => void) => {
    const next = deepCopy(e.draft.value!)
    change(next)
    e.replaceDraft(next)
  }
  return { e, edit, ...run }
}

afterEach(() => setToastSink(null))
const t = translatorOf(createCatalogue('de'))

describe('the settings form', () => {
  it('carries an edit over a change made elsewhere and sends only what the user changed', async () => {
    const fake = server(DOC)
    const { e, edit } = editor(fake)
    await flushPromises()
    edit((f) => (f.cannabis.haNumber = 'HA-2'))
    fake.change({ barcodeOnPrescription: true })
    await e.page.reload({ background: true })
    await flushPromises()
    expect([e.draft.value!.cannabis.haNumber, e.draft.value!.barcodeOnPrescription]).toEqual(['HA-2', true])
    expect(await e.submit()).toBe(true)
    expect(fake.saves).toEqual([{ cannabis: { haNumber: 'HA-2' } }])
    expect(e.dirty.value).toBe(false)
  })

  it('rebases after a stale revision and keeps the edit for the next save', async () => {
    const fake = server(DOC)
    const { e, edit } = editor(fake)
    await flushPromises()
    edit((f) => (f.cannabis.haNumber = 'HA-3'))
    fake.change({ watermark: { enabled: true } })
    expect(await e.submit()).toBe(false)
    await flushPromises()
    expect([e.uncertain.value, e.draft.value!.cannabis.haNumber, e.draft.value!.watermark.enabled]).toEqual([false, 'HA-3', true])
    expect(await e.submit()).toBe(true)
    expect(fake.saves.at(-1)).toEqual({ cannabis: { haNumber: 'HA-3' } })
  })

  it('stays uncertain while the reconciling read fails', async () => {
    const fake = server(DOC)
    const { e, edit } = editor(fake)
    await flushPromises()
    edit((f) => (f.cannabis.haNumber = 'HA-4'))
    fake.once(
      () => json(503, { error: { code: 'internal.unavailable' } }),
      () => json(500, {}),
    )
    await e.submit()
    await flushPromises()
    expect([e.uncertain.value, e.canSave.value]).toEqual([true, false])
    await e.reconcile()
    expect([e.uncertain.value, e.draft.value!.cannabis.haNumber]).toEqual([false, 'HA-4'])
  })

  it('reads the numeric fields as numbers and refuses one that is none', () => {
    const cases: Array<[string, unknown]> = [
      ['2.5', 2.5],
      ['2,5', 2.5],
      ['abc', 'invalid'],
      ['', 'invalid'],
      [' 7 ', 7],
    ]
    const stored = settingsFormOf(DOC)
    for (const [typed, want] of cases) {
      const draft = deepCopy(stored)
      draft.cannabis.weighTolerancePercent = typed
      const changes = settingsChanges(stored, draft)
      let got: unknown
      try {
        got = (numericChanges(changes).cannabis as { weighTolerancePercent: unknown }).weighTolerancePercent
      } catch (err) {
        const fault = (err as { error: { code: string; params: { fields: Array<{ field: string; code: string }> } } }).error
        expect([fault.code, fault.params.fields]).toEqual([
          'validation.failed',
          [{ field: 'cannabis.weighTolerancePercent', code: 'validation.number_expected' }],
        ])
        // Said at the field with what it takes, never as an unknown fault.
        expect(fieldFaultText(t, fault.params.fields[0])).toBe('Wägetoleranz in Prozent: bitte eine Zahl angeben, z. B. 2,5.')
        got = 'invalid'
      }
      expect(got, typed).toBe(want)
    }
  })

  it('takes refresh intervals of whole minutes from 5 to 60 only', () => {
    const cases: Array<[string, boolean]> = [['4', false], ['5', true], ['60', true], ['61', false], ['5.5', false], [' 10 ', true], ['', false]]
    for (const [text, ok] of cases) expect(intervalValid(text), text).toBe(ok)
    expect(settingsFormOf({ dataRefresh: { intervalMinutes: 61 } }).dataRefresh.intervalMinutes).toBe('10')
    expect(settingsFormOf({ tables: { defaultPageSize: 30 } }).tables.defaultPageSize).toBe(10)
  })

  it('resets every one of the 152 template fields to empty text', () => {
    expect(TEMPLATE_GROUPS.reduce((n, g) => n + g.fields.length, 0)).toBe(152)
    const stored = settingsFormOf({
      protokollVorlagen: { pruef: { risikoscore: 3, durchfuehrung: ['a', 'b'], laufzeit: 'x' } },
    })
    const draft = deepCopy(stored)
    draft.templates = emptyTemplates()
    const sent = settingsChanges(stored, draft).protokollVorlagen as Record<string, Record<string, unknown>>
    expect(sent.pruef).toMatchObject({ risikoscore: 0, durchfuehrung: [], laufzeit: '' })
    expect(stored.templates.pruef.durchfuehrung).toBe('a\nb')
    // Every field goes: as empty text, an empty list, or 0 for a number
    // that was not 0.
    const all = settingsChanges(settingsFormOf({ protokollVorlagen: filledTemplates() }), draft).protokollVorlagen as Record<string, Record<string, unknown>>
    expect(Object.values(all).reduce((n, g) => n + Object.keys(g).length, 0)).toBe(152)
  })
})

function filledTemplates(): Record<string, Record<string, unknown>> {
  return Object.fromEntries(
    TEMPLATE_GROUPS.map((g) => [
      g.key,
      Object.fromEntries(g.fields.map((f) => [f.key, f.kind === 'list' ? ['x'] : f.kind === 'number' ? 1 : 'x'])),
    ]),
  )
}
