import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { flushPromises } from '@vue/test-utils'
import { defineComponent, h, nextTick, ref } from 'vue'
import { setToastSink } from '../../api/notices'
import { normaliseScan, onScanEnter, orderNumberFromScan, scanMatches } from '../../orders/scan'
import { trackingUrl } from '../../orders/tracking'
import { json, never } from '../../testing/fakeFetch'
import { allInPage, inPage, mountWith } from '../../testing/mountWith'
import type { PrescriptionRow } from '../../orders/prescriptions'
import IntakeApprovalDialog from './IntakeApprovalDialog.vue'
import OrderNumberButton from './OrderNumberButton.vue'
import OrderSearchField from './OrderSearchField.vue'
import OrderStatusDialog from './OrderStatusDialog.vue'
import PrescriptionAssignmentDialog from './PrescriptionAssignmentDialog.vue'

afterEach(() => {
  setToastSink(null)
  vi.useRealTimers()
  document.body.innerHTML = ''
})

describe('scan parsing', () => {
  it('reads order numbers from scanner and typed text', () => {
    const long = 'A'.repeat(129)
    const cases: Array<[string, string | undefined]> = [
      ['  ', undefined],
      ['{"orderNumber":0012}', '0012'],
      ['{"orderNumber": 12.50, "x": [1, "a\\"b"]}', '12.50'],
      ['{"orderNumber":"2026-AB-1234X"}', '2026-AB-1234X'],
      ['{"orderNumber":true, "note":"order:2026-AB-999"}', undefined],
      ['{"other":"x"}', undefined],
      ['{kaputt order:ABC-12', 'ABC-12'],
      ['https://shop.example/Order/2026-XY-77A?x=1', '2026-XY-77A'],
      ['Bestellung 2026-kvt-ab12cd vom Montag', '2026-kvt-ab12cd'],
      [`order:${long}`, undefined],
      [long, undefined],
      ['A'.repeat(128), 'A'.repeat(128)],
      ['zwei Worte', undefined],
      ['K-4711', 'K-4711'],
      ['bad\u0007code', undefined],
    ]
    for (const [input, expected] of cases) expect(orderNumberFromScan(input), input).toBe(expected)
  })

  it('normalises scanned batch numbers and PZNs', () => {
    expect(normaliseScan(']C1 -ab12x')).toBe('AB12X')
    expect(scanMatches(']C1 ab-12x', { batchNumber: 'AB-12X' })).toBe(true)
    expect(scanMatches('01234567', { batchNumber: 'X', pzn: '01234567' })).toBe(true)
    expect(scanMatches(' ]C1 ', { batchNumber: '' })).toBe(false)

    const seen: string[] = []
    const handler = onScanEnter((v) => seen.push(v))
    const input = document.createElement('input')
    input.value = 'LOT-1'
    const enter = (init: KeyboardEventInit) => {
      const event = new KeyboardEvent('keydown', { key: 'Enter', cancelable: true, ...init })
      Object.defineProperty(event, 'target', { value: input })
      handler(event)
      return event.defaultPrevented
    }
    expect([enter({}), enter({ isComposing: true })]).toEqual([true, false])
    input.value = '  '
    expect(enter({})).toBe(false)
    expect(seen).toEqual(['LOT-1'])
  })
})

describe('tracking links', () => {
  it('links real DHL shipments by service level', () => {
    expect(trackingUrl({ carrier: 'dhl', tracking: '00340434' })).toBe(
      'https://www.dhl.de/de/privatkunden/pakete-empfangen/verfolgen.html?piececode=00340434&submit=1',
    )
    expect(trackingUrl({ carrier: 'dhl', tracking: 'JD01', serviceLevel: 'express' })).toBe(
      'https://www.dhl.com/de-de/home/tracking/tracking-express.html?tracking-id=JD01&submit=1',
    )
    expect(trackingUrl({ carrier: 'dhl_express', tracking: 'JD02', serviceLevel: 'from_order' })).toContain('tracking-id=JD02')
    expect(trackingUrl({ carrier: 'dhl', tracking: '1', simulated: true })).toBeUndefined()
    expect(trackingUrl({ carrier: 'ups', tracking: '1' })).toBeUndefined()
    expect(trackingUrl({ carrier: 'dhl', tracking: ' ' })).toBeUndefined()
  })
})

