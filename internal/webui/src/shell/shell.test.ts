import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { mount } from '@vue/test-utils'
import { createPinia } from 'pinia'
import { createApiClient } from '../api/client'
import { createCatalogue } from '../i18n/catalogue'
import { localDayKey } from '../lib/formatters'
import { useSession } from '../session/store'
import { fakeFetch, json, never } from '../testing/fakeFetch'
import AppBanners from './AppBanners.vue'
import DailyPharmacistBar from './DailyPharmacistBar.vue'
import DataFreshnessBadge from './DataFreshnessBadge.vue'
import { pharmacistCandidates, todaysPharmacist } from './dailyPharmacist'
import { ANALYTICS_JOB_STARTED, createFreshnessPoller, reservationProgressOf, type FreshnessPart } from './freshness'
import { createQuitPrompt, parseQuitRequest } from './quitRequest'
import { brandSidebarColours, contrastRatio, parseHexColour } from './sidebarColour'

const global = () => ({ plugins: [createCatalogue('de'), createPinia()] })

afterEach(() => vi.useRealTimers())

describe('sidebar colour', () => {
  it('takes a brand colour only when every sidebar text stays readable on it', () => {
    const destructive = parseHexColour('#cc2729')!
    const cases: Array<[string, number, boolean]> = [
      ['dbeafe', 4.43, false],
      ['#eef2e9', 4.76, true],
      ['#FFFFFF', 5.4, true],
    ]
    for (const [colour, contrast, used] of cases) {
      expect(contrastRatio(parseHexColour(colour)!, destructive), colour).toBeCloseTo(contrast, 1)
      expect(brandSidebarColours(colour) !== undefined, colour).toBe(used)
    }
    expect(brandSidebarColours('eef2e9')).toEqual({ background: '#eef2e9', accent: '#f0f3eb', border: '#f2f5ee' })
    for (const bad of ['#fff', 'eef2e9ff', 'navy', 42, null]) expect(brandSidebarColours(bad)).toBeUndefined()
  })
})

describe('server quit dialog', () => {
  function shellWindow(bound = true) {
    const listeners = new Map<string, (data: unknown) => void>()
    const quit = {
      Acknowledge: vi.fn(() => Promise.resolve(true)),
      Confirm: vi.fn(() => Promise.resolve(false)),
      Cancel: vi.fn(() => Promise.resolve(undefined)),
    }
    const win = {
      kalvento: {
        ...(bound ? { app: { NativeServerQuit: quit } } : {}),
        events: {
          on: (name: string, cb: (data: unknown) => void) => {
            listeners.set(name, cb)
            return () => listeners.delete(name)
          },
        },
      },
    } as unknown as Window
    const emit = async (data: unknown) => {
      listeners.get('kalvento:server-quit-requested')?.(data)
      await Promise.resolve()
      await Promise.resolve()
    }
    return { win, quit, emit, listeners }
  }

  it('ignores malformed requests', async () => {
    const bad = [
      { id: 1, clients: Array.from({ length: 1001 }, (_, i) => `ws-${i}`), clientsKnown: true },
      { id: 1.5, clients: [], clientsKnown: true },
      { id: 1, clients: [] },
      { id: 1, clients: [7], clientsKnown: true },
      [1],
      null,
    ]
    const { win, quit, emit } = shellWindow()
    const prompt = createQuitPrompt(win)
    for (const data of bad) {
      expect(parseQuitRequest(data), JSON.stringify(data)?.slice(0, 40)).toBeUndefined()
      await emit(data)
    }
    expect(quit.Acknowledge).not.toHaveBeenCalled()
    expect(prompt.state.request).toBeNull()
    expect(parseQuitRequest({ id: 1, clients: Array(1000).fill('ws'), clientsKnown: true })?.clients).toHaveLength(1000)
  })

  it('opens an acknowledged request and hides when quitting is refused', async () => {
    const { win, quit, emit, listeners } = shellWindow()
    const prompt = createQuitPrompt(win)
    expect(prompt.active).toBe(true)
    await emit({ id: 7, clients: ['Rezeptur'], clientsKnown: true })
    expect(quit.Acknowledge).toHaveBeenCalledWith(7)
    expect(prompt.state.request?.id).toBe(7)
    await prompt.confirm()
    expect(quit.Confirm).toHaveBeenCalledWith(7)
    expect(prompt.state.request).toBeNull()
    await emit({ id: 8, clients: [], clientsKnown: false })
    prompt.cancel()
    expect(quit.Cancel).toHaveBeenCalledWith(8)
    prompt.stop()
    expect(listeners.size).toBe(0)
    expect(createQuitPrompt(shellWindow(false).win).active).toBe(false)
    expect(createQuitPrompt({} as Window).active).toBe(false)
  })
})

