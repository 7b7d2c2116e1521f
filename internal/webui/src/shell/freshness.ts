// The freshness of the partner data: the poller that reads the freshness
// view, and what its badge and banner make of it.

import { reactive, ref, watch } from 'vue'
import type { ApiClient } from '../api/client'
import type { Fault } from '../api/fault'
import { readFreshness, readFreshnessJobs, type AnalyticsJob, type FreshnessPart, type FreshnessView } from '../api/freshness'

export type { AnalyticsJob, FreshnessPart, FreshnessView } from '../api/freshness'
export const ANALYTICS_JOB_STARTED = 'kalvento:analytics-job-started'
export const FULL_READ_MS = 60000
export const JOBS_READ_MS = 2000

// In rising order of concern.
export const FRESHNESS_STATES = ['off', 'live', 'fresh', 'cold', 'stale'] as const
export type FreshnessState = (typeof FRESHNESS_STATES)[number]
export type BadgeState = FreshnessState | 'unknown'

export interface ReservationProgress {
  held: number
  total: number | null
}

export interface FreshnessStatus {
  view: FreshnessView | null
  at: number | null
  completedRuns: number
  nextAutomaticRefreshAt: number | null
  reservationProgress: ReservationProgress | null
  analyticsJob: AnalyticsJob | null
}

function isObject(value: unknown): value is Record<string, unknown> {
  return typeof value === 'object' && value !== null && !Array.isArray(value)
}

const wholeNumber = (value: unknown): value is number => Number.isSafeInteger(value) && (value as number) >= 0

// The held and total reservations of a fault that says reservation details
// are still loading; nothing for any other fault.
export function reservationProgressOf(fault: Fault | null | undefined): { held: number; total: number } | null {
  if (fault?.code !== 'data.reservations_incomplete') return null
  const held = fault.params?.reservationsHeld
  const total = fault.params?.reservationsTotal
  if (!wholeNumber(held) || !wholeNumber(total) || total === 0 || held >= total) return null
  return { held, total }
}

function sameFault(a: Fault | null | undefined, b: Fault | null | undefined): boolean {
  if (!a || !b) return !a && !b
  return (
    a.code === b.code && a.number === b.number && a.requestId === b.requestId &&
    JSON.stringify(a.params ?? null) === JSON.stringify(b.params ?? null)
  )
}

export function sameJob(a: AnalyticsJob | null, b: AnalyticsJob | null): boolean {
  if (!a || !b) return !a && !b
  return (
    a.revision === b.revision && a.state === b.state && a.total === b.total &&
    a.completed === b.completed && sameFault(a.error, b.error)
  )
}

const finished = (job: AnalyticsJob | null | undefined): job is AnalyticsJob =>
  !!job && typeof job.state === 'string' && job.state !== 'running'

function partsOf(view: FreshnessView | null | undefined): FreshnessPart[] {
  return Array.isArray(view?.parts) ? view.parts.filter(isObject) : []
}

// The parts sorted by name, each its name and fetch instant.
export function freshnessSignature(view: FreshnessView): string {
  return partsOf(view)
    .map((p) => `${p.name ?? ''}:${p.fetchedAt ?? ''}`)
    .sort()
    .join('|')
}

function earliestScheduled(view: FreshnessView): number | null {
  const times = partsOf(view)
    .map((p) => (typeof p.scheduledFetchAt === 'string' ? Date.parse(p.scheduledFetchAt) : Number.NaN))
    .filter((ms) => Number.isFinite(ms))
  return times.length > 0 ? Math.min(...times) : null
}

function progressOfView(view: FreshnessView): ReservationProgress | null {
  const r = view.reservations
  if (!isObject(r)) return null
  return { held: wholeNumber(r.held) ? r.held : 0, total: wholeNumber(r.total) ? r.total : null }
}

export interface FreshnessPollerOptions {
  clock?: () => number
  events?: EventTarget
  // False while the session is being ended: the poller asks nothing and
  // drops the reads under way.
  enabled?: () => boolean
}

