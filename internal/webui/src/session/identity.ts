// How a user's picture and initials are chosen.

import { AVATAR_PATH } from '../api/session'

// The picture address: the user's own when it is the program's avatar route
// (with or without a query), else the route itself; nothing without one.
export function avatarSource(user: { avatarUrl?: string | null } | null | undefined): string | undefined {
  const url = user?.avatarUrl
  if (!url) return undefined
  if (url === AVATAR_PATH || url.startsWith(`${AVATAR_PATH}?`)) return url
  return AVATAR_PATH
}

// The first character of the first part of a name and, with several parts,
// of the last part, in upper case; parts are split at blanks and hyphens.
export function initialsOf(name: string | null | undefined): string {
  const parts = (name ?? '').split(/[\s-]+/u).filter((p) => p !== '')
  if (parts.length === 0) return ''
  const first = (part: string) => Array.from(part)[0] ?? ''
  const letters = parts.length > 1 ? first(parts[0]) + first(parts[parts.length - 1]) : first(parts[0])
  return letters.toUpperCase()
}
