import { afterEach, describe, expect, it } from 'vitest'
import { flushPromises } from '@vue/test-utils'
import { setToastSink } from '../../api/notices'
import { releaseInChunks } from '../../production/release'
import { json, type Call } from '../../testing/fakeFetch'
import { inPage, mountWith } from '../../testing/mountWith'
import ReleaseDialog from './ReleaseDialog.vue'

afterEach(() => {
  setToastSink(null)
  document.body.innerHTML = ''
})

const orders = (n: number) => Array.from({ length: n }, (_, i) => `O-${i + 1}`)
const releases = (calls: Call[]) => calls.filter((c) => c.path.endsWith('/releases'))

async function choosePassword(password: string): Promise<void> {
  const select = inPage<HTMLSelectElement>('[data-signature-method]')!
  select.value = 'internal'
  select.dispatchEvent(new Event('change'))
  await flushPromises()
  const confirm = inPage<HTMLInputElement>('[data-signature-confirm]')!
  if (!confirm.checked) confirm.click()
  const field = inPage<HTMLInputElement>('[data-signature-password]')!
  field.value = password
  field.dispatchEvent(new Event('input'))
  await flushPromises()
}

describe('chunked release', () => {
  it('counts identifiers no answer names as failed and stops at a failed request', async () => {
    const sent: string[][] = []
    const partial = await releaseInChunks(orders(3), (chunk) => {
      sent.push(chunk)
      return Promise.resolve([{ id: 'O-1', ok: true }, { id: 'O-9', ok: true }])
    })
    expect(partial).toMatchObject({ signed: ['O-1'], failed: ['O-2', 'O-3'], firstFailed: false })
    const refused = await releaseInChunks(orders(25), (chunk) =>
      chunk[0] === 'O-21' ? Promise.reject(new Error('gone')) : Promise.resolve(chunk.map((id) => ({ id, ok: true }))),
    )
    expect(refused.signed).toHaveLength(20)
    expect(refused).toMatchObject({ failed: orders(25).slice(20), fault: { code: 'internal.error' }, firstFailed: false })
  })
})

describe('ReleaseDialog', () => {
  it('releases 45 protocols in chunks of 20 and stops after a chunk with a failure', async () => {
    const typed: string[] = []
    const { wrapper, server, toasts } = mountWith(ReleaseDialog, {
      props: { ids: orders(45), kind: 'protocols' },
      handler: (call) => {
        if (call.path === '/api/v1/qes-station') return json(200, { ok: true, ready: true, simulated: true })
        typed.push(inPage<HTMLInputElement>('[data-signature-password]')!.value)
        const numbers = (call.body as { orderNumbers: string[] }).orderNumbers
        return json(200, { outcomes: numbers.map((n) => ({ orderNumber: n, ok: n !== 'O-30' })) })
      },
    })
    await flushPromises()
    expect(inPage('[data-signature-station-note]')!.textContent).toContain('nur simuliert')
    await choosePassword('geheim')
    inPage<HTMLButtonElement>('[data-release-submit]')!.click()
    await flushPromises()
    // The password left the form before the requests went out.
    expect(typed).toEqual(['', ''])
    expect(releases(server.calls).map((c) => (c.body as { orderNumbers: string[] }).orderNumbers.length)).toEqual([20, 20])
    expect(releases(server.calls)[0].body).toEqual({ orderNumbers: orders(20), password: 'geheim' })
    const [outcome] = wrapper.emitted('released')![0] as [{ signed: string[]; failed: string[] }]
    expect(outcome.signed).toHaveLength(39)
    expect(outcome.failed).toEqual(['O-30', ...orders(45).slice(40)])
    expect(toasts).toEqual([{ kind: 'warning', message: 'Nur 39 von 45 Protokoll(en) freigegeben.' }])
  })

  it('asks for the password, and shows the field faults of a refused first request in the dialog', async () => {
    const { wrapper, server, toasts } = mountWith(ReleaseDialog, {
      props: { ids: ['B-1'], kind: 'batches' },
      handler: (call) =>
        call.path === '/api/v1/qes-station'
          ? json(200, { ok: false, code: 'signature.card_absent' })
          : json(422, { error: { code: 'validation.failed', params: { fields: [{ field: 'password', code: 'auth.invalid_credentials' }] } } }),
    })
    await flushPromises()
    expect(inPage('[data-signature-station-note]')!.textContent).toBe('Keine Heilberufsausweis-Karte gefunden.')
    await choosePassword('')
    inPage<HTMLButtonElement>('[data-release-submit]')!.click()
    await flushPromises()
    expect(inPage('[data-field-fault="password"]')!.textContent).toContain('erforderlich')
    expect(releases(server.calls)).toHaveLength(0)
    expect(toasts).toHaveLength(1)

    await choosePassword('falsch')
    inPage<HTMLButtonElement>('[data-release-submit]')!.click()
    await flushPromises()
    expect(releases(server.calls)[0].body).toEqual({ batchNumbers: ['B-1'], method: 'internal', password: 'falsch' })
    expect(inPage('[data-field-fault="password"]')).not.toBeNull()
    expect(wrapper.emitted('released')).toBeUndefined()
  })

  it('keeps a demonstration from releasing batches', async () => {
    mountWith(ReleaseDialog, { props: { ids: ['B-1'], kind: 'batches', demo: true }, handler: () => json(200, {}) })
    await flushPromises()
    expect(inPage('[data-release-demo]')).not.toBeNull()
    await choosePassword('x')
    expect(inPage<HTMLButtonElement>('[data-release-submit]')!.disabled).toBe(true)
  })
})
