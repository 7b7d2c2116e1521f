import { afterEach, describe, expect, it } from 'vitest'
import { flushPromises } from '@vue/test-utils'
import { ref } from 'vue'
import { setToastSink } from '../../../api/notices'
import type { ServerRoom } from '../../../api/sharedSettings'
import { deepCopy } from '../../../lib/deepDiff'
import { runComposable } from '../../../testing/composable'
import { json, type Call } from '../../../testing/fakeFetch'
import { useWorkflowRules } from './useWorkflowRules'
import {
  chooseOverride, discoveredDeliveries, normaliseDelivery, overrideChoice, rebaseRoom, roomChanges, roomDraftOf, withStatus,
  type Area,
} from './workflowRules'

afterEach(() => setToastSink(null))

const WORKFLOW = {
  orderInbox: { statuses: ['new'], deliveries: ['pickup'] },
  filling: { statuses: ['confirmed'], deliveries: ['pickup'], payments: { pickup: 'any' } },
}

describe('the rules card', () => {
  it('saves one area and keeps the unsaved edits of another', async () => {
    const workflow = deepCopy(WORKFLOW) as Record<string, Record<string, unknown>>
    const puts: unknown[] = []
    const handler = (call: Call) => {
      if (call.init.method === 'PUT') {
        const patch = (call.body as { settings: { workflow: Record<string, Record<string, unknown>> } }).settings.workflow
        puts.push(patch)
        for (const [area, members] of Object.entries(patch)) workflow[area] = { ...workflow[area], ...members }
      }
      return json(200, { revision: `r${puts.length}`, settings: { workflow } })
    }
    const area = ref<Area>('orderInbox')
    const { result: rules } = runComposable(
      (api) => useWorkflowRules(api, area, { enabled: () => true, refreshing: () => false, refreshState: () => undefined }),
      { handler },
    )
    await flushPromises()
    const edit = (change: (r: Record<string, Record<string, unknown>>) => void) => {
      const next = deepCopy(rules.draft.value!) as Record<string, Record<string, unknown>>
      change(next)
      rules.replaceDraft(next as never)
    }
    edit((r) => (r.orderInbox.statuses = ['new', 'confirmed']))
    area.value = 'filling'
    edit((r) => (r.filling.payments = { pickup: 'settled' }))
    expect(await rules.submit()).toBe(true)
    expect(puts).toEqual([{ filling: { payments: { pickup: 'settled' } } }])
    expect(rules.draft.value!.orderInbox.statuses).toEqual(['new', 'confirmed'])
    area.value = 'orderInbox'
    expect(rules.dirty.value).toBe(true)
  })

  it('fails its load without a workflow member', async () => {
    const { result: rules } = runComposable(
      (api) =>
        useWorkflowRules(api, ref<Area>('pickup'), { enabled: () => true, refreshing: () => false, refreshState: () => undefined }),
      { handler: () => json(200, { revision: 'r', settings: {} }) },
    )
    await flushPromises()
    expect(rules.page.error.value).toEqual({ code: 'internal.unavailable' })
  })
})

describe('deliveries and their payment overrides', () => {
  it('takes "Express" and "express " for the same delivery', () => {
    const overrides = [{ delivery: 'Express', payment: 'settled' }]
    const found = discoveredDeliveries([{ value: 'express ', label: 'Express' }], overrides)
    expect(found.map((d) => [d.key, d.group])).toEqual([['express', 'shipping']])
    expect(overrideChoice(overrides, found[0])).toBe('settled')
    expect(chooseOverride(overrides, found[0], 'any')).toEqual([{ delivery: 'express ', payment: 'any' }])
    expect(chooseOverride(overrides, found[0], 'group-default')).toEqual([])
    expect(chooseOverride(overrides, found[0], 'whenever')).toEqual(overrides)
  })

  it('normalises names and refuses unusable ones', () => {
    const cases: Array<[string, string]> = [
      [' PICKUP ', 'pickup'],
      ['İstanbul', 'istanbul'],
      ['tab\there', ''],
      ['x'.repeat(129), ''],
      ['\ud800', ''],
    ]
    for (const [name, want] of cases) expect(normaliseDelivery(name), name).toBe(want)
  })
})

describe('the room card', () => {
  const PICKUP: ServerRoom = {
    key: 'pickup',
    documents: ['label'],
    statuses: ['pickupready', 'delivered', 'complete'],
    completionActions: ['prepare', 'handover'],
    mailSteps: ['prepare', 'handover'],
    completionTargets: { prepare: ['pickupready', 'delivered', 'complete'], handover: ['pickupready', 'delivered', 'complete'] },
  }

  it('clears a completion default whose status is switched off', () => {
    const form = roomDraftOf(PICKUP, { statuses: ['pickupready', 'complete'], documents: {} })
    expect(form.completionStatuses).toEqual({ prepare: 'pickupready', handover: 'complete' })
    const next = withStatus(PICKUP, form, 'pickupready', false)
    expect(next.completionStatuses).toEqual({ prepare: '', handover: 'complete' })
  })

  it('sends the whole configuration when anything differs, the blind copy only with the mail', () => {
    const stored = roomDraftOf(PICKUP, { statuses: ['pickupready'], documents: { label: true } })
    expect(roomChanges(stored, stored)).toEqual({})
    const draft = deepCopy(stored)
    draft.mailDefaults.prepare = { sendMail: false, sendBcc: true }
    expect(roomChanges(stored, draft)).toMatchObject({
      documents: { label: true },
      statuses: ['pickupready'],
      mailDefaults: { prepare: { sendMail: false, sendBcc: false } },
    })
  })

  it('carries the changed switches onto a newer record', () => {
    const old = roomDraftOf(PICKUP, { statuses: ['pickupready'], documents: {} })
    const mine = withStatus(PICKUP, old, 'complete', true)
    const newer = roomDraftOf(PICKUP, { statuses: ['pickupready', 'delivered'], documents: { label: true } })
    const rebased = rebaseRoom(newer, old, mine)
    expect(rebased.statuses.filter((s) => s.on).map((s) => s.key)).toEqual(['pickupready', 'delivered', 'complete'])
    expect(rebased.documents).toEqual([{ key: 'label', on: true }])
  })
})
