// The balance's readings as the panel shows them: tone, advice text and the
// stability share.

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
