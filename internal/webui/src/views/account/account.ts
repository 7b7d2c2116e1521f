// The account page's record and picture rules.

import { AVATAR_PATH } from '../../session/identity'

export const ACCOUNT_PATH = '/api/v1/account'
export const AVATAR_TYPES: readonly string[] = ['image/png', 'image/jpeg', 'image/gif']
export const AVATAR_LIMIT_MIB = 2
export const AVATAR_LIMIT_BYTES = AVATAR_LIMIT_MIB * 1024 * 1024

export interface Account {
  displayName: string
  username: string
  avatarUrl: string
}

const text = (v: unknown) => (typeof v === 'string' ? v : '')

export function accountOf(answer: unknown): Account {
  const a = typeof answer === 'object' && answer !== null ? (answer as Record<string, unknown>) : {}
  return { displayName: text(a.displayName), username: text(a.username), avatarUrl: text(a.avatarUrl) }
}

// Why a chosen picture is refused before any request, or nothing.
export function avatarRefusal(file: { type: string; size: number }): 'type' | 'size' | undefined {
  if (!AVATAR_TYPES.includes(file.type)) return 'type'
  if (file.size > AVATAR_LIMIT_BYTES) return 'size'
  return undefined
}

// The picture's address after a change: the avatar route with a counter the
// browser has not fetched yet.
export function freshAvatarUrl(version: number): string {
  return `${AVATAR_PATH}?v=${version}`
}
