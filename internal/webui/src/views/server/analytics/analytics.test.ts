import { afterEach, describe, expect, it } from 'vitest'
import { flushPromises } from '@vue/test-utils'
import { setToastSink } from '../../../api/notices'
import { readDailyPerformance } from '../../../api/serverAnalytics'
import { createCatalogue, translatorOf } from '../../../i18n/catalogue'
import { runComposable } from '../../../testing/composable'
import { json, type Call } from '../../../testing/fakeFetch'
import { mountWith } from '../../../testing/mountWith'
import { useAnalyticsRequests } from './analytics'
import DailyPerformancePanel from './DailyPerformancePanel.vue'
import PurchasingPanel from './PurchasingPanel.vue'
import { usePeriodReport } from './usePeriodReport'

afterEach(() => setToastSink(null))

const dayKey = (i: number) => new Date(Date.UTC(2026, 0, 1) + i * 86400000).toISOString().slice(0, 10)

function periodReport(handler: (call: Call) => Response) {
  const loaded: unknown[] = []
  const run = runComposable(
    (api) =>
      usePeriodReport({
        request: useAnalyticsRequests(() => undefined),
        load: (q, o) => readDailyPerformance(api, q, o),
        range: 'custom',
        topics: ['analytics'],
        enabled: () => true,
        onLoaded: (r) => loaded.push(r),
      }),
    { handler },
  )
  return { ...run, loaded }
}

describe('a period report', () => {
  it('requests nothing for a custom period with one date, and fills only after a load in the foreground', async () => {
    const { result: report, server, loaded } = periodReport(() => json(200, { days: [] }))
    await flushPromises()
    report.period.value = { range: 'custom', from: '2026-03-01', to: '' }
    await report.reload()
    expect(server.calls).toHaveLength(0)

    report.period.value = { range: 'custom', from: '2026-03-01', to: '2026-03-07' }
    await report.reload()
    expect(server.calls.map((c) => c.path)).toEqual(['/api/v1/server-management/analytics/daily-performance?range=custom&from=2026-03-01&to=2026-03-07'])
    expect(loaded).toHaveLength(1)
    await report.page.reload({ background: true })
    expect(server.calls).toHaveLength(2)
    expect(loaded).toHaveLength(1)
  })
})

describe('the daily performance', () => {
  it('starts one fill for the last 180 of 200 missing days', async () => {
    const missing = Array.from({ length: 200 }, (_, i) => dayKey(i))
    const { server } = mountWith(DailyPerformancePanel, {
      props: { enabled: true },
      handler: (call) =>
        call.path.endsWith('/fill-jobs')
          ? json(202, { state: 'running', total: 180, completed: 0, revision: 1 })
          : json(200, { missing, days: missing }),
    })
    await flushPromises()
    const fills = server.calls.filter((c) => c.path.endsWith('/fill-jobs'))
    expect(fills).toHaveLength(1)
    expect((fills[0].body as { dayKeys: string[] }).dayKeys).toEqual(missing.slice(20))
  })
})

describe('the purchasing calculator', () => {
  it('refuses a margin of 100 percent', async () => {
    const { wrapper } = mountWith(PurchasingPanel, { props: { products: [] }, handler: () => json(404, {}) })
    expect(wrapper.find('[data-calc-result]').exists()).toBe(true)
    await wrapper.find('#calc-margin').setValue('100')
    expect(wrapper.find('[data-calc-invalid]').text()).toBe(translatorOf(createCatalogue('de'))('inventory.calc.invalid'))
    await wrapper.find('#calc-margin').setValue('99,5')
    expect(wrapper.find('[data-calc-result]').exists()).toBe(true)
    wrapper.unmount()
  })
})

