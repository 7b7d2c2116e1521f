import { afterEach, describe, expect, it, vi } from 'vitest'
import { flushPromises } from '@vue/test-utils'
import { defineComponent, h, nextTick, ref } from 'vue'
import { ApiFailure } from '../../api/fault'
import { setToastSink } from '../../api/notices'
import { useAction } from '../../lib/action'
import { json, never } from '../../testing/fakeFetch'
import { mountWith } from '../../testing/mountWith'
import {
  htmlToPlainText, mailContentFault, mailPlaceholderFault, plainTextToHtml, withoutEventHandlers, type MailChoice,
} from './mailText'
import StatusMailFields from './StatusMailFields.vue'

afterEach(() => {
  setToastSink(null)
  document.body.innerHTML = ''
})

describe('mail text forms', () => {
  it('reads the plain text of template HTML', () => {
    const cases: Array<[string, string]> = [
      ['<p>Hallo Erika,</p>\n<p>Ihre Bestellung<br>ist da.</p>', 'Hallo Erika,\n\nIhre Bestellung\nist da.'],
      ['<div>a   </div><div>b</div><ul><li>x</li><li>y</li></ul>', 'a\n\nb\n\nx\n\ny'],
      ['Siehe <a href="https://apotheke.example/x">hier</a> und <a href="{{link}}">{{link}}</a>', 'Siehe hier (https://apotheke.example/x) und {{link}}'],
      ['<a href="javascript:alert(1)">klick</a>', 'klick'],
      ['<style>p{}</style><script>alert(2)</script><img src=x onerror="window.hit=1">Hallo<iframe>x</iframe>', 'Hallo'],
      ['<h1>T</h1><blockquote>z</blockquote>', 'T\n\nz'],
    ]
    for (const [html, text] of cases) expect(htmlToPlainText(html), html).toBe(text)
    expect((window as unknown as { hit?: number }).hit).toBeUndefined()
  })

  it('renames event handlers of tags before parsing, wherever they stand', () => {
    const cases: Array<[string, string]> = [
      ['<img src=x onerror="a()">', '<img src=x data-inert-onerror="a()">'],
      ['<img alt=">" ONLOAD=a()>', '<img alt=">" data-inert-ONLOAD=a()>'],
      ['<img/onerror=a()><svg\nonload=b()>', '<img/data-inert-onerror=a()><svg\ndata-inert-onload=b()>'],
      ['<p title="x onclick=y">Lesen Sie online: on=1</p>', '<p title="x onclick=y">Lesen Sie online: on=1</p>'],
      ['a < b <', 'a < b <'],
    ]
    for (const [html, inert] of cases) expect(withoutEventHandlers(html), html).toBe(inert)
  })

  it('builds escaped paragraphs from typed text', () => {
    expect(plainTextToHtml('Erste Zeile\nzweite\n \t\nNeuer <Absatz> & mehr')).toBe(
      '<p>Erste Zeile<br>zweite</p><p>Neuer &lt;Absatz&gt; &amp; mehr</p>',
    )
    expect(plainTextToHtml('<script>alert(1)</script>')).toBe('<p>&lt;script&gt;alert(1)&lt;/script&gt;</p>')
    expect(plainTextToHtml('')).toBe('')
  })

  it('checks the length of subject and text', () => {
    const text = '<p>Ihre Bestellung ist abholbereit.</p>'
    expect(mailContentFault('Neunzeich   ', text)).toBe('mail.contentRequired')
    expect(mailContentFault('Zehn Zeich', text)).toBeUndefined()
    expect(mailContentFault('Zehn Zeich', '<p>  </p>        ')).toBe('mail.contentRequired')
    expect(mailContentFault('ü'.repeat(501), text)).toBe('mail.contentTooLong')
    expect(mailContentFault('Betreff ok!', 'x'.repeat(100001))).toBe('mail.contentTooLong')
    // The limits are the shop's, in bytes: 300 characters of a subject pass.
    expect(mailContentFault('B'.repeat(300), text)).toBeUndefined()
    expect(mailContentFault('B'.repeat(1000), text)).toBeUndefined()
    expect(mailContentFault('B'.repeat(1001), text)).toBe('mail.contentTooLong')
  })

  it('refuses what the shop cannot fill, naming the placeholder', () => {
    const cases: Array<[string, string, ReturnType<typeof mailPlaceholderFault>]> = [
      ['Rezept {{PRESCRIPTION_NUM}}', '<p>{{ SALUTATION }}, Ihr Rezept.</p>', undefined],
      ['Rezept {{PRESCRIPTION_NUM}}', '<p>{{SALUTATON}}, Ihr Rezept.</p>', { key: 'mail.unknownPlaceholder', params: { name: '{{SALUTATON}}' } }],
      ['Rezept {{prescription_num}}', '<p>Text</p>', { key: 'mail.unknownPlaceholder', params: { name: '{{prescription_num}}' } }],
      ['Rezept {{PRESCRIPTION_NUM', '<p>Text</p>', { key: 'mail.unclosedPlaceholder' }],
      ['Rezept', '<p>Hallo {{SALUTATION}} und }} Rest</p>', { key: 'mail.unclosedPlaceholder' }],
      ['Rezept', '<p><% code %></p>', { key: 'mail.templateCode' }],
    ]
    for (const [subject, html, fault] of cases) expect(mailPlaceholderFault(subject, html), `${subject} / ${html}`).toEqual(fault)
  })
})