describe('order search field', () => {
  beforeEach(() => vi.useFakeTimers())

  function field() {
    const text = ref('')
    const searches: string[] = []
    const Host = defineComponent({
      setup: () => () =>
        h(OrderSearchField, {
          id: 's',
          modelValue: text.value,
          'onUpdate:modelValue': (v: string) => (text.value = v),
          onSearch: (trigger: string) => searches.push(`${trigger}:${text.value}`),
        }),
    })
    return { ...mountWith(Host, { handler: never }), searches }
  }

  it('searches by itself half a second after typing stops, never during composition', async () => {
    const { wrapper, searches } = field()
    const input = wrapper.find('input')
    await input.setValue('2026')
    await vi.advanceTimersByTimeAsync(300)
    await input.setValue('2026-A')
    await vi.advanceTimersByTimeAsync(300)
    expect(searches).toEqual([])
    await vi.advanceTimersByTimeAsync(200)
    expect(searches).toEqual(['automatic:2026-A'])

    await input.trigger('compositionstart')
    ;(input.element as HTMLInputElement).value = '2026-AB'
    await input.trigger('input')
    await vi.advanceTimersByTimeAsync(1000)
    expect(searches).toHaveLength(1)
    await input.trigger('compositionend')
    await vi.advanceTimersByTimeAsync(500)
    expect(searches).toEqual(['automatic:2026-A', 'automatic:2026-AB'])

    await input.trigger('keydown', { key: 'Enter' })
    expect(searches.at(-1)).toBe('submit:2026-AB')
    await input.setValue('  ')
    await input.trigger('keydown', { key: 'Enter' })
    await vi.advanceTimersByTimeAsync(1000)
    expect(searches).toHaveLength(3)
  })
})

const order = { orderNumber: '2026-AB-1', name: 'Erika', reservationStatus: 'new' }

describe('intake approval', () => {
  it('clears the password before sending and treats a refused approval as uncertain', async () => {
    const { wrapper, server, toasts, t } = mountWith(IntakeApprovalDialog, {
      props: { order, signerName: 'Dr. Erika Muster' },
      handler: () => json(200, { approved: false }),
    })
    await nextTick()
    const submit = inPage<HTMLButtonElement>('[data-approval-submit]')!
    submit.click()
    await nextTick()
    // The password release needs its confirmation first.
    expect(submit.disabled).toBe(true)
    inPage<HTMLInputElement>('[data-signature-confirm]')!.click()
    await nextTick()
    submit.click()
    await flushPromises()
    expect(inPage('[data-field-fault="password"]')?.textContent).toContain('ist erforderlich')
    // The first invalid field gets the focus after the refused submit.
    expect(document.activeElement).toBe(inPage('[data-signature-password]'))
    expect(server.calls).toHaveLength(0)

    const password = inPage<HTMLInputElement>('[data-signature-password]')!
    password.value = 'geheim'
    password.dispatchEvent(new Event('input'))
    await nextTick()
    submit.click()
    await nextTick()
    expect(inPage<HTMLInputElement>('[data-signature-password]')!.value).toBe('')
    await flushPromises()
    expect(server.calls[0]).toMatchObject({ path: '/api/v1/orders/2026-AB-1/approval', body: { password: 'geheim' } })
    expect(wrapper.emitted('uncertain')).toHaveLength(1)
    expect(wrapper.emitted('approved')).toBeUndefined()
    expect(toasts).toEqual([{ kind: 'error', message: t('errors.resource.precondition_failed') }])
  })

  it('says a wrong password is wrong, without an e-mail address, and keeps the tick for the next try', async () => {
    const { wrapper, server, toasts } = mountWith(IntakeApprovalDialog, {
      props: { order, signerName: 'Dr. Erika Muster' },
      handler: () => json(401, { error: { code: 'auth.invalid_credentials' } }),
    })
    await nextTick()
    inPage<HTMLInputElement>('[data-signature-confirm]')!.click()
    const password = inPage<HTMLInputElement>('[data-signature-password]')!
    password.value = 'falsch'
    password.dispatchEvent(new Event('input'))
    await nextTick()
    inPage<HTMLButtonElement>('[data-approval-submit]')!.click()
    await flushPromises()
    expect(server.calls).toHaveLength(1)
    expect(inPage('[data-field-fault="password"]')?.textContent).toBe('Das Passwort ist falsch.')
    expect(toasts).toEqual([{ kind: 'error', message: 'Das Passwort ist falsch.' }])
    expect(inPage<HTMLInputElement>('[data-signature-confirm]')!.checked).toBe(true)
    expect(inPage<HTMLInputElement>('[data-signature-password]')!.value).toBe('')
    expect(wrapper.emitted('approved')).toBeUndefined()
  })

  it('never submits with the signature card', async () => {
    mountWith(IntakeApprovalDialog, { props: { order, signerName: 'X' }, handler: never })
    await nextTick()
    const method = inPage<HTMLSelectElement>('[data-signature-method]')!
    method.value = 'qes-station'
    method.dispatchEvent(new Event('change'))
    await nextTick()
    expect(inPage<HTMLButtonElement>('[data-approval-submit]')!.disabled).toBe(true)
  })
})