describe('pharmacist of the day', () => {
  it('ends a nomination at midnight', async () => {
    const evening = new Date(2026, 2, 14, 23, 59)
    const settings = { cannabis: { dailyPharmacistName: ' Dr. Weber ', dailyPharmacistDate: localDayKey(evening) } }
    const wrapper = mount(DailyPharmacistBar, { props: { settings, at: evening }, global: global() })
    expect(wrapper.find('[data-daily-pharmacist-name]').text()).toBe('Dr. Weber')
    expect(wrapper.find('[data-attention-badge]').exists()).toBe(false)
    await wrapper.setProps({ at: new Date(2026, 2, 15, 0, 1) })
    expect(wrapper.find('[data-daily-pharmacist-name]').text()).toBe('Noch nicht benannt')
    expect(wrapper.find('[data-attention-badge]').exists()).toBe(true)
  })

  it('offers the signed-in pharmacist first, then the other active pharmacists', () => {
    const settings = {
      users: [
        { id: 'me', name: 'Erika', role: 'pharmacist', active: true },
        { id: 'a', name: ' Jonas ', role: 'pharmacist', active: true },
        { id: 'b', name: 'Lena', role: 'assistant', active: true },
        { id: 'c', name: 'Mia', role: 'pharmacist', active: false },
        { id: 'd', name: 'Jonas', role: 'admin', active: true },
        { id: 'e', name: '  ', role: 'pharmacist', active: true },
      ],
    }
    expect(pharmacistCandidates(settings, { displayName: 'Erika', role: 'pharmacist' }, 'me')).toEqual(['Erika', 'Jonas'])
    expect(pharmacistCandidates(settings, { displayName: 'Erika', role: 'assistant' }, 'me')).toEqual(['Jonas'])
    expect(todaysPharmacist({ cannabis: { dailyPharmacistName: 'X', dailyPharmacistDate: '2026-3-14' } }, new Date(2026, 2, 14))).toBe('')
  })
})

describe('freshness badge and banner', () => {
  const part = (name: string, state: string, ageMs: number | null): FreshnessPart => ({ name, state, ageMs, fetchedAt: null })
  function badge(parts: FreshnessPart[] | null) {
    const wrapper = mount(DataFreshnessBadge, {
      props: { readOnly: true, freshness: parts ? { parts } : null },
      global: global(),
    })
    const status = wrapper.find('[role="status"]')
    return [status.text(), status.attributes('aria-label')]
  }

  it('labels the highest state with the oldest age', () => {
    const cases: Array<[FreshnessPart[] | null, string, string]> = [
      [[part('orders', 'fresh', 5000), part('inventory', 'fresh', 300000)], 'Aktuell', 'Aktuell · vor 5 Minuten'],
      [[part('orders', 'fresh', 5000), part('inventory', 'stale', 7200000)], 'Quellen veraltet', 'Quellen veraltet · vor 2 Stunden'],
      [[part('orders', 'fresh', null)], 'Stand unbekannt', 'Stand unbekannt'],
      [[part('orders', 'fresh', 1000), part('x', '', 1000)], 'Stand unbekannt', 'Stand unbekannt'],
      [[part('orders', 'live', 40000)], 'Live', 'Live'],
      [null, 'Stand unbekannt', 'Stand unbekannt'],
    ]
    for (const [parts, label, name] of cases) expect(badge(parts), JSON.stringify(parts)).toEqual([label, name])
  })

  it('tells how long the partner connection has failed, in hours after an hour', () => {
    const at = Date.parse('2026-03-14T12:00:00Z')
    const cases: Array<[number, string]> = [
      [30 * 1000, 'seit gerade eben'],
      [59 * 60000, 'seit 59 Minuten'],
      [90 * 60000, 'seit 1 Stunde'],
    ]
    for (const [ms, since] of cases) {
      const connection = { state: 'failing', code: 'partner.unreachable', failingSince: new Date(at - ms).toISOString() }
      const wrapper = mount(AppBanners, { props: { freshness: { connection, parts: [] }, at }, global: global() })
      const banner = wrapper.find('[data-banner="connection"]')
      expect(banner.text(), `${ms}`).toContain(since)
    }
    const off = { connection: { state: 'failing', code: 'partner.unreachable' }, parts: [part('orders', 'off', null)] }
    expect(mount(AppBanners, { props: { freshness: off, at }, global: global() }).find('[data-banner]').exists()).toBe(false)
  })

  it('says in test mode what becomes of a print, naming the menu entry where prints are counted', () => {
    const pinia = createPinia()
    useSession(pinia).setTestMode(true)
    const catalogue = createCatalogue('de')
    const wrapper = mount(AppBanners, { global: { plugins: [catalogue, pinia] } })
    const text = wrapper.find('[data-banner="test-mode"]').text()
    expect(text).toContain('nur simuliert')
    expect(text).toContain(catalogue.global.t('nav.printLogs'))
    expect(text).not.toContain('Testansicht')
  })
})

