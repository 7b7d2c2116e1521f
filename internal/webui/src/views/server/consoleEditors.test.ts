import { afterEach, describe, expect, it } from 'vitest'
import { flushPromises, type VueWrapper } from '@vue/test-utils'
import { setToastSink } from '../../api/notices'
import { json, type Call } from '../../testing/fakeFetch'
import { mountView } from '../../testing/viewHarness'
import SessionPolicyCard from './records/SessionPolicyCard.vue'
import ServerSettingsPanel from './settings/ServerSettingsPanel.vue'
import ServerWorkflowRulesCard from './workflows/ServerWorkflowRulesCard.vue'

// The console's editors mounted as the user meets them: each control typed
// into or ticked as a person does, then saved, and what reached the server
// compared with what was edited.

afterEach(() => setToastSink(null))

// A console whose settings document records every save.
function settingsServer(doc: Record<string, unknown>) {
  const puts: Array<Record<string, unknown>> = []
  const handler = (call: Call): Response => {
    if (call.init.method === 'PUT') puts.push((call.body as { settings: Record<string, unknown> }).settings)
    return json(200, { revision: `r${puts.length + 1}`, settings: doc, deliveryOptions: [] })
  }
  return { handler, puts }
}

async function type(w: Pick<VueWrapper, 'get'>, selector: string, text: string): Promise<void> {
  await w.get(selector).setValue(text)
  await flushPromises()
}

async function tick(w: Pick<VueWrapper, 'get'>, selector: string): Promise<void> {
  const box = w.get<HTMLInputElement>(selector)
  await box.setValue(!box.element.checked)
  await flushPromises()
}

