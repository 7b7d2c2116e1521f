import { afterEach, describe, expect, it, vi } from 'vitest'
import { flushPromises } from '@vue/test-utils'
import { setToastSink } from '../api/notices'
import { json } from '../testing/fakeFetch'
import { callsTo, mountView } from '../testing/viewHarness'
import AccountView from './account/AccountView.vue'
import HelpView from './help/HelpView.vue'
import { matchesSearch, type HelpCode } from './help/faultNumbers'
import StartView from './start/StartView.vue'

afterEach(() => {
  setToastSink(null)
  vi.useRealTimers()
  document.body.innerHTML = ''
})

describe('start page', () => {
  it('links five cards with their counts to the filtered inboxes', async () => {
    const { wrapper } = await mountView(StartView, ({ path }) => {
      if (path.startsWith('/api/v1/orders')) {
        return json(200, { orders: [], summary: { approvalRequired: 2, ready: 3, pickupReady: 4, stale: 5 } })
      }
      return json(200, { rows: [{ id: 'r1', status: 'new' }, { id: 'r2', status: 'accepted' }, { id: 'r3', status: 'new' }] })
    })
    const cards = wrapper.findAll('[data-shortcut]').map((c) => [c.attributes('href'), c.find('[data-shortcut-count]').text()])
    expect(cards).toEqual([
      ['/orders?view=prescriptions&status=new', '2'],
      ['/stations?room=office&approval=required', '2'],
      ['/stations?room=office&ready=1', '3'],
      ['/stations?room=office&pickupReady=1', '4'],
      ['/stations?room=office&stale=1', '5'],
    ])
    wrapper.unmount()
  })

  it('counts from the lists without a summary and keeps the order cards when prescriptions fail', async () => {
    const { wrapper, server } = await mountView(StartView, ({ path }) => {
      if (path.startsWith('/api/v1/orders')) {
        const row = (orderNumber: string, required: boolean, approved: boolean) => ({ orderNumber, intakeApproval: { required, approved } })
        return json(200, { orders: [row('A', true, false), row('B', true, true), row('C', false, false)], ready: ['A', 'B'], stale: [] })
      }
      return json(503, { error: { code: 'internal.unavailable' } })
    })
    expect(callsTo(server, '/api/v1/orders')[0].path).toBe('/api/v1/orders?maxAgeDays=14')
    const counts = wrapper.findAll('[data-shortcut-count]').map((c) => c.text())
    expect(counts).toEqual(['—', '1', '2', '—', '0'])
    expect(wrapper.find('[data-prescription-fault]').text()).toContain('Der Dienst ist gerade nicht verfügbar.')
    wrapper.unmount()
  })
})

describe('help page', () => {
  const codes: HelpCode[] = [
    { number: 'KV-1001', code: 'validation.required', class: 1 },
    { number: 'KV-1070', code: 'validation.out_of_range', class: 1 },
    { number: 'KV-1010', code: 'request.invalid_parameter', class: 1 },
    { number: 'KV-2100', code: 'auth.required', class: 2 },
    { number: 'KV-9005', code: 'internal.error', class: 9 },
  ]

  it('finds a four-digit number exactly however the prefix is written, three digits by containment', () => {
    const cases: Array<[string, string[]]> = [
      ['1001', ['KV-1001']],
      ['kv1001', ['KV-1001']],
      ['KV-1001', ['KV-1001']],
      ['kv 1001', ['KV-1001']],
      [' Kv - 1001 ', ['KV-1001']],
      ['100', ['KV-1001', 'KV-2100']],
      ['1070', ['KV-1070']],
      ['AUTH', ['KV-2100']],
      ['', codes.map((c) => c.number)],
    ]
    for (const [input, want] of cases) {
      expect(codes.filter((c) => matchesSearch(c, input)).map((c) => c.number), input).toEqual(want)
    }
  })

  it('filters the table after typing pauses and returns to page 1', async () => {
    const many = Array.from({ length: 25 }, (_, i) => ({ number: `KV-1${String(i).padStart(3, '0')}`, code: `x.c${i}`, class: 1 }))
    const { wrapper } = await mountView(HelpView, () => json(200, { codes: [...many, ...codes.slice(1)] }))
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] })
    await wrapper.find('[data-pagination] button[aria-label="Nächste Seite"]').trigger('click')
    expect(wrapper.find('[data-pagination]').text()).toContain('2 / 3')
    await wrapper.find('#help-search').setValue('kv-9005')
    expect(wrapper.findAll('[data-help-code]').length).toBe(10)
    await vi.advanceTimersByTimeAsync(500)
    const rows = wrapper.findAll('[data-help-code]')
    expect(rows.map((r) => r.attributes('data-help-code'))).toEqual(['KV-9005'])
    expect(rows[0].text()).toContain('Ein interner Fehler ist aufgetreten.')
    expect(rows[0].text()).toContain('Interner Fehler')
    expect(wrapper.text()).toContain('1 von 29')
    // A field's sentence reads whole without a field or limits at hand.
    await wrapper.find('#help-search').setValue('kv-1070')
    await vi.advanceTimersByTimeAsync(500)
    expect(wrapper.find('[data-help-code="KV-1070"]').text()).toContain('Eine Eingabe liegt außerhalb des erlaubten Bereichs.')
    await wrapper.find('#help-search').setValue('kein.code')
    await wrapper.find('form[role="search"]').trigger('submit')
    expect(wrapper.text()).toContain('Keine Fehlernummer passt zur Suche.')
    wrapper.unmount()
  })
})

