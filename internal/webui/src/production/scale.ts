// The balance's readings as the panel shows them: tone, advice text, the
// stability share, whether the pan is empty, and the tare in effect.

import type { ScaleReading } from '../api/scale'

export type { ScaleReading } from '../api/scale'

export type ScaleTone = 'ready' | 'settling' | 'fault'

export const SCALE_WAIT_MS = 3400
export const SCALE_POLL_PAUSE_MS = 1000
// A reading held this long counts as fully stable.
const FULL_HOLD_MS = 3000

const ADVICE = new Set([
  'pan-empty',
  'no-empty-pan-seen',
  'same-as-previous',
  'ready',
  'below-tare',
  'device-error',
  'timed-out',
  'settling',
])

export function scaleTone(reading: ScaleReading | null, fault: string | null): ScaleTone {
  if (reading?.ready === true) return 'ready'
  if (reading?.advice === 'device-error') return 'fault'
  if (!reading && fault) return 'fault'
  return 'settling'
}

export function adviceKey(advice: string | undefined): string {
  return `scale.advice.${advice && ADVICE.has(advice) ? advice : 'settling'}`
}

export function stabilityShare(heldMs: unknown): number {
  if (typeof heldMs !== 'number' || !Number.isFinite(heldMs) || heldMs <= 0) return 0
  return Math.min(100, Math.max(0, Math.round((heldMs / FULL_HOLD_MS) * 100)))
}

export function hasGrams(reading: ScaleReading | null): reading is ScaleReading & { grams: number } {
  return typeof reading?.grams === 'number' && Number.isFinite(reading.grams)
}

// A settled reading with grams; a simulated one only where simulated
// readings are the point (a demonstration, which records nothing).
export function acceptable(reading: ScaleReading | null, simulatedAllowed = false): boolean {
  return reading?.ready === true && (reading.simulated !== true || simulatedAllowed) && hasGrams(reading)
}

export function commandsOf(answer: { ok?: boolean; commands?: readonly string[] } | undefined): string[] {
  if (answer?.ok !== true || !answer.commands) return []
  return answer.commands.filter((c) => c === 'tare' || c === 'zero')
}

// What the next accepted reading is weighed against: the target and the
// tolerance of the position it goes into (none for the total).
export interface ScaleTarget {
  grams: number
  toleranceGrams: number | null
  position: number | null
}

// Under half a gram the pan counts as empty, as the bench judges it.
export const EMPTY_PAN_GRAMS = 0.5

// How far the pan lies below its tare; none when it does not.
export function belowTare(reading: ScaleReading | null): number | null {
  const grams = reading?.ok === true && !hasGrams(reading) ? reading.belowTareGrams : undefined
  return typeof grams === 'number' && Number.isFinite(grams) && grams > 0 ? grams : null
}

export function panEmpty(reading: ScaleReading | null): boolean {
  if (reading?.ok !== true) return false
  return reading.advice === 'pan-empty' || (hasGrams(reading) && reading.grams < EMPTY_PAN_GRAMS)
}

// The tare in effect: when it was taken and, where this panel took it over a
// reading it showed, how much it took away. `serverRemembers`: the server
// names its tare in every answer, so an answer without one means none.
export interface TareMemory {
  at: string | null
  grams: number | null
  serverRemembers: boolean
}
export const NO_TARE: TareMemory = { at: null, grams: null, serverRemembers: false }

export function tareFromAnswer(memory: TareMemory, answer: { taredAt?: string }): TareMemory {
  if (answer.taredAt) {
    return { at: answer.taredAt, grams: memory.at === answer.taredAt ? memory.grams : null, serverRemembers: true }
  }
  return memory.serverRemembers ? { ...NO_TARE, serverRemembers: true } : memory
}

// After a tare this panel sent: the load it saw goes into the tare (on top
// of a tare already in effect, where that is known).
export function afterOwnTare(memory: TareMemory, answer: { taredAt?: string }, seen: ScaleReading | null, now: Date): TareMemory {
  const before = memory.at === null ? 0 : memory.grams
  const grams = hasGrams(seen) && before !== null ? Math.round((before + seen.grams) * 1000) / 1000 : null
  return { at: answer.taredAt ?? now.toISOString(), grams, serverRemembers: memory.serverRemembers || !!answer.taredAt }
}

export function afterZero(memory: TareMemory): TareMemory {
  return { ...NO_TARE, serverRemembers: memory.serverRemembers }
}