describe('the console editors', () => {
  it('send every edit of the operations section, and hold the save for an interval out of range', async () => {
    const fake = settingsServer({
      cannabis: { weighTolerancePercent: 2, produkttypPflicht: false, bovedaEnabled: false },
      wawi: { writeEnabled: false },
      dataRefresh: { intervalMinutes: 10 },
    })
    const { wrapper } = await mountView(ServerSettingsPanel, fake.handler, {
      props: { section: 'operations', enabled: true, refreshing: false },
    })
    for (const id of ['wawiWriteEnabled', 'produkttypPflicht', 'blockStatusOnToleranceDeviation', 'bovedaEnabled', 'bovedaOnProtocol']) {
      await tick(wrapper, `#settings-${id}`)
    }
    await type(wrapper, '#settings-weighTolerancePercent', '2.5')
    await type(wrapper, '#settings-defaultPackmittel', 'Dose 10 g')
    await type(wrapper, '#settings-packmittelOptions', 'Dose 10 g\nDose 30 g')
    await type(wrapper, '#settings-bovedaOptions', '4 g\n8 g')
    await type(wrapper, '#settings-pageSize', '50')

    const save = () => wrapper.get<HTMLButtonElement>('[data-settings-save]')
    for (const [text, refused] of [['61', true], ['5.5', true], ['4', true], ['15', false]] as const) {
      await type(wrapper, '#settings-dataRefreshInterval', text)
      expect(save().element.disabled, text).toBe(refused)
      const fault = wrapper.find('[data-field-fault="dataRefresh.intervalMinutes"]')
      expect(fault.exists() && fault.text().includes('zwischen 5 und 60'), text).toBe(refused)
    }
    await save().trigger('submit')
    await flushPromises()
    expect(fake.puts).toEqual([
      {
        cannabis: {
          produkttypPflicht: true,
          blockStatusOnToleranceDeviation: false,
          bovedaEnabled: true,
          bovedaOnProtocol: false,
          weighTolerancePercent: 2.5,
          defaultPackmittel: 'Dose 10 g',
          packmittelOptions: ['Dose 10 g', 'Dose 30 g'],
          bovedaOptions: ['4 g', '8 g'],
        },
        wawi: { writeEnabled: true },
        tables: { defaultPageSize: 50 },
        dataRefresh: { intervalMinutes: 15 },
      },
    ])
  })

  it('refuse retention days the server would replace by its defaults, and send the days it keeps', async () => {
    const fake = settingsServer({ privacy: { labelPayloadRetentionDays: 7, labelMarkerRetentionDays: 180 } })
    const { wrapper } = await mountView(ServerSettingsPanel, fake.handler, {
      props: { section: 'privacy', enabled: true, refreshing: false },
    })
    const save = () => wrapper.get<HTMLButtonElement>('[data-settings-save]')
    const cases: Array<[string, string, string, boolean]> = [
      ['#settings-payloadRetention', '45', 'privacy.labelPayloadRetentionDays', true],
      ['#settings-payloadRetention', '14', 'privacy.labelPayloadRetentionDays', false],
      ['#settings-markerRetention', '20', 'privacy.labelMarkerRetentionDays', true],
      ['#settings-markerRetention', '400', 'privacy.labelMarkerRetentionDays', true],
      ['#settings-markerRetention', '90', 'privacy.labelMarkerRetentionDays', false],
    ]
    for (const [field, text, name, refused] of cases) {
      await type(wrapper, field, text)
      expect(save().element.disabled, `${field} ${text}`).toBe(refused)
      expect(wrapper.find(`[data-field-fault="${name}"]`).exists(), `${field} ${text}`).toBe(refused)
    }
    await save().trigger('submit')
    await flushPromises()
    expect(fake.puts).toEqual([{ privacy: { labelPayloadRetentionDays: 14, labelMarkerRetentionDays: 90 } }])
  })

  it('save a status unticked in the workflow rules', async () => {
    const fake = settingsServer({ workflow: { orderInbox: { statuses: ['new', 'confirmed'], deliveries: ['pickup'] } } })
    const { wrapper } = await mountView(ServerWorkflowRulesCard, fake.handler, {
      props: { area: 'orderInbox', enabled: true, refreshing: false },
    })
    const save = () => wrapper.get<HTMLButtonElement>('[data-rules-save]')
    expect(save().element.disabled).toBe(true)
    await tick(wrapper, 'input[name="statuses-confirmed"]')
    await tick(wrapper, 'input[name="deliveries-shipping"]')
    expect(save().element.disabled).toBe(false)
    await save().trigger('click')
    await flushPromises()
    expect(fake.puts).toEqual([{ workflow: { orderInbox: { statuses: ['new'], deliveries: ['pickup', 'shipping'] } } }])
  })

  it('keep the session policy save in place while minutes are typed, and refuse minutes out of range', async () => {
    const puts: unknown[] = []
    const { wrapper } = await mountView(SessionPolicyCard, (call) => {
      if (call.init.method === 'PUT') puts.push(call.body)
      const seconds = call.init.method === 'PUT' ? (call.body as { idleTimeoutSeconds: number }).idleTimeoutSeconds : 900
      return json(200, { idleTimeoutSeconds: seconds, source: 'server', editable: true })
    }, { props: { enabled: true } })
    const refusal = 'Abmeldung nach Minuten ohne Eingabe: bitte eine ganze Zahl von 1 bis 120 angeben.'
    for (const [text, allowed] of [['121', false], ['0', false], ['999', false], ['5.5', false], ['', false], ['45', true]] as const) {
      await type(wrapper, '#session-policy-minutes', text)
      expect(wrapper.get<HTMLButtonElement>('[data-policy-save]').element.disabled, text).toBe(!allowed)
      // A refused value says why at its field.
      expect(wrapper.text().includes(refusal), text).toBe(!allowed)
      expect(wrapper.get('#session-policy-minutes').attributes('aria-invalid'), text).toBe(allowed ? undefined : 'true')
    }
    await wrapper.get('form').trigger('submit')
    await flushPromises()
    expect(puts).toEqual([{ idleTimeoutSeconds: 2700 }])
  })
})
