import { afterEach, describe, expect, it, vi } from 'vitest'
import { flushPromises } from '@vue/test-utils'
import { setToastSink } from '../../api/notices'
import { adviceKey, scaleTone, stabilityShare } from '../../production/scale'
import { json, type Call } from '../../testing/fakeFetch'
import { mountWith } from '../../testing/mountWith'
import ScalePanel from './ScalePanel.vue'

afterEach(() => {
  setToastSink(null)
  vi.useRealTimers()
  document.body.innerHTML = ''
})

const weightCalls = (calls: Call[]) => calls.filter((c) => c.path.startsWith('/api/v1/scale/weight'))

function balance(reading: unknown, status: unknown = { ok: true, commands: ['tare', 'zero'] }) {
  return (call: Call) => {
    if (call.path === '/api/v1/scale') return json(200, status)
    if (call.path.startsWith('/api/v1/scale/weight')) {
      return typeof reading === 'function' ? (reading as () => Response)() : json(200, reading)
    }
    return json(200, { ok: true })
  }
}

describe('balance readings', () => {
  it('turns the held time into a share of full stability', () => {
    const cases: Array<[unknown, number]> = [
      [1500, 50],
      [4000, 100],
      [3000, 100],
      [1, 0],
      [0, 0],
      [-10, 0],
      [Number.NaN, 0],
      [Number.POSITIVE_INFINITY, 0],
      [undefined, 0],
      ['1500', 0],
    ]
    for (const [held, share] of cases) expect(stabilityShare(held), String(held)).toBe(share)
  })

  it('reads unknown or missing advice as settling and derives the tone', () => {
    expect(adviceKey('pan-empty')).toBe('scale.advice.pan-empty')
    expect(adviceKey('spilled')).toBe('scale.advice.settling')
    expect(adviceKey(undefined)).toBe('scale.advice.settling')
    expect(scaleTone({ ok: true, ready: true, advice: 'device-error' }, null)).toBe('ready')
    expect(scaleTone({ ok: true, advice: 'device-error' }, null)).toBe('fault')
    expect(scaleTone(null, 'scale.busy')).toBe('fault')
    expect(scaleTone(null, null)).toBe('settling')
  })
})