describe('freshness poller', () => {
  beforeEach(() => vi.useFakeTimers())

  it('counts runs when the parts were fetched anew and follows the end of a refresh', async () => {
    let fetchedAt = 'a'
    let refreshing = false
    const server = fakeFetch(({ path }) =>
      path.endsWith('?view=jobs')
        ? json(200, { refreshing })
        : json(200, { refreshing, parts: [{ name: 'orders', state: 'fresh', fetchedAt, ageMs: 1 }] }),
    )
    const events = new EventTarget()
    const poller = createFreshnessPoller(createApiClient({ fetch: server.fetch }), false, () => false, { events })
    await vi.advanceTimersByTimeAsync(0)
    expect(poller.status.completedRuns).toBe(0)
    fetchedAt = 'b'
    events.dispatchEvent(new Event(ANALYTICS_JOB_STARTED))
    await vi.advanceTimersByTimeAsync(0)
    expect(poller.status.completedRuns).toBe(1)
    refreshing = true
    await poller.read()
    expect(poller.status.completedRuns).toBe(1) // unchanged parts
    refreshing = false
    fetchedAt = 'c'
    await vi.advanceTimersByTimeAsync(2000) // the jobs read sees the refresh end
    expect(poller.status.completedRuns).toBe(2)
    const fulls = server.calls.filter((c) => !c.path.includes('view=jobs'))
    expect(fulls.every((c) => c.headers['X-Kalvento-Background'] === '1')).toBe(true)
    poller.stop()
  })

  it('forgets the view when a read fails and drops an older answer', async () => {
    const answers: Array<() => Promise<Response> | Response> = [
      () => json(200, { parts: [{ name: 'orders', state: 'fresh', scheduledFetchAt: '2026-03-14T12:00:00Z' }, { name: 'x', scheduledFetchAt: '2026-03-14T11:00:00Z' }] }),
      () => json(404, {}),
    ]
    const server = fakeFetch(({ path }) => (path.includes('view=jobs') ? never() : (answers.shift() ?? never)()))
    const poller = createFreshnessPoller(createApiClient({ fetch: server.fetch }), false, () => false, {
      events: new EventTarget(),
    })
    await vi.advanceTimersByTimeAsync(0)
    expect(poller.status.nextAutomaticRefreshAt).toBe(Date.parse('2026-03-14T11:00:00Z'))
    await poller.read()
    expect([poller.status.view, poller.status.nextAutomaticRefreshAt]).toEqual([null, null])
    poller.stop()
  })

  it('reads the reservation progress of a fault', () => {
    const fault = (params: Record<string, unknown>) => ({ code: 'data.reservations_incomplete', params })
    expect(reservationProgressOf(fault({ reservationsHeld: 3, reservationsTotal: 10 }))).toEqual({ held: 3, total: 10 })
    for (const params of [
      { reservationsHeld: 10, reservationsTotal: 10 },
      { reservationsHeld: 0, reservationsTotal: 0 },
      { reservationsHeld: 1.5, reservationsTotal: 10 },
      { reservationsHeld: -1, reservationsTotal: 10 },
    ]) {
      expect(reservationProgressOf(fault(params)), JSON.stringify(params)).toBeNull()
    }
    expect(reservationProgressOf({ code: 'data.refresh_incomplete', params: { reservationsHeld: 1, reservationsTotal: 2 } })).toBeNull()
  })
})
