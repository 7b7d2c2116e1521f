// What the console's analytics panels share: the period and its query, the
// day keys of a fill, the one request function of the panels, and the
// start of a fill job.

import { computed, getCurrentInstance, onBeforeUnmount, ref } from 'vue'
import type { ApiClient } from '../../../api/client'
import { faultOf, isUnauthorized } from '../../../api/fault'
import { showFault } from '../../../api/notices'
import type { Options } from '../../../api/resource'
import { startFillJob, type PeriodQuery } from '../../../api/serverAnalytics'
import { ANALYTICS_JOB_STARTED, type FreshnessPoller } from '../../../shell/freshness'

export const RANGES = ['today', 'yesterday', 'week', 'month', 'custom'] as const
export type RangeKey = (typeof RANGES)[number]
export interface Period {
  range: RangeKey
  from: string
  to: string
}
const RANGE_QUERY: Record<RangeKey, string> = { today: 'heute', yesterday: 'gestern', week: '7tage', month: 'monat', custom: 'custom' }

// The period as the routes take it; a custom period only once both of its
// dates are set.
export function periodQuery(p: Period): PeriodQuery | null {
  if (p.range !== 'custom') return { range: RANGE_QUERY[p.range] }
  if (p.from === '' || p.to === '') return null
  return { range: 'custom', from: p.from, to: p.to }
}

export const FILL_LIMIT = 180

// The days to fill: trimmed, blanks dropped, each once, the last 180.
export function fillDayKeys(...lists: ReadonlyArray<readonly string[]>): string[] {
  const keys = [...new Set(lists.flat().map((k) => k.trim()).filter((k) => k !== ''))]
  return keys.slice(-FILL_LIMIT)
}

// The panels' requests: cancelled when the panel goes, in the background
// unless they write, and a 401 asks the console for its state.
export function useAnalyticsRequests(refreshState: () => void) {
  const controller = new AbortController()
  if (getCurrentInstance()) onBeforeUnmount(() => controller.abort())
  return async function request<T>(call: (options: Options) => Promise<T>, write = false, signal?: AbortSignal): Promise<T> {
    const own = new AbortController()
    const stop = () => own.abort()
    controller.signal.addEventListener('abort', stop, { once: true })
    signal?.addEventListener('abort', stop, { once: true })
    if (controller.signal.aborted) own.abort()
    try {
      return await call({ background: !write, signal: own.signal })
    } catch (err) {
      if (isUnauthorized(err)) refreshState()
      throw err
    } finally {
      controller.signal.removeEventListener('abort', stop)
    }
  }
}
export type AnalyticsRequest = ReturnType<typeof useAnalyticsRequests>

// Starting a fill of missing days: never while one runs, here or as the
// freshness view reports it.
export function useFillJob(api: ApiClient, request: AnalyticsRequest, poller: Pick<FreshnessPoller, 'status'> | null | undefined) {
  const starting = ref(false)
  const running = computed(() => starting.value || poller?.status.analyticsJob?.state === 'running')
  async function start(keys: string[]): Promise<boolean> {
    if (running.value || keys.length === 0) return false
    starting.value = true
    try {
      const job = await request((o) => startFillJob(api, { dayKeys: keys }, o), true)
      if (poller) poller.status.analyticsJob = job
      window.dispatchEvent(new Event(ANALYTICS_JOB_STARTED))
      return true
    } catch (err) {
      showFault(faultOf(err))
      return false
    } finally {
      starting.value = false
    }
  }
  return { starting, running, start }
}

// Fills started by the daily panel itself, each set of days once; a set is
// forgotten once none of its days is missing.
export function autoFillMemory() {
  const started: string[][] = []
  return {
    // Whether the days call for a fill now (and remembers them).
    claim(keys: string[]): boolean {
      const missing = new Set(keys)
      for (let i = started.length - 1; i >= 0; i--) if (!started[i].some((k) => missing.has(k))) started.splice(i, 1)
      const signature = keys.join(',')
      if (keys.length === 0 || started.some((s) => s.join(',') === signature)) return false
      started.push(keys)
      return true
    },
  }
}

// A change in percent against the previous period, as the cards show it.
export function changeText(value: number | null | undefined): { key: string; value?: string } {
  if (value === null || value === undefined || !Number.isFinite(value)) return { key: 'analytics.change.none' }
  const pct = value
  return { key: 'analytics.change.value', value: `${pct > 0 ? '+' : pct < 0 ? '−' : '±'}${Math.abs(pct).toFixed(1)}` }
}
