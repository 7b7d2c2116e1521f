// Builds one language's catalogue tree from the paired texts.

type Pair = readonly [string, string]
type PairTree = { readonly [key: string]: Pair | PairTree }
export type TextTree = { [key: string]: string | TextTree }

export function pick(tree: PairTree, index: 0 | 1): TextTree {
  const out: TextTree = {}
  for (const [key, value] of Object.entries(tree)) {
    out[key] = Array.isArray(value) ? (value as Pair)[index] : pick(value as PairTree, index)
  }
  return out
}

// Merges namespaces of several sources; a namespace present in more than one
// is merged member by member.
export function merge(...trees: TextTree[]): TextTree {
  const out: TextTree = {}
  for (const tree of trees) {
    for (const [key, value] of Object.entries(tree)) {
      const have = out[key]
      out[key] =
        typeof have === 'object' && typeof value === 'object' ? merge(have, value) : value
    }
  }
  return out
}
