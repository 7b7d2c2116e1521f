// How fresh the pharmacy's outside data is, the background work behind it,
// and the feed of data changes that tells open views to reload.

import {
  array, boolean, integer, nullable, object, optional, record, string, unknown, withDefault, type Decoded,
} from './decode'
import type { Fault } from './fault'
import { get, withQuery, type ApiClient, type Options } from './resource'

// A fault inside an answer (a failed background job).
export const fault = object({
  code: string,
  params: optional(record(unknown)),
  requestId: optional(string),
  number: optional(string),
})

const part = object({
  name: optional(string),
  state: optional(string),
  fetchedAt: optional(nullable(string)),
  ageMs: optional(nullable(integer)),
  scheduledFetchAt: optional(nullable(string)),
})
export type FreshnessPart = Decoded<typeof part>

const analyticsJob = object({
  state: optional(string),
  total: optional(integer),
  completed: optional(integer),
  revision: optional(integer),
  error: optional(fault),
})
export type AnalyticsJob = Omit<Decoded<typeof analyticsJob>, 'error'> & { error?: Fault | null }

const historyProgress = object({ total: optional(integer), completed: optional(integer), retry: optional(integer) })

const freshnessView = object({
  refreshing: optional(boolean),
  source: optional(string),
  parts: withDefault(array(part), []),
  connection: optional(
    object({
      state: optional(string),
      code: optional(string),
      failingSince: optional(nullable(string)),
      lastOkAt: optional(nullable(string)),
    }),
  ),
  reservations: optional(object({ held: optional(integer), total: optional(nullable(integer)) })),
  historyProgress: optional(historyProgress),
  analyticsJob: optional(analyticsJob),
})
export type FreshnessView = Decoded<typeof freshnessView>

const jobsView = object({
  refreshing: optional(boolean),
  historyProgress: optional(historyProgress),
  analyticsJob: optional(analyticsJob),
})
export type JobsView = Decoded<typeof jobsView>

const freshnessPath = (console: boolean) =>
  console ? '/api/v1/server-management/data-freshness' : '/api/v1/data-freshness'

// The console reads its own view of the same figures.
export function readFreshness(api: ApiClient, params: { console?: boolean } = {}, options?: Options): Promise<FreshnessView> {
  return get(api, freshnessPath(params.console === true), freshnessView, options)
}

// The running background work alone, read often.
export function readFreshnessJobs(api: ApiClient, params: { console?: boolean } = {}, options?: Options): Promise<JobsView> {
  return get(api, withQuery(freshnessPath(params.console === true), { view: 'jobs' }), jobsView, options)
}

const changes = object({ cursor: string, reset: boolean, changed: array(string) })
export type DataChanges = Decoded<typeof changes>

// The topics changed since the cursor; without a cursor, a fresh start.
export async function readDataChanges(
  api: ApiClient,
  params: { cursor?: string; console?: boolean },
  options?: Options,
): Promise<DataChanges> {
  const base = params.console ? '/api/v1/server-management/data-changes' : '/api/v1/data-changes'
  const answer = await get(api, withQuery(base, { cursor: params.cursor }), changes, options)
  if (answer.cursor === '') throw new Error('The data change answer has no cursor')
  return answer
}
