// A report of a period: loaded when the panel opens and whenever the period
// is complete again, marked as filtering until that load ends, and reloaded
// in the background on its topics.

import { ref } from 'vue'
import { ApiFailure } from '../../../api/fault'
import type { Options } from '../../../api/resource'
import type { PeriodQuery } from '../../../api/serverAnalytics'
import { reloadOnDataChange } from '../../../frame/dataChanges'
import { usePageState, type LoadOptions } from '../../../frame/pageState'
import { periodQuery, type AnalyticsRequest, type Period, type RangeKey } from './analytics'

export function usePeriodReport<T>(o: {
  request: AnalyticsRequest
  load: (query: PeriodQuery, options: Options) => Promise<T>
  range: RangeKey
  topics: string[]
  enabled: () => boolean
  // After every load in the foreground.
  onLoaded?: (report: T) => void
}) {
  const period = ref<Period>({ range: o.range, from: '', to: '' })
  const filtering = ref(false)
  const page = usePageState<T>(
    async (load: LoadOptions) => {
      const query = periodQuery(period.value)
      if (!query) throw new ApiFailure(0, { code: 'request.invalid_parameter' })
      const report = await o.request((opts) => o.load(query, opts), false, load.signal)
      if (!load.background) o.onLoaded?.(report)
      return report
    },
    { immediate: false },
  )

  async function reload(): Promise<void> {
    if (!periodQuery(period.value)) return
    filtering.value = true
    try {
      await page.reload()
    } finally {
      filtering.value = false
    }
  }
  void reload()
  reloadOnDataChange(({ signal }) => page.reload({ background: true, signal }), () => o.enabled() && !filtering.value, o.topics)
  return { period, filtering, page, reload }
}