describe('status dialog', () => {
  it('starts from the mail defaults, follows them while untouched and submits the chosen status', async () => {
    const defaults = ref({ sendMail: false, sendBcc: false, mailTemplateId: '' })
    const submitted: unknown[] = []
    const Host = defineComponent({
      setup: () => () =>
        h(OrderStatusDialog, {
          status: 'pickupready',
          item: '2026-AB-1',
          selectableStatuses: ['pickupready', 'complete'],
          allowNoStatus: true,
          completion: true,
          mailDefaults: defaults.value,
          onSubmit: (v: unknown) => submitted.push(v),
        }),
    })
    mountWith(Host, { handler: () => json(200, { items: [] }) })
    await flushPromises()
    expect(inPage<HTMLInputElement>('[data-mail-send]')!.checked).toBe(false)
    defaults.value = { sendMail: true, sendBcc: true, mailTemplateId: '' }
    await flushPromises()
    expect(inPage<HTMLInputElement>('[data-mail-send]')!.checked).toBe(true)
    // Sending without a template is not valid.
    expect(inPage<HTMLButtonElement>('[data-status-yes]')!.disabled).toBe(true)

    const choice = inPage<HTMLSelectElement>('[data-status-choice]')!
    choice.value = 'complete'
    choice.dispatchEvent(new Event('change'))
    await flushPromises()
    expect(document.body.textContent).toContain('Bestellung abschließen?')
    choice.value = ''
    choice.dispatchEvent(new Event('change'))
    await flushPromises()
    inPage<HTMLButtonElement>('[data-status-yes]')!.click()
    expect(submitted).toEqual([{ status: '', mail: { sendMail: false, sendBcc: false, mailTemplateId: '' } }])
  })
})

const prescription: PrescriptionRow = {
  id: 'rx-1', name: '', prescriptionNumber: 'RX-100', orderNumber: '', createdAt: '', customerName: 'Erika', doctorName: '',
  prepaid: false, status: 'new', statusPending: false, documentAvailable: true, telemediziner: '', platform: '', items: [],
}
const sent = { prescriptionId: 'rx-1', prescriptionNumber: 'RX-100', orderNumber: '2026-AB-1' }