describe('ScalePanel', () => {
  it('keeps a simulated settled reading from being accepted and marks it', async () => {
    const { wrapper } = mountWith(ScalePanel, {
      handler: balance({ ok: true, ready: true, simulated: true, grams: 2.5, heldMs: 1500, advice: 'ready' }),
    })
    await flushPromises()
    expect(wrapper.find('[data-scale-simulated]').exists()).toBe(true)
    expect(wrapper.find<HTMLButtonElement>('[data-scale-accept]').element.disabled).toBe(true)
    expect(wrapper.find('[data-scale-stability]').attributes('aria-valuenow')).toBe('50')
    wrapper.unmount()
    // A demonstration weighs on the simulator: its readings are what the
    // bench works with, still marked as simulated.
    const demo = mountWith(ScalePanel, {
      props: { acceptSimulated: true },
      handler: balance({ ok: true, ready: true, simulated: true, grams: 2.5, stability: 'stable', heldMs: 3000, advice: 'ready' }),
    })
    await flushPromises()
    expect(demo.wrapper.find('[data-scale-simulated]').exists()).toBe(true)
    await demo.wrapper.find('[data-scale-accept]').trigger('click')
    expect(demo.wrapper.emitted('accept')).toEqual([[2.5, 'stable']])
    demo.wrapper.unmount()
  })

  it('shows a load lighter than the tare in effect as below it, not as an empty pan', async () => {
    const { wrapper } = mountWith(ScalePanel, {
      handler: balance(
        { ok: true, ready: false, grams: null, advice: 'pan-empty', belowTareGrams: 0.01, taredAt: '2026-03-02T09:15:00Z' },
        { ok: true, commands: ['tare'], taredAt: '2026-03-02T09:15:00Z' },
      ),
    })
    await flushPromises()
    expect(wrapper.find('[data-scale-grams]').text()).toBe('−0,01')
    expect(wrapper.find('[data-scale-below-tare]').exists()).toBe(true)
    expect(wrapper.find('[data-scale-advice]').text()).toContain('0,01 g unter der Tara')
    expect(wrapper.find('[data-scale-advice]').text()).not.toContain('Die Waagschale ist leer')
    expect(wrapper.find<HTMLButtonElement>('[data-scale-accept]').element.disabled).toBe(true)
    wrapper.unmount()
  })

  it('accepts a settled real reading with its grams and stability', async () => {
    const { wrapper } = mountWith(ScalePanel, {
      handler: balance({ ok: true, ready: true, grams: 1.2345, stability: 'stable', heldMs: 4000, advice: 'odd' }),
    })
    await flushPromises()
    expect(wrapper.find('[data-scale-grams]').text()).toBe('1,235')
    expect(wrapper.find('[data-scale-advice]').text()).toBe('Der Messwert beruhigt sich …')
    expect(wrapper.find('[data-scale-stability]').attributes('aria-valuenow')).toBe('100')
    await wrapper.find('[data-scale-accept]').trigger('click')
    expect(wrapper.emitted('accept')).toEqual([[1.2345, 'stable']])
    wrapper.unmount()
  })

  it('polls once a second and stops for good after auth.required', async () => {
    vi.useFakeTimers()
    let answers = 0
    const { wrapper, server } = mountWith(ScalePanel, {
      handler: balance(() =>
        ++answers === 1
          ? json(200, { ok: false, code: 'scale.busy' })
          : json(401, { error: { code: 'auth.required' } }),
      ),
    })
    await vi.advanceTimersByTimeAsync(0)
    expect(weightCalls(server.calls)).toHaveLength(1)
    expect(weightCalls(server.calls)[0].path).toBe('/api/v1/scale/weight?wait=3400')
    expect(weightCalls(server.calls)[0].headers['X-Kalvento-Background']).toBe('1')
    expect(wrapper.find('[data-scale-manual]').exists()).toBe(true)
    await vi.advanceTimersByTimeAsync(1000)
    expect(weightCalls(server.calls)).toHaveLength(2)
    await vi.advanceTimersByTimeAsync(10000)
    expect(weightCalls(server.calls)).toHaveLength(2)
    wrapper.unmount()
  })

  it('stops asking once it goes away', async () => {
    vi.useFakeTimers()
    const { wrapper, server } = mountWith(ScalePanel, { handler: balance({ ok: true, grams: 1, heldMs: 10 }) })
    await vi.advanceTimersByTimeAsync(0)
    wrapper.unmount()
    await vi.advanceTimersByTimeAsync(5000)
    expect(weightCalls(server.calls)).toHaveLength(1)
  })

  it('says when no balance is set up', async () => {
    const { wrapper } = mountWith(ScalePanel, {
      handler: balance({ ok: false, code: 'scale.agent_not_configured' }, { ok: false }),
    })
    await flushPromises()
    expect(wrapper.find('[data-scale-unavailable]').text()).toContain('Keine Waage eingerichtet.')
    expect(wrapper.find('[data-scale-accept]').exists()).toBe(false)
    wrapper.unmount()
  })

  it('tares once by itself and warns when that fails; a manual command failure is a fault toast', async () => {
    const { wrapper, server, toasts } = mountWith(ScalePanel, {
      props: { autoTare: true },
      handler: (call) => {
        if (call.path === '/api/v1/scale/tare') return json(200, { ok: false })
        if (call.path === '/api/v1/scale/zero') return json(200, { ok: false, code: 'scale.command_refused' })
        return balance({ ok: true, grams: 0, heldMs: 0, commands: ['tare', 'zero'] })(call)
      },
    })
    await flushPromises()
    expect(server.calls.filter((c) => c.path === '/api/v1/scale/tare')).toHaveLength(1)
    expect(toasts).toEqual([{ kind: 'warning', message: 'Automatisches Tarieren fehlgeschlagen' }])
    // Only after its tare does it say a load would stay on the display.
    expect(wrapper.emitted('settled')).toHaveLength(1)
    await wrapper.find('[data-scale-zero]').trigger('click')
    await flushPromises()
    expect(toasts[1]).toEqual({ kind: 'error', message: 'Die Waage hat den Befehl abgelehnt.' })
    wrapper.unmount()
  })
})

