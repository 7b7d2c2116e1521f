// The members in which one JSON value differs from another, and how such a
// difference is laid over a value: objects member by member, everything
// else (lists, texts, numbers) as a whole.

export type Json = null | boolean | number | string | Json[] | { [key: string]: Json }
type JsonObject = { [key: string]: Json }

export const isJsonObject = (v: unknown): v is JsonObject => typeof v === 'object' && v !== null && !Array.isArray(v)

const same = (a: unknown, b: unknown) => JSON.stringify(a) === JSON.stringify(b)

// The members of `after` whose JSON differs from `before`; objects without
// changed members are left out. Members only `before` has are not changes.
export function deepDifference(before: unknown, after: unknown): JsonObject {
  const out: JsonObject = {}
  if (!isJsonObject(after)) return out
  const base = isJsonObject(before) ? before : {}
  for (const [key, value] of Object.entries(after)) {
    if (value === undefined) continue
    const was = base[key]
    if (isJsonObject(value) && isJsonObject(was)) {
      const inner = deepDifference(was, value)
      if (Object.keys(inner).length > 0) out[key] = inner
    } else if (!same(was, value)) {
      out[key] = deepCopy(value)
    }
  }
  return out
}

// The target with the difference written over it (a new value).
export function applyDifference<T>(target: T, difference: JsonObject): T {
  if (!isJsonObject(target)) return deepCopy(difference) as unknown as T
  const out: JsonObject = deepCopy(target as unknown as JsonObject)
  for (const [key, value] of Object.entries(difference)) {
    const now = out[key]
    out[key] = isJsonObject(value) && isJsonObject(now) ? applyDifference(now, value) : deepCopy(value)
  }
  return out as unknown as T
}

export function deepCopy<T>(value: T): T {
  return value === undefined ? value : (JSON.parse(JSON.stringify(value)) as T)
}

export const hasMembers = (value: unknown): boolean => isJsonObject(value) && Object.keys(value).length > 0
