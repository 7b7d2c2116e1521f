// The packaging list's items, the per-row edit buffers and how they are
// reconciled with a list that changed elsewhere.

import { isBlankAmount, normaliseAmount, readAmount } from '../../lib/amounts'

import type { Consumable } from '../../api/consumables'

export type { Consumable, ConsumableList, Supplier } from '../../api/consumables'

export interface EditBuffer {
  pricePerUnit: string
  perOrder: string
  notes: string
}
export const BUFFER_FIELDS = ['pricePerUnit', 'perOrder', 'notes'] as const

const shown = (v: string | number | null | undefined) => (v === null || v === undefined ? '' : String(v))

export function bufferOf(item: Consumable): EditBuffer {
  return { pricePerUnit: shown(item.pricePerUnit), perOrder: shown(item.perOrder), notes: item.notes ?? '' }
}

export function bufferChanged(buffer: EditBuffer | undefined, item: Consumable): boolean {
  if (!buffer) return false
  const stored = bufferOf(item)
  return BUFFER_FIELDS.some((f) => buffer[f] !== stored[f])
}

// An amount as it is sent: null when blank, else the text read with a
// decimal point (the server decides about anything that is not a number).
export function amountToSend(text: string): string | null {
  return isBlankAmount(text) ? null : normaliseAmount(text)
}

// The cost per customer of a buffer, rounded to cents; nothing without a
// price or with a text that is not a number.
export function bufferCost(buffer: EditBuffer): number | undefined {
  const price = readAmount(buffer.pricePerUnit)
  const units = readAmount(buffer.perOrder)
  if (price === undefined || units === undefined) return undefined
  return Math.round(price * units * 100) / 100
}

export interface Reconciled {
  kept: Consumable[]
  conflict: boolean
}

// Reconciles the buffers with a new list: rows that vanished keep standing
// while they hold unsaved edits; a field still showing its old stored value
// takes the new one; a field edited here whose stored value changed too
// stays as typed and is a conflict.
export function reconcile(
  previous: readonly Consumable[],
  keptBefore: readonly Consumable[],
  next: readonly Consumable[],
  buffers: Map<string, EditBuffer>,
): Reconciled {
  const present = new Set(next.map((i) => i.id))
  const kept: Consumable[] = []
  const seen = new Set<string>()
  for (const item of [...previous, ...keptBefore]) {
    if (present.has(item.id) || seen.has(item.id)) continue
    seen.add(item.id)
    if (bufferChanged(buffers.get(item.id), item)) kept.push(item)
    else buffers.delete(item.id)
  }
  let conflict = false
  const before = new Map(previous.map((i) => [i.id, i]))
  for (const item of next) {
    const old = before.get(item.id)
    const buffer = buffers.get(item.id)
    if (!old || !buffer) continue
    const was = bufferOf(old)
    const now = bufferOf(item)
    for (const f of BUFFER_FIELDS) {
      if (buffer[f] === was[f]) buffer[f] = now[f]
      else if (now[f] !== was[f]) conflict = true
    }
  }
  return { kept, conflict }
}