// `console` reads the server console's view.
export function createFreshnessPoller(
  client: ApiClient,
  console: boolean,
  refreshing: () => boolean,
  options: FreshnessPollerOptions = {},
) {
  const clock = options.clock ?? Date.now
  const events = options.events ?? window
  const enabled = options.enabled ?? (() => true)
  const status = reactive<FreshnessStatus>({
    view: null,
    at: null,
    completedRuns: 0,
    nextAutomaticRefreshAt: null,
    reservationProgress: null,
    analyticsJob: null,
  })
  const active = ref(true)
  let controller = new AbortController()
  const asking = () => active.value && enabled()
  let reads = 0
  let signature: string | undefined
  let lastFinishedRevision: number | undefined
  let jobsRunning = false

  function updateJob(job: AnalyticsJob | undefined): void {
    const next = job ?? null
    if (!sameJob(status.analyticsJob, next)) status.analyticsJob = next
  }

  async function read(count = true): Promise<void> {
    if (!asking()) return
    const mine = ++reads
    let view: FreshnessView | undefined
    try {
      view = await readFreshness(client, { console }, { background: true, signal: controller.signal })
    } catch {
      if (mine !== reads || !asking()) return
      status.view = null
      status.nextAutomaticRefreshAt = null
      return
    }
    if (mine !== reads || !asking()) return
    status.view = view
    updateJob(view.analyticsJob)
    status.nextAutomaticRefreshAt = earliestScheduled(view)
    status.reservationProgress = progressOfView(view)
    status.at = clock()
    const next = freshnessSignature(view)
    const job = view.analyticsJob
    const newFinished = finished(job) && job.revision !== lastFinishedRevision
    if (count && signature !== undefined && (next !== signature || newFinished)) status.completedRuns++
    signature = next
    if (finished(job)) lastFinishedRevision = job.revision
  }

  async function readJobs(): Promise<void> {
    if (jobsRunning || !asking()) return
    jobsRunning = true
    try {
      const jobs = await readFreshnessJobs(client, { console }, { background: true, signal: controller.signal })
      if (!asking()) return
      const wasRefreshing = status.view?.refreshing === true
      if (status.view) {
        status.view = {
          ...status.view,
          refreshing: jobs.refreshing,
          analyticsJob: jobs.analyticsJob,
          historyProgress: jobs.historyProgress,
        }
      }
      updateJob(jobs.analyticsJob)
      const job = jobs.analyticsJob
      const refreshEnded = wasRefreshing && jobs.refreshing !== true && !refreshing()
      if (refreshEnded || (finished(job) && job.revision !== lastFinishedRevision)) void read(true)
    } catch {
      // the next turn asks again
    } finally {
      jobsRunning = false
    }
  }

  // At once, before the sign-out's own request goes out.
  const stopEnabled = watch(
    enabled,
    (on) => {
      if (on) return
      controller.abort()
      controller = new AbortController()
    },
    { flush: 'sync' },
  )

  const onJobStarted = () => void read(true)
  events.addEventListener(ANALYTICS_JOB_STARTED, onJobStarted)
  void read(false)
  const fullTimer = setInterval(() => void read(true), FULL_READ_MS)
  const jobsTimer = setInterval(() => void readJobs(), JOBS_READ_MS)

  return {
    status,
    read,
    active,
    stop(): void {
      if (!active.value) return
      active.value = false
      clearInterval(fullTimer)
      clearInterval(jobsTimer)
      events.removeEventListener(ANALYTICS_JOB_STARTED, onJobStarted)
      stopEnabled()
      controller.abort()
    },
  }
}

export type FreshnessPoller = ReturnType<typeof createFreshnessPoller>

// --- badge -----------------------------------------------------------------

const knownState = (state: unknown): state is FreshnessState =>
  typeof state === 'string' && (FRESHNESS_STATES as readonly string[]).includes(state)
