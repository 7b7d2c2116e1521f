import { afterEach, describe, expect, it } from 'vitest'
import { flushPromises } from '@vue/test-utils'
import { defineComponent } from 'vue'
import { createMemoryHistory, createRouter } from 'vue-router'
import { setToastSink } from '../../api/notices'
import { openRunsOfAll } from '../../production/batches'
import { json, type Call } from '../../testing/fakeFetch'
import { allInPage, inPage, mountWith } from '../../testing/mountWith'
import ProtocolsView from './ProtocolsView.vue'

afterEach(() => {
  setToastSink(null)
  document.body.innerHTML = ''
})

const blank = defineComponent({ render: () => null })

async function at(address: string, handler: (call: Call) => Response, roles = ['staff', 'pharmacist']) {
  const router = createRouter({ history: createMemoryHistory(), routes: [{ path: '/protocols', component: blank }] })
  await router.push(address)
  const mounted = mountWith(ProtocolsView, { handler, router })
  mounted.session.roles = roles as never
  await flushPromises()
  return mounted
}

const row = (orderNumber: string, revision: number, more: Record<string, unknown> = {}) => ({
  orderNumber,
  revision,
  revisionCount: 2,
  isLatest: true,
  customer: 'Eva Muster',
  targetGrams: 10,
  measuredGrams: 10.001,
  status: 'within',
  ...more,
})

describe('protocols tab', () => {
  it('lists one row per order and selects all only latest unreleased revisions', async () => {
    const page = [row('A', 1, { isLatest: false }), row('A', 2), row('B', 1, { released: true, release: { signedBy: 'Dr. K' } })]
    const all = [...page, row('C', 1, { isLatest: false }), row('D', 3)]
    const { server } = await at('/protocols', (call) =>
      json(200, { protocols: call.path.includes('limit=all') ? all : page }),
    )
    expect(server.calls[0].path).toBe('/api/v1/protocols?group=order')
    expect(allInPage('[data-protocol-row]').map((e) => e.getAttribute('data-protocol-row'))).toEqual(['A', 'B'])
    expect(inPage('[data-protocol-row="B"] [data-protocol-released]')!.textContent).toContain('Dr. K')
    expect(inPage<HTMLInputElement>('[data-protocol-row="B"] [data-protocol-select]')!.disabled).toBe(true)

    inPage<HTMLInputElement>('th input[type="checkbox"]')!.click()
    await flushPromises()
    inPage<HTMLButtonElement>('[data-choice="all"]')!.click()
    await flushPromises()
    expect(server.calls.at(-1)!.path).toBe('/api/v1/protocols?group=order&limit=all')
    expect(inPage('[data-protocol-release-open]')!.textContent).toContain('(2)')
    inPage<HTMLButtonElement>('[data-protocol-release-open]')!.click()
    await flushPromises()
    expect(inPage('[data-release-confirm]')!.textContent).toContain('2 Protokoll(e)')
  })

  it('shows only the first 12 characters of the chain head', async () => {
    await at(
      '/protocols',
      (call) =>
        call.path === '/api/v1/protocol-chain'
          ? json(200, { valid: true, count: 7, head: '0123456789abcdef0123' })
          : json(200, { protocols: [] }),
      ['staff', 'tenantAdmin'],
    )
    expect(inPage('[data-protocols-empty]')!.textContent).toContain('noch keine Protokolle')
    inPage<HTMLButtonElement>('[data-chain-check]')!.click()
    await flushPromises()
    const result = inPage('[data-chain-result="intact"]')!.textContent
    expect(result).toContain('0123456789ab')
    expect(result).not.toContain('0123456789abc')
  })

  it('shows the changes of each revision in the history', async () => {
    const { wrapper } = await at('/protocols', (call) =>
      call.path === '/api/v1/protocols/A'
        ? json(200, {
            revisions: [
              { revision: 1, measuredGrams: 10 },
              { revision: 2, measuredGrams: 10.5 },
              { revision: 3, measuredGrams: 10.5 },
            ],
          })
        : json(200, { protocols: [row('A', 3)] }),
    )
    await wrapper.find('[data-row-actions="A"]').trigger('keydown', { key: 'Enter' })
    await flushPromises()
    allInPage('[role="menuitem"]')
      .find((e) => e.textContent?.trim() === 'Verlauf')!
      .dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true }))
    await flushPromises()
    const changes = (n: number) => inPage(`[data-revision="${n}"] [data-revision-changes]`)!.textContent.trim()
    expect(changes(1)).toBe('Erste Fassung')
    expect(changes(2)).toBe('Ist-Gewicht: 10,000 → 10,500')
    expect(changes(3)).toBe('Keine Änderung')
  })
})

