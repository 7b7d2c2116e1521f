// The unsaved work of the filling bench, kept in the tab's session storage
// so that a reload, or Back and forward again, finds the readings accepted
// and the lots typed where they were. One draft per order (the latest few),
// and which order was open; a recorded filling drops its draft. The storage
// is the tab's own: a new tab, or another account signing in, starts empty.

export interface DraftPosition {
  measured: string
  batch: string
  manual: boolean
  adopted: string
  verdict: 'confirmed' | 'deviating' | 'pzn' | null
}

export interface BenchDraft {
  positions: DraftPosition[]
  total: string
  packaging: string
  boveda: string
  packageCount: string
  // The reading last accepted from the balance, so that the weight still
  // counts as weighed on it.
  accepted: { grams: number; text: string; stability?: string } | null
}

export interface DraftStore {
  // The order that was open on the bench.
  current(): string | null
  read(order: string): BenchDraft | null
  write(order: string, draft: BenchDraft): void
  drop(order: string): void
  // No order is open any more; the drafts stay.
  leave(): void
}

const KEY = 'kalvento.fillingBench'
// Drafts kept at most; the oldest goes first.
const KEPT = 10

interface Kept {
  scope: string
  current: string | null
  orders: Array<[string, BenchDraft]>
}

const isText = (v: unknown): v is string => typeof v === 'string'
const VERDICTS = new Set(['confirmed', 'deviating', 'pzn'])

// What the storage holds is read as outside input: whatever does not have
// the draft's shape is no draft.
function positionOf(raw: unknown): DraftPosition | null {
  if (typeof raw !== 'object' || raw === null) return null
  const p = raw as Record<string, unknown>
  if (!isText(p.measured) || !isText(p.batch) || !isText(p.adopted) || typeof p.manual !== 'boolean') return null
  const verdict = p.verdict === null || (isText(p.verdict) && VERDICTS.has(p.verdict)) ? p.verdict : undefined
  if (verdict === undefined) return null
  return { measured: p.measured, batch: p.batch, adopted: p.adopted, manual: p.manual, verdict: verdict as DraftPosition['verdict'] }
}

export function draftOf(raw: unknown): BenchDraft | null {
  if (typeof raw !== 'object' || raw === null) return null
  const d = raw as Record<string, unknown>
  if (!Array.isArray(d.positions) || ![d.total, d.packaging, d.boveda, d.packageCount].every(isText)) return null
  const positions = d.positions.map(positionOf)
  if (positions.some((p) => p === null)) return null
  let accepted: BenchDraft['accepted'] = null
  if (d.accepted !== null && d.accepted !== undefined) {
    const a = d.accepted as Record<string, unknown>
    if (typeof a !== 'object' || typeof a.grams !== 'number' || !Number.isFinite(a.grams) || !isText(a.text)) return null
    accepted = { grams: a.grams, text: a.text, ...(isText(a.stability) ? { stability: a.stability } : {}) }
  }
  return {
    positions: positions as DraftPosition[],
    total: d.total as string,
    packaging: d.packaging as string,
    boveda: d.boveda as string,
    packageCount: d.packageCount as string,
    accepted,
  }
}

// Drafts in the given storage for one signed-in account (`scope`); a
// storage that refuses keeps nothing and fails nothing.
export function tabDrafts(storage: () => Storage | null, scope: () => string): DraftStore {
  function load(): Kept {
    const empty: Kept = { scope: scope(), current: null, orders: [] }
    let text: string | null = null
    try {
      text = storage()?.getItem(KEY) ?? null
    } catch {
      return empty
    }
    if (!text) return empty
    try {
      const raw = JSON.parse(text) as Record<string, unknown>
      if (raw?.scope !== empty.scope || !Array.isArray(raw.orders)) return empty
      const orders: Kept['orders'] = []
      for (const entry of raw.orders) {
        if (!Array.isArray(entry) || !isText(entry[0])) continue
        const draft = draftOf(entry[1])
        if (draft) orders.push([entry[0], draft])
      }
      return { scope: empty.scope, current: isText(raw.current) ? raw.current : null, orders }
    } catch {
      return empty
    }
  }
  function save(kept: Kept): void {
    try {
      storage()?.setItem(KEY, JSON.stringify({ ...kept, orders: kept.orders.slice(-KEPT) }))
    } catch {
      // a tab that stores nothing loses its drafts on a reload, as before
    }
  }
  return {
    current: () => load().current,
    read: (order) => load().orders.find(([n]) => n === order)?.[1] ?? null,
    write(order, draft) {
      const kept = load()
      save({ ...kept, current: order, orders: [...kept.orders.filter(([n]) => n !== order), [order, draft]] })
    },
    drop(order) {
      const kept = load()
      save({ ...kept, current: kept.current === order ? null : kept.current, orders: kept.orders.filter(([n]) => n !== order) })
    },
    leave() {
      save({ ...load(), current: null })
    },
  }
}

// Whether a draft holds work worth keeping: a weight or a lot.
export function holdsWork(draft: BenchDraft): boolean {
  return draft.positions.some((p) => p.measured.trim() !== '' || (p.batch.trim() !== '' && p.batch !== p.adopted)) ||
    draft.total.trim() !== ''
}
