// A plain text lookup over a component's `t`, for code outside templates.

import type { Translate } from './catalogue'

type ComposerT = (key: string, ...args: never[]) => string

export function lookupOf(t: ComposerT): Translate {
  const call = t as unknown as (key: string, ...args: unknown[]) => string
  return (key, values) => (typeof values === 'number' ? call(key, values) : call(key, values ?? {}))
}