describe('prescription assignment', () => {
  async function assignment(preview: Record<string, unknown>, write: () => Response = () => json(200, {})) {
    const mounted = mountWith(PrescriptionAssignmentDialog, {
      props: { prescription, orderNumber: '2026-AB-1' },
      handler: ({ path }) => (path.endsWith('assignment-preview') ? json(200, preview) : write()),
    })
    await nextTick()
    inPage<HTMLButtonElement>('[data-assignment-check]')!.click()
    await flushPromises()
    return mounted
  }

  it('refuses a preview whose version is not lower-case hexadecimal', async () => {
    const { toasts } = await assignment({ state: sent, reason: '', version: 'A'.repeat(64) })
    expect(inPage('[data-assignment-submit]')).toBeNull()
    expect(toasts.map((x) => x.kind)).toEqual(['error'])
  })

  it('assigns with the preview version and reports a changed state as a refresh', async () => {
    const version = 'ab'.repeat(32)
    const ok = await assignment({ state: sent, reason: '', version }, () =>
      json(200, { state: { ...sent, linkedOrderNumber: '2026-AB-1', orderPrescriptionId: 'rx-1' } }),
    )
    inPage<HTMLButtonElement>('[data-assignment-submit]')!.click()
    await flushPromises()
    expect(ok.server.calls[1]).toMatchObject({ init: { method: 'PUT' }, body: { ...sent, version } })
    expect(ok.toasts.map((x) => x.message)).toEqual(['Das Rezept ist zugeordnet.'])
    expect(ok.wrapper.emitted('assigned')).toHaveLength(1)
    document.body.innerHTML = ''

    const stale = await assignment({ state: sent, reason: '', version }, () =>
      json(409, { error: { code: 'resource.precondition_failed' } }),
    )
    inPage<HTMLButtonElement>('[data-assignment-submit]')!.click()
    await flushPromises()
    expect(stale.toasts.map((x) => x.kind)).toEqual(['warning'])
    expect(stale.wrapper.emitted('close')).toHaveLength(1)
    document.body.innerHTML = ''

    const linked = await assignment({ state: sent, reason: 'order_linked', version })
    expect(linked.toasts.map((x) => x.message)).toEqual(['Die Bestellung hat schon ein Rezept.'])
    expect(allInPage('[data-assignment-submit]')).toHaveLength(0)
  })

  it('asks before linking two different customers, not for one name written alike', async () => {
    const version = 'cd'.repeat(32)
    const other = await assignment({ state: { ...sent, prescriptionCustomer: 'Demo Patient 003', orderCustomer: 'Patient A' }, reason: '', version })
    expect(inPage('[data-assignment-mismatch]')?.textContent).toContain('verschiedene Kunden')
    const submit = () => inPage<HTMLButtonElement>('[data-assignment-submit]')!
    expect(submit().disabled).toBe(true)
    inPage<HTMLInputElement>('[data-assignment-mismatch-confirm]')!.click()
    await flushPromises()
    expect(submit().disabled).toBe(false)
    other.wrapper.unmount()
    document.body.innerHTML = ''

    await assignment({ state: { ...sent, prescriptionCustomer: 'Erika  Muster', orderCustomer: 'erika muster' }, reason: '', version })
    expect(inPage('[data-assignment-mismatch]')).toBeNull()
    expect(inPage<HTMLButtonElement>('[data-assignment-submit]')!.disabled).toBe(false)
  })

  it('offers no rejected or completed prescription for an order', async () => {
    const rows = [
      { ...prescription, id: 'rx-1', prescriptionNumber: 'RX-1' },
      { ...prescription, id: 'rx-2', prescriptionNumber: 'RX-2', status: 'canceled' },
      { ...prescription, id: 'rx-3', prescriptionNumber: 'RX-3', status: 'complete' },
    ]
    mountWith(PrescriptionAssignmentDialog, { props: { orderNumber: '2026-AB-1' }, handler: () => json(200, { rows, count: 3 }) })
    await flushPromises()
    const offered = allInPage<HTMLOptionElement>('[data-assignment-prescription] option:not([disabled])').map((o) => o.value)
    expect(offered).toEqual(['rx-1'])
  })
})

describe('order number button', () => {
  it('opens the details, shows a foreign answer as a fault and builds the delivery line', async () => {
    const details = {
      orderNumber: '2026-AB-1', reservationStatus: 'delivered', deliveryType: 'DELIVERY', carrier: '',
      customer: { firstName: 'Erika', lastName: 'Muster', email: 'e@example.org', street: 'Weg 1', postalCode: '12345', city: 'Berlin' },
      items: [{ name: 'Blüte A', type: 'flower', amount: 10.5, pricePerGram: 9.9 }, { slug: 'b', amount: null }],
      shipments: [{ carrier: 'dhl', tracking: '0034' }],
    }
    let answer: Record<string, unknown> = details
    const { wrapper } = mountWith(OrderNumberButton, { props: { orderNumber: '2026-AB-1' }, handler: () => json(200, answer) })
    await wrapper.find('[data-order-number]').trigger('click')
    await flushPromises()
    const text = inPage('[data-order-details]')!.textContent
    expect(text).toContain('Erika Muster')
    expect(text).toContain('Weg 1 · 12345 Berlin')
    expect(text).toContain('10,5 g')
    expect(text).toContain('Blüte')
    expect(inPage<HTMLAnchorElement>('[data-tracking-link]')!.rel).toBe('noopener noreferrer')
    // It closes where it is seen: its corner and its footer.
    for (const close of ['[data-dialog-close]', '[data-details-close]']) {
      inPage<HTMLButtonElement>(close)!.click()
      await flushPromises()
      expect(inPage('[data-order-details]'), close).toBeNull()
      await wrapper.find('[data-order-number]').trigger('click')
      await flushPromises()
    }

    answer = { ...details, orderNumber: 'other' }
    document.body.innerHTML = ''
    const again = mountWith(OrderNumberButton, { props: { orderNumber: '2026-AB-1' }, handler: () => json(200, answer) })
    await again.wrapper.find('[data-order-number]').trigger('click')
    await flushPromises()
    expect(inPage('[data-details-fault]')!.textContent).not.toBe('')
  })
})
