// The pharmacist of the day: who may be named, and whether today has one.

import { rolesOf } from '../frame/navigation'
import { localDayKey } from '../lib/formatters'

export interface SettingsUser {
  id?: unknown
  name?: unknown
  role?: unknown
  active?: unknown
}

// The settings document as far as the shell reads it.
export interface PharmacySettings {
  cannabis?: { dailyPharmacistName?: unknown; dailyPharmacistDate?: unknown; responsiblePharmacist?: unknown }
  pharmacy?: { brandColor?: unknown }
  tables?: { defaultPageSize?: unknown }
  users?: unknown
  [member: string]: unknown
}

export const SETTINGS_PATH = '/api/v1/settings'
export const NOMINATION_PATH = '/api/v1/settings/daily-pharmacist'

function isPharmacist(role: unknown): boolean {
  if (Array.isArray(role)) return role.some((r) => rolesOf(r).includes('pharmacist'))
  return rolesOf(role).includes('pharmacist')
}

// The signed-in user first when a pharmacist, then the other active
// pharmacists of the settings; trimmed, without blanks and repeats.
export function pharmacistCandidates(
  settings: PharmacySettings | null | undefined,
  user: { displayName: string; role: string } | null,
  accountId: string | null,
): string[] {
  const names: string[] = []
  if (user && isPharmacist(user.role)) names.push(user.displayName)
  const users = Array.isArray(settings?.users) ? (settings!.users as SettingsUser[]) : []
  for (const u of users) {
    if (typeof u !== 'object' || u === null || u.active !== true) continue
    if (accountId !== null && u.id === accountId) continue
    if (!isPharmacist(u.role) || typeof u.name !== 'string') continue
    names.push(u.name)
  }
  return [...new Set(names.map((n) => n.trim()).filter((n) => n !== ''))]
}

// Today's pharmacist: the named one when the nomination is of today's date.
export function todaysPharmacist(settings: PharmacySettings | null | undefined, now: Date): string {
  const name = settings?.cannabis?.dailyPharmacistName
  const date = settings?.cannabis?.dailyPharmacistDate
  if (typeof name !== 'string' || name.trim() === '') return ''
  return date === localDayKey(now) ? name.trim() : ''
}

export function nominationBody(name: string, now: Date) {
  return { cannabis: { dailyPharmacistName: name.trim(), dailyPharmacistDate: localDayKey(now) } }
}

// Milliseconds until the next local midnight, when today's nomination ends.
export function msUntilMidnight(now: Date): number {
  const next = new Date(now.getFullYear(), now.getMonth(), now.getDate() + 1)
  return next.getTime() - now.getTime()
}