const usableAge = (age: unknown): age is number => typeof age === 'number' && Number.isFinite(age) && age >= 0

// The highest known state of the parts. Read-only, "fresh" is believed only
// when every part has a known state and every fresh part a usable age.
export function badgeState(parts: readonly FreshnessPart[], readOnly: boolean): BadgeState {
  let highest = -1
  for (const p of parts) {
    if (knownState(p.state)) highest = Math.max(highest, FRESHNESS_STATES.indexOf(p.state))
  }
  if (highest < 0) return 'unknown'
  const state = FRESHNESS_STATES[highest]
  if (
    readOnly && state === 'fresh' &&
    parts.some((p) => !knownState(p.state) || (p.state === 'fresh' && !usableAge(p.ageMs)))
  ) {
    return 'unknown'
  }
  return state
}

export function oldestAgeMs(parts: readonly FreshnessPart[]): number | undefined {
  const ages = parts.map((p) => p.ageMs).filter(usableAge)
  return ages.length > 0 ? Math.max(...ages) : undefined
}

export interface Phrase {
  key: string
  count?: number
}

export function agePhrase(ms: number): Phrase {
  if (ms < 10000) return { key: 'shell.freshness.ageJustNow' }
  if (ms < 60000) return { key: 'shell.freshness.ageSeconds', count: Math.floor(ms / 1000) }
  if (ms < 3600000) return { key: 'shell.freshness.ageMinutes', count: Math.floor(ms / 60000) }
  return { key: 'shell.freshness.ageHours', count: Math.floor(ms / 3600000) }
}

export function stateLabelKey(state: BadgeState): string {
  return state === 'stale' ? 'shell.freshness.sources' : `shell.freshness.${state}`
}

const PART_LABELS: Record<string, string> = {
  'order-inbox': 'serverSync.parts.inbox',
  pharmacy: 'serverSync.parts.pharmacy',
  orders: 'serverSync.parts.orders',
  inventory: 'serverSync.parts.inventory',
  prescriptions: 'serverSync.parts.prescriptions',
  'telemedicine-catalogue': 'serverSync.parts.catalogue',
  'filling-lots': 'serverSync.parts.lots',
  'mail-templates': 'serverSync.parts.mailTemplates',
  'account-roster': 'serverSync.parts.accountRoster',
}

export function partLabelKey(name: unknown): string {
  return (typeof name === 'string' && Object.hasOwn(PART_LABELS, name) ? PART_LABELS[name] : undefined) ??
    'serverSync.parts.other'
}

// The part's age or, for parts that keep no age, its state.
export function partStatusPhrase(part: FreshnessPart): Phrase {
  if (part.state === 'off' || part.state === 'live') return { key: `shell.freshness.${part.state}` }
  return usableAge(part.ageMs) ? agePhrase(part.ageMs) : { key: 'serverSync.notRecorded' }
}

// --- connection banner -----------------------------------------------------

// The failing connection's code and how long it has failed, measured at the
// time of the last freshness answer; nothing while any part is switched off.
export function connectionFailure(
  view: FreshnessView | null,
  at: number | null,
): { code: string; since?: Phrase } | null {
  const c = view?.connection
  if (!c || c.state !== 'failing' || typeof c.code !== 'string' || c.code === '') return null
  if (partsOf(view).some((p) => p.state === 'off')) return null
  const since = typeof c.failingSince === 'string' ? Date.parse(c.failingSince) : Number.NaN
  if (!Number.isFinite(since) || at === null) return { code: c.code }
  const ms = Math.max(0, at - since)
  let phrase: Phrase
  if (ms < 60000) phrase = { key: 'shell.connection.sinceMoment' }
  else if (ms < 3600000) phrase = { key: 'shell.connection.sinceMinutes', count: Math.floor(ms / 60000) }
  else phrase = { key: 'shell.connection.sinceHours', count: Math.floor(ms / 3600000) }
  return { code: c.code, since: phrase }
}