describe('ScalePanel tare', () => {
  const tares = (calls: Call[]) => calls.filter((c) => c.path === '/api/v1/scale/tare')

  it('tares by itself only an empty pan with no tare in effect, and says why it left a load', async () => {
    const cases = [
      { name: 'an empty pan', reading: { ok: true, grams: 0.1, advice: 'pan-empty' }, status: {}, tared: 1, skipped: null },
      { name: 'a load left on the pan', reading: { ok: true, grams: 5.01, stable: true, stability: 'stable', advice: 'ready' }, status: {}, tared: 0, skipped: '5,01' },
      { name: 'a tare in effect', reading: { ok: true, grams: 0, advice: 'pan-empty', taredAt: '2026-03-02T09:15:00Z' }, status: { taredAt: '2026-03-02T09:15:00Z' }, tared: 0, skipped: null },
    ]
    for (const c of cases) {
      const { wrapper, server } = mountWith(ScalePanel, {
        props: { autoTare: true },
        handler: (call) => {
          if (call.path === '/api/v1/scale/tare') return json(200, { ok: true, taredAt: '2026-03-02T10:42:13Z' })
          return balance(c.reading, { ok: true, commands: ['tare', 'zero'], ...c.status })(call)
        },
      })
      await flushPromises()
      expect(tares(server.calls), c.name).toHaveLength(c.tared)
      const skipped = wrapper.find('[data-scale-tare-skipped]')
      expect(skipped.exists() ? skipped.text() : null, c.name).toBe(
        c.skipped === null ? null : `Nicht automatisch tariert: Auf der Waage liegen ${c.skipped} g. Nehmen Sie die Last ab, oder tarieren Sie, wenn es ein Behälter ist.`,
      )
      expect(wrapper.emitted('settled'), c.name).toHaveLength(1)
      wrapper.unmount()
    }
  })

  it('shows a reading as net since the tare, with the load it took, until a zero', async () => {
    let taredAt: string | undefined
    let grams = 5.01
    const { wrapper } = mountWith(ScalePanel, {
      handler: (call) => {
        if (call.path === '/api/v1/scale/tare') {
          taredAt = '2026-03-02T10:42:13Z'
          grams = 0
          return json(200, { ok: true, commands: null, taredAt })
        }
        if (call.path === '/api/v1/scale/zero') {
          taredAt = undefined
          return json(200, { ok: true, commands: null })
        }
        return balance({ ok: true, grams, stability: 'stable', advice: 'ready', ready: true, taredAt, commands: ['tare', 'zero'] })(call)
      },
    })
    await flushPromises()
    expect(wrapper.find('[data-scale-net]').exists()).toBe(false)
    expect(wrapper.find('[data-scale-no-tare]').text()).toBe('Keine Tara bekannt')
    await wrapper.find('[data-scale-tare]').trigger('click')
    await flushPromises()
    const net = wrapper.find('[data-scale-net]')
    expect(net.attributes('data-scale-tared-at')).toBe('2026-03-02T10:42:13Z')
    expect(net.text()).toContain('Netto')
    expect(net.text()).toContain('tariert seit')
    expect(net.text()).toContain('Tara 5,01 g')
    await wrapper.find('[data-scale-zero]').trigger('click')
    await flushPromises()
    expect(wrapper.find('[data-scale-net]').exists()).toBe(false)
    wrapper.unmount()
  })
})
