// The workflow rules of the work areas, the deliveries the shop offers and
// their payment overrides, and the room configuration form of the console.

import type { DeliveryOption, ServerRoom } from '../../../api/sharedSettings'
import type { RoomConfig } from '../../../api/stations'
import { applyDifference, deepCopy, deepDifference, hasMembers, isJsonObject, type Json } from '../../../lib/deepDiff'
import { WORKFLOW_DEFAULTS, roomConfigOf, roomForm, type RoomForm } from '../../../printing/vocabulary'

export const AREAS = ['orderInbox', 'prescriptionInbox', 'filling', 'pickup', 'shipping'] as const
export type Area = (typeof AREAS)[number]
export const DELIVERY_KINDS = ['pickup', 'machine', 'shipping', 'unknown'] as const
export const PAYMENTS = ['settled', 'open-or-settled', 'any'] as const
export type Payment = (typeof PAYMENTS)[number]

const ORDER_STATUSES_BEFORE_FILLING = [
  'new', 'confirmed', 'inprocess', 'onhold_feedback', 'onhold_doc_feedback', 'onhold_missing_goods', 'onhold_other',
]
export const AREA_CHOICES: Readonly<Record<Area, { statuses: string[]; deliveries?: string[]; actions?: string[] }>> = {
  orderInbox: {
    statuses: [...ORDER_STATUSES_BEFORE_FILLING, 'manufactured', 'pickupready', 'delivered'],
    deliveries: [...DELIVERY_KINDS],
  },
  prescriptionInbox: { statuses: ['new', 'confirmed', 'canceled', 'complete', 'unknown'], actions: ['accept', 'reject', 'assign'] },
  filling: { statuses: ORDER_STATUSES_BEFORE_FILLING, deliveries: [...DELIVERY_KINDS] },
  pickup: { statuses: ['manufactured', 'pickupready'], deliveries: ['pickup', 'machine', 'unknown'] },
  shipping: { statuses: ['manufactured'], deliveries: ['shipping', 'unknown'] },
}

export interface PaymentOverride {
  delivery: string
  payment: string
}
export type AreaRules = Record<string, Json>
export type WorkflowRules = Record<string, AreaRules>

// Checking adds the value in the order of the choices; unchecking removes it.
export function toggled(current: readonly string[], value: string, on: boolean, order: readonly string[]): string[] {
  const set = new Set(current)
  if (on) set.add(value)
  else set.delete(value)
  return [...order.filter((v) => set.has(v)), ...[...set].filter((v) => !order.includes(v))]
}

// ---- deliveries -------------------------------------------------------------

const MAX_DELIVERY_BYTES = 128
const utf8Length = (s: string) => new TextEncoder().encode(s).length
// Control characters (C0, DEL, C1) and lone surrogates.
const CONTROL_OR_SURROGATE = /[\u0000-\u001f\u007f-\u009f]|[\ud800-\udfff]/

// A delivery's name as its overrides are matched: refused (empty) when it
// holds control or surrogate characters or is too long; else trimmed and
// lower-cased letter by letter ("İ" becomes "i").
export function normaliseDelivery(name: string): string {
  if (CONTROL_OR_SURROGATE.test(name) || utf8Length(name) > MAX_DELIVERY_BYTES) return ''
  const lowered = [...name.trim()].map((ch) => (ch === 'İ' ? 'i' : ch.toLowerCase())).join('')
  return utf8Length(lowered) > MAX_DELIVERY_BYTES ? '' : lowered
}

export type DeliveryGroup = 'pickup' | 'shipping' | 'unknown'
export function deliveryGroup(value: string): DeliveryGroup {
  const upper = value.trim().toUpperCase()
  if (upper === 'PICKUP' || upper === 'MACHINE') return 'pickup'
  if (['DELIVERY', 'STANDARD', 'EXPRESS', 'EXPRESSPLUS'].includes(upper)) return 'shipping'
  return 'unknown'
}

export const KNOWN_DELIVERY_LABELS = ['pickup', 'machine', 'delivery', 'standard', 'express', 'expressplus', 'shipping', 'unknown']

export interface DiscoveredDelivery {
  value: string
  label: string
  key: string
  group: DeliveryGroup
}

// The offered deliveries with a usable name, then the overrides none of them
// matches, under their own name.
export function discoveredDeliveries(options: readonly DeliveryOption[], overrides: readonly PaymentOverride[]): DiscoveredDelivery[] {
  const out: DiscoveredDelivery[] = []
  const seen = new Set<string>()
  for (const o of options) {
    const key = normaliseDelivery(o.value)
    if (key === '' || seen.has(key)) continue
    seen.add(key)
    out.push({ value: o.value, label: o.label, key, group: deliveryGroup(o.value) })
  }
  for (const o of overrides) {
    const key = normaliseDelivery(o.delivery)
    if (key === '' || seen.has(key)) continue
    seen.add(key)
    out.push({ value: o.delivery, label: o.delivery, key, group: deliveryGroup(o.delivery) })
  }
  return out
}