const TEMPLATES = [
  { id: 't1', key: 'ORDER_STATUS_COMPLETE', name: 'Fertig', subject: 'Ihre Bestellung ist fertig', text: '<p>Guten Tag, alles fertig.</p>' },
  { id: 't2', key: 'ORDER_STATUS_CANCELLED', name: 'Storno', subject: 'Ihre Bestellung wurde storniert', text: '<p>Leider storniert.</p>' },
]

function mailFields(answer: () => Response | Promise<Response>, initial: MailChoice) {
  const model = ref<MailChoice>(initial)
  const valid = ref<boolean | undefined>(undefined)
  const Host = defineComponent({
    setup: () => () =>
      h(StatusMailFields, {
        type: 'reservation',
        defaultStatus: 'complete',
        modelValue: model.value,
        'onUpdate:modelValue': (v: MailChoice) => (model.value = v),
        onValid: (v: boolean) => (valid.value = v),
      }),
  })
  const mounted = mountWith(Host, { handler: () => answer() })
  return { ...mounted, model, valid }
}

describe('status mail fields', () => {
  it('chooses the status template, edits in plain text and stores paragraphs', async () => {
    const { wrapper, model, valid, server } = mailFields(() => json(200, { items: TEMPLATES }), {
      sendMail: true, sendBcc: true, mailTemplateId: '',
    })
    await flushPromises()
    expect(server.calls[0].path).toBe('/api/v1/mail-templates?type=reservation')
    expect(model.value.mailTemplateId).toBe('t1')
    expect(valid.value).toBe(true)
    expect((wrapper.find('[data-mail-message]').element as HTMLTextAreaElement).value).toBe('Guten Tag, alles fertig.')

    await wrapper.find('[data-mail-message]').setValue('Erste Zeile\nzweite\n\nZweiter Absatz')
    expect(model.value.mailText).toBe('<p>Erste Zeile<br>zweite</p><p>Zweiter Absatz</p>')
    await wrapper.find('[data-mail-subject]').setValue('Kurz     ')
    expect(valid.value).toBe(false)
    expect(wrapper.find('[data-mail-content-fault]').text()).toContain('10 Zeichen')

    // Another template keeps send and blind copy and drops the edits.
    await wrapper.find('[data-mail-template]').setValue('t2')
    await flushPromises()
    expect(model.value).toEqual({ sendMail: true, sendBcc: true, mailTemplateId: 't2' })
    expect((wrapper.find('[data-mail-subject]').element as HTMLInputElement).value).toBe('Ihre Bestellung wurde storniert')
    expect(valid.value).toBe(true)

    await wrapper.find('[data-mail-send]').setValue(false)
    expect(model.value.sendBcc).toBe(false)
    expect(valid.value).toBe(true)
  })

  it('keeps a choice made before the list arrives, and reports a list that cannot load', async () => {
    let answer: (r: Response) => void = () => undefined
    const { model, valid, wrapper } = mailFields(() => new Promise<Response>((r) => (answer = r)), {
      sendMail: true, sendBcc: false, mailTemplateId: 't2',
    })
    await flushPromises()
    expect(wrapper.find('[data-mail-template-status]').text()).toBe('Vorlagen werden geladen …')
    answer(json(200, { items: TEMPLATES }))
    await flushPromises()
    expect(model.value.mailTemplateId).toBe('t2')
    expect(valid.value).toBe(true)

    const failing = mailFields(() => json(503, { error: { code: 'internal.unavailable' } }), {
      sendMail: true, sendBcc: false, mailTemplateId: '',
    })
    await flushPromises()
    expect(failing.valid.value).toBe(false)
    expect(failing.toasts.map((x) => x.kind)).toEqual(['error'])
    expect(failing.wrapper.find('[data-mail-template-status]').text()).toBe('Die Vorlagen sind nicht verfügbar.')
  })

  it('offers a rejection only the templates of its status and refuses an unknown placeholder', async () => {
    const items = [
      { id: 'acc', key: 'PRESCRIPTION_STATUS_CONFIRMED', name: 'Rezept angenommen', subject: 'Rezept {{PRESCRIPTION_NUM}} angenommen', text: '<p>Angenommen, danke.</p>' },
      { id: 'rej', key: 'PRESCRIPTION_STATUS_CANCELLED', name: 'Rezept abgelehnt', subject: 'Rezept {{PRESCRIPTION_NUM}} abgelehnt', text: '<p>Leider abgelehnt.</p>' },
      { id: 'own', key: 'HAUS_HINWEIS', name: 'Hinweis der Apotheke', subject: 'Ein Hinweis zu Ihrem Rezept', text: '<p>Bitte rufen Sie uns an.</p>' },
    ]
    const model = ref<MailChoice>({ sendMail: true, sendBcc: false, mailTemplateId: '' })
    const valid = ref<boolean | undefined>(undefined)
    const Host = defineComponent({
      setup: () => () =>
        h(StatusMailFields, {
          type: 'partnerprescription',
          defaultStatus: 'canceled',
          modelValue: model.value,
          'onUpdate:modelValue': (v: MailChoice) => (model.value = v),
          onValid: (v: boolean) => (valid.value = v),
        }),
    })
    const { wrapper } = mountWith(Host, { handler: () => json(200, { items }) })
    await flushPromises()
    const offered = wrapper.findAll('[data-mail-template] option:not([disabled])').map((o) => o.attributes('value'))
    expect(offered).toEqual(['rej', 'own'])
    expect(model.value.mailTemplateId).toBe('rej')
    expect(valid.value).toBe(true)

    await wrapper.find('[data-mail-message]').setValue('{{SALUTATON}}\n\nIhr Rezept ist abgelehnt.')
    expect(valid.value).toBe(false)
    expect(wrapper.find('[data-mail-content-fault]').text()).toContain('{{SALUTATON}}')
    await wrapper.find('[data-mail-message]').setValue('{{SALUTATION}}\n\nIhr Rezept ist abgelehnt.')
    expect(valid.value).toBe(true)
  })

  it('is valid without sending even while the templates load', async () => {
    const { valid } = mailFields(never, { sendMail: false, sendBcc: false, mailTemplateId: '' })
    await nextTick()
    expect(valid.value).toBe(true)
  })
})

describe('action runner', () => {
  it('runs one task at a time and keeps and shows its fault', async () => {
    const shown: string[] = []
    setToastSink((_k, m) => shown.push(m))
    const action = useAction()
    let finish: () => void = () => undefined
    const first = action.run(() => new Promise<void>((r) => (finish = r)))
    const second = vi.fn(() => Promise.resolve(1))
    expect(await action.run(second)).toBeUndefined()
    expect(second).not.toHaveBeenCalled()
    finish()
    await first
    expect([action.done.value, action.pending.value]).toEqual([true, false])
    await action.run(() => Promise.reject(new ApiFailure(409, { code: 'resource.conflict' })))
    expect([action.error.value?.code, action.done.value]).toEqual(['resource.conflict', false])
    await action.run(() => Promise.reject(new TypeError('boom')))
    expect(action.error.value?.code).toBe('internal.error')
    expect(shown).toHaveLength(2)
  })
})
