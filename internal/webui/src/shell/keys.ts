// What the layout provides to its views besides the frame's keys.

import { inject, type InjectionKey } from 'vue'
import type { AnalyticsJob, FreshnessStatus } from './freshness'

export const FRESHNESS_KEY: InjectionKey<FreshnessStatus> = Symbol('kalvento.freshness')
export const ANALYTICS_JOB_KEY: InjectionKey<() => AnalyticsJob | null> = Symbol('kalvento.analytics-job')

export function useFreshness(): FreshnessStatus | null {
  return inject(FRESHNESS_KEY, null)
}
