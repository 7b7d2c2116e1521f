// The account page's record and picture rules.

import { avatarAddress, type Account } from '../../api/account'

export const AVATAR_TYPES: readonly string[] = ['image/png', 'image/jpeg', 'image/gif']
export const AVATAR_LIMIT_MIB = 2
export const AVATAR_LIMIT_BYTES = AVATAR_LIMIT_MIB * 1024 * 1024

export const NO_ACCOUNT: Readonly<Account> = Object.freeze({ displayName: '', username: '', avatarUrl: '' })

// Why a chosen picture is refused before any request, or nothing.
export function avatarRefusal(file: { type: string; size: number }): 'type' | 'size' | undefined {
  if (!AVATAR_TYPES.includes(file.type)) return 'type'
  if (file.size > AVATAR_LIMIT_BYTES) return 'size'
  return undefined
}

// The picture's address after a change: the avatar route with a counter the
// browser has not fetched yet.
export function freshAvatarUrl(version: number): string {
  return avatarAddress(version)
}
