// The pharmacist of the day: who may be named, and whether today has one.

import type { PharmacySettings } from '../api/settings'
import { rolesOf } from '../frame/navigation'
import { localDayKey } from '../lib/formatters'

// The parts of the settings these helpers read.
type StaffList = { users?: PharmacySettings['users'] }
export type Nomination = { cannabis?: Partial<Pick<PharmacySettings['cannabis'], 'dailyPharmacistName' | 'dailyPharmacistDate'>> }

function isPharmacist(role: unknown): boolean {
  if (Array.isArray(role)) return role.some((r) => rolesOf(r).includes('pharmacist'))
  return rolesOf(role).includes('pharmacist')
}

// The signed-in user first when a pharmacist, then the other active
// pharmacists of the settings; trimmed, without blanks and repeats.
export function pharmacistCandidates(
  settings: StaffList | null | undefined,
  user: { displayName: string; role: string } | null,
  accountId: string | null,
): string[] {
  const names: string[] = []
  if (user && isPharmacist(user.role)) names.push(user.displayName)
  for (const u of settings?.users ?? []) {
    if (!u.active) continue
    if (accountId !== null && u.id === accountId) continue
    if (!isPharmacist(u.role) || typeof u.name !== 'string') continue
    names.push(u.name)
  }
  return [...new Set(names.map((n) => n.trim()).filter((n) => n !== ''))]
}

// Today's pharmacist: the named one when the nomination is of today's date.
export function todaysPharmacist(settings: Nomination | null | undefined, now: Date): string {
  const name = settings?.cannabis?.dailyPharmacistName
  const date = settings?.cannabis?.dailyPharmacistDate
  if (typeof name !== 'string' || name.trim() === '') return ''
  return date === localDayKey(now) ? name.trim() : ''
}

// The nomination of a name for the day it is made.
export function nominationOf(name: string, now: Date): { name: string; date: string } {
  return { name: name.trim(), date: localDayKey(now) }
}

// Milliseconds until the next local midnight, when today's nomination ends.
export function msUntilMidnight(now: Date): number {
  const next = new Date(now.getFullYear(), now.getMonth(), now.getDate() + 1)
  return next.getTime() - now.getTime()
}
