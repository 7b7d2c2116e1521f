// The state of the partner data the server keeps, and the refresh the
// administrator starts.

import {
  acknowledgement, array, boolean, count, instantText, literal, nullable, object, optional, refine, string, withDefault,
  type Decoded, type Decoder,
} from './decode'
import { get, send, type ApiClient, type Options } from './resource'

const when = withDefault(nullable(instantText), null)
const texts100 = refine(withDefault(array(string), []), (l) => l.length <= 100, 'at most 100 entries')

const source = object({
  name: string,
  state: string,
  fetchedAt: when,
  scheduledFetchAt: when,
  ageMs: withDefault(nullable(count), null),
})
export type SyncSource = Decoded<typeof source>
const sources = refine(array(source), (l) => l.length <= 100, 'at most 100 sources')

const reservations = refine(
  object({ held: count, total: withDefault(nullable(count), null) }),
  (r) => r.total === null || r.total >= r.held,
  'no more held than in all',
)
const historyProgress = refine(
  object({ total: count, completed: count, retry: count }),
  (h) => h.completed + h.retry <= h.total,
  'no more done than in all',
)
const analyticsJob = refine(
  object({
    state: literal('running', 'completed', 'failed'),
    total: count,
    completed: count,
    revision: count,
    error: optional(object({ code: string })),
  }),
  (j) => j.completed <= j.total,
  'no more done than in all',
)
const coverage = object({
  windowDays: count,
  orders: count,
  missing: texts100,
  truncated: texts100,
  oldestCreatedAt: optional(nullable(instantText)),
})

const snapshot = object({
  source: string,
  parts: sources,
  connection: object({ state: string, lastOkAt: when, failingSince: when, code: optional(string) }),
  reservations: optional(reservations),
  historyProgress: optional(historyProgress),
  analyticsJob: optional(analyticsJob),
  coverage: optional(coverage),
})

const syncStatusShape = object({
  bound: boolean,
  snapshot: withDefault(nullable(snapshot), null),
  additionalSources: withDefault(sources, []),
})
export type SyncStatus = Decoded<typeof syncStatusShape>
export type SyncSnapshot = NonNullable<SyncStatus['snapshot']>
// A bound server has a snapshot.
const syncStatus: Decoder<SyncStatus> = refine(syncStatusShape, (s) => !s.bound || s.snapshot !== null, 'a snapshot')

export const SYNC_TIMEOUT_MS = 15000
export const REFRESH_TIMEOUT_MS = 570000

export function readSyncStatus(api: ApiClient, options?: Options): Promise<SyncStatus> {
  return get(api, '/api/v1/server-management/sync', syncStatus, { timeoutMs: SYNC_TIMEOUT_MS, ...options })
}

export function refreshServerData(api: ApiClient, options?: Options): Promise<void> {
  return send(api, 'POST', '/api/v1/server-management/data-freshness/refresh', undefined, acknowledgement, {
    timeoutMs: REFRESH_TIMEOUT_MS,
    ...options,
  })
}