describe('a deviating protocol', () => {
  it('carries an unmistakable deviation badge and is released through one confirmation naming it', async () => {
    const { wrapper } = await at('/protocols', () => json(200, { protocols: [row('A', 1, { status: 'exceeded' })] }))
    const badge = inPage('[data-protocol-row="A"] [data-protocol-deviation]')!
    expect(badge.textContent?.trim()).toBe('Abweichung')
    expect(badge.getAttribute('data-tone')).toBe('destructive')
    expect(badge.className).not.toContain('line-through')
    await wrapper.find('[data-row-actions="A"]').trigger('keydown', { key: 'Enter' })
    await flushPromises()
    allInPage('[role="menuitem"]')
      .find((e) => e.textContent?.trim() === 'Freigeben')!
      .dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true }))
    await flushPromises()
    // No yes-or-no question before the dialog: the dialog is the confirmation.
    expect(inPage('[role="alertdialog"]')).toBeNull()
    expect(inPage('[data-release-confirm]')!.textContent).toContain('1 Protokoll(e)')
    expect(allInPage('[data-release-items] li').map((e) => e.textContent)).toEqual(['A'])
  })
})

describe('batch tab', () => {
  it('collects the open runs of every page and fails on an early empty page', async () => {
    const pages: Record<number, string[]> = { 1: ['R1', 'R2'], 2: ['R3'] }
    const read = (page: number) =>
      Promise.resolve({
        items: (pages[page] ?? []).map((b) => ({ batchNumber: b, status: b === 'R2' ? 'released' : 'open' })),
        total: 3,
      })
    expect((await openRunsOfAll(read)).map((r) => r.batchNumber)).toEqual(['R1', 'R3'])
    delete pages[2]
    await expect(openRunsOfAll(read)).rejects.toThrow()
  })

  it('pages on the server in the newest-first order and offers boxes only for open runs', async () => {
    const { server } = await at('/protocols?view=batch', () =>
      json(200, {
        items: [
          { batchNumber: 'R1', status: 'open', product: { name: 'Blüte' } },
          { batchNumber: 'R2', status: 'released', release: { signedBy: 'Dr. K', integrity: 'verified' } },
          { batchNumber: 'R3', status: 'released', release: { integrity: 'unknown' } },
        ],
        total: 3,
      }),
    )
    expect(server.calls[0].path).toBe('/api/v1/batch-production?page=1&size=10&sort=producedAt&order=desc')
    expect(allInPage('[data-batch-select]')).toHaveLength(1)
    expect(allInPage('[data-batch-tone]').map((e) => e.getAttribute('data-batch-tone'))).toEqual([
      'open',
      'released',
      'unverifiable',
    ])
  })

  it('names the selected runs that are released without package weights, from every page', async () => {
    const run = (batchNumber: string, weights?: number[]) => ({
      batchNumber,
      status: 'open',
      packageCount: 2,
      ...(weights ? { weighedAmountsMg: weights } : {}),
    })
    // The page shown holds two of the four; selecting all reads the others.
    const shown = [run('W1', [5000, 5010]), run('N1')]
    const rest = [run('N2', [5000]), run('W2', [4990, 5000])]
    await at('/protocols?view=batch', (call) =>
      json(200, { items: call.path.includes('size=100') ? [...shown, ...rest] : shown, total: 4 }),
    )
    inPage<HTMLInputElement>('th input[type="checkbox"]')!.click()
    await flushPromises()
    inPage<HTMLButtonElement>('[data-choice="all"]')!.click()
    await flushPromises()
    inPage<HTMLButtonElement>('[data-batch-release-open]')!.click()
    await flushPromises()
    const note = inPage('[data-release-unweighed]')!
    expect(note.textContent).toContain('(2): N1, N2')
    expect(note.textContent).not.toContain('W1')
    expect(inPage('[data-release-confirm]')!.textContent).toContain('4 Charge(n)')
  })
})