// The catalogue key of a known delivery's text, or nothing (show its own).
export function deliveryLabelKey(d: DiscoveredDelivery): string | undefined {
  const label = d.label.trim().toLowerCase()
  const value = d.value.trim().toLowerCase()
  const known = KNOWN_DELIVERY_LABELS.find((k) => k === label || k === value)
  return known ? `workflow.delivery.${known}` : undefined
}

export function overrideChoice(overrides: readonly PaymentOverride[], d: DiscoveredDelivery): string {
  return overrides.find((o) => normaliseDelivery(o.delivery) === d.key)?.payment ?? 'group-default'
}

// The overrides after choosing for one delivery: those of its name go, and
// a requirement (not the group default) is added under its value.
export function chooseOverride(overrides: readonly PaymentOverride[], d: DiscoveredDelivery, choice: string): PaymentOverride[] {
  if (d.key === '' || (choice !== 'group-default' && !(PAYMENTS as readonly string[]).includes(choice))) return [...overrides]
  const kept = overrides.filter((o) => normaliseDelivery(o.delivery) !== d.key)
  return choice === 'group-default' ? kept : [...kept, { delivery: d.value, payment: choice }]
}

export function paymentOverridesOf(rules: AreaRules | undefined): PaymentOverride[] {
  const list = rules?.paymentOverrides
  if (!Array.isArray(list)) return []
  return list
    .filter(isJsonObject)
    .map((o) => ({ delivery: typeof o.delivery === 'string' ? o.delivery : '', payment: typeof o.payment === 'string' ? o.payment : '' }))
}

// ---- the rules draft ----------------------------------------------------------

// The changes of one area only, as the settings patch sends them.
export function areaChanges(stored: WorkflowRules, draft: WorkflowRules, area: Area): Record<string, Json> {
  const diff = deepDifference((stored[area] ?? {}), (draft[area] ?? {}))
  return hasMembers(diff) ? { workflow: { [area]: diff } } : {}
}

// After saving one area: the new stored rules, with the edits still unsaved
// in the other areas carried over.
export function rulesAfterSave(next: WorkflowRules, previous: WorkflowRules, sent: WorkflowRules, area: Area): WorkflowRules {
  const base = { ...deepCopy(previous), [area]: deepCopy(sent[area] ?? {}) }
  return applyDifference(next, deepDifference(base as Json, sent as Json))
}

// ---- the room form --------------------------------------------------------------

// The statuses an action may set: the enabled ones, within the action's
// targets when the room names them.
export function allowedStatuses(room: ServerRoom, form: RoomForm, action: string): string[] {
  const enabled = form.statuses.filter((s) => s.on).map((s) => s.key)
  const targets = room.completionTargets?.[action]
  return targets ? enabled.filter((s) => targets.includes(s)) : enabled
}

// The room form with each completion default the configured or default
// status while that status is allowed, else empty.
export function roomDraftOf(room: ServerRoom, config: Partial<RoomConfig>): RoomForm {
  const form = roomForm(room, config)
  const defaults = Object.fromEntries(WORKFLOW_DEFAULTS[room.key] ?? [])
  for (const action of room.completionActions) {
    const status = config.completionStatuses?.[action] ?? defaults[action] ?? ''
    form.completionStatuses[action] = allowedStatuses(room, form, action).includes(status) ? status : ''
  }
  return form
}

// Switching a status changes the form; completion defaults no longer
// allowed become empty.
export function withStatus(room: ServerRoom, form: RoomForm, key: string, on: boolean): RoomForm {
  const next = deepCopy(form)
  next.statuses = next.statuses.map((s) => (s.key === key ? { key, on } : s))
  for (const action of Object.keys(next.completionStatuses)) {
    if (!allowedStatuses(room, next, action).includes(next.completionStatuses[action])) next.completionStatuses[action] = ''
  }
  return next
}

// The whole configuration when anything differs; nothing otherwise.
export function roomChanges(stored: RoomForm, draft: RoomForm): Record<string, unknown> {
  return hasMembers(deepDifference(stored, draft))
    ? (roomConfigOf(draft))
    : {}
}

// The user's changed switches, defaults, mail defaults and intake approval
// carried onto a newer record.
export function rebaseRoom(next: RoomForm, oldStored: RoomForm, current: RoomForm): RoomForm {
  const out = deepCopy(next)
  for (const list of ['documents', 'statuses'] as const) {
    for (const entry of current[list]) {
      const was = oldStored[list].find((e) => e.key === entry.key)
      if (was && was.on !== entry.on) {
        const target = out[list].find((e) => e.key === entry.key)
        if (target) target.on = entry.on
      }
    }
  }
  for (const [action, status] of Object.entries(current.completionStatuses)) {
    if (oldStored.completionStatuses[action] !== status && action in out.completionStatuses) out.completionStatuses[action] = status
  }
  for (const [step, flags] of Object.entries(current.mailDefaults)) {
    const was = oldStored.mailDefaults[step]
    if (was && (was.sendMail !== flags.sendMail || was.sendBcc !== flags.sendBcc) && step in out.mailDefaults) {
      out.mailDefaults[step] = { ...flags }
    }
  }
  if (current.requireIntakeApproval !== oldStored.requireIntakeApproval && out.requireIntakeApproval !== undefined) {
    out.requireIntakeApproval = current.requireIntakeApproval
  }
  return out
}