describe('account page', () => {
  const account = { displayName: 'Erika Muster', username: 'erika', avatarUrl: 'https://elsewhere.example/p.png' }

  it('shows only the avatar route and refuses a wrong or too large picture before any request', async () => {
    const { wrapper, server, toasts, store } = await mountView(AccountView, ({ init }) =>
      init.method === 'PUT' ? new Response(null, { status: 204 }) : json(200, account),
    )
    expect(wrapper.find('[data-avatar] img').attributes('src')).toBe('/api/v1/account/avatar')
    const input = wrapper.find('#account-avatar')
    const choose = async (file: File) => {
      Object.defineProperty(input.element, 'files', { value: [file], configurable: true })
      await input.trigger('change')
      await flushPromises()
    }
    await choose(new File([new Uint8Array(3 * 1024 * 1024)], 'big.png', { type: 'image/png' }))
    await choose(new File(['x'], 'bild.svg', { type: 'image/svg+xml' }))
    expect(toasts.map((t) => [t.kind, t.message])).toEqual([
      ['error', 'Das Bild ist größer als 2 MiB.'],
      ['error', 'Bitte wählen Sie ein PNG-, JPEG- oder GIF-Bild.'],
    ])
    expect(callsTo(server, '/api/v1/account/avatar', 'PUT')).toHaveLength(0)
    await choose(new File(['x'], 'bild.png', { type: 'image/png' }))
    await choose(new File(['y'], 'bild.gif', { type: 'image/gif' }))
    const puts = callsTo(server, '/api/v1/account/avatar', 'PUT')
    expect(puts.map((c) => c.headers['Content-Type'])).toEqual(['image/png', 'image/gif'])
    expect(wrapper.find('[data-avatar] img').attributes('src')).toBe('/api/v1/account/avatar?v=2')
    expect(store.user?.avatarUrl).toBe('/api/v1/account/avatar?v=2')
    wrapper.unmount()
  })

  it('keeps the user signed in when the password answer lacks needsLogin, and signs out when it has it', async () => {
    for (const needsLogin of [undefined, true]) {
      const { wrapper, server, toasts, gate, router } = await mountView(
        AccountView,
        ({ path }) => (path === '/api/v1/auth/password' ? json(200, needsLogin ? { needsLogin } : {}) : json(200, account)),
        { address: '/account' },
      )
      await wrapper.find('#account-password-current').setValue('alt')
      await wrapper.find('#account-password-new').setValue('neu-1')
      await wrapper.find('#account-password-repeat').setValue('neu-2')
      await wrapper.find('[data-password-form]').trigger('submit')
      await flushPromises()
      expect(wrapper.find('#account-password-repeat').attributes('aria-invalid')).toBe('true')
      expect(callsTo(server, '/api/v1/auth/password', 'POST')).toHaveLength(0)
      await wrapper.find('#account-password-repeat').setValue('neu-1')
      await wrapper.find('[data-password-form]').trigger('submit')
      await flushPromises()
      expect(callsTo(server, '/api/v1/auth/password', 'POST').map((c) => c.body)).toEqual([
        { password: 'alt', newPassword: 'neu-1' },
      ])
      const messages = toasts.map((t) => t.message)
      if (needsLogin) {
        expect(gate.invalidate).toHaveBeenCalled()
        expect(router.currentRoute.value.path).toBe('/sign-in')
      } else {
        expect(messages).toEqual(['Die beiden neuen Passwörter stimmen nicht überein.', 'Ein interner Fehler ist aufgetreten.'])
        expect(gate.invalidate).not.toHaveBeenCalled()
        expect(router.currentRoute.value.path).toBe('/account')
        expect((wrapper.find('#account-password-current').element as HTMLInputElement).value).toBe('alt')
      }
      wrapper.unmount()
    }
  })

  it('loads nothing in the demonstration and keeps a typed name over a reload', async () => {
    const demo = await mountView(AccountView, ({ path }) => json(200, path === '/api/v1/info' ? { demo: true } : account))
    expect(demo.server.calls.map((c) => c.path)).toEqual(['/api/v1/info'])
    expect(demo.wrapper.text()).toContain('Die Demo-Installation hat kein Konto beim Kontodienst')
    demo.wrapper.unmount()

    let name = 'Erika Muster'
    const { wrapper, announce, store } = await mountView(AccountView, () => json(200, { ...account, displayName: name }))
    const field = () => wrapper.find('#account-name').element as HTMLInputElement
    name = 'Erika M.'
    announce('account')
    await flushPromises()
    expect(field().value).toBe('Erika M.')
    expect(store.user?.displayName).toBe('Erika M.')
    await wrapper.find('#account-name').setValue('Erika Beispiel')
    name = 'Erika Anders'
    announce('accounts')
    await flushPromises()
    expect(field().value).toBe('Erika Beispiel')
    wrapper.unmount()
  })
})
