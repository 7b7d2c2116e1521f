import { afterEach, describe, expect, it } from 'vitest'
import { flushPromises } from '@vue/test-utils'
import { setToastSink } from '../../../api/notices'
import { runComposable } from '../../../testing/composable'
import { json, type Call } from '../../../testing/fakeFetch'
import { usePartnerAccess } from './usePartnerAccess'
import { usePharmacyRecord } from './usePharmacyRecord'
import { minutesValid, useSessionPolicy } from './useSessionPolicy'

afterEach(() => setToastSink(null))

describe('the session policy', () => {
  it('refuses a stored limit that is no whole minute, and minutes out of range before any call', async () => {
    const bad = runComposable((api) => useSessionPolicy(api, { enabled: () => true, refreshState: () => undefined }), {
      handler: () => json(200, { idleTimeoutSeconds: 90, source: 'server', editable: true }),
    })
    await flushPromises()
    expect(bad.result.page.error.value).toEqual({ code: 'internal.error' })
    const cases: Array<[string, boolean]> = [['0', false], ['1', true], ['120', true], ['121', false], ['1.5', false], ['', false]]
    for (const [text, ok] of cases) expect(minutesValid(text), text).toBe(ok)
    const good = runComposable((api) => useSessionPolicy(api, { enabled: () => true, refreshState: () => undefined }), {
      handler: (call) => json(200, { idleTimeoutSeconds: call.init.method === 'PUT' ? 1800 : 900, source: 'server', editable: true }),
    })
    await flushPromises()
    expect(good.result.minutes.value).toBe('15')
    good.result.minutes.value = '121'
    await good.result.submit()
    expect(good.result.save.error.value?.code).toBe('validation.failed')
    expect(good.server.calls.filter((c) => c.init.method === 'PUT')).toHaveLength(0)
    good.result.minutes.value = '30'
    await good.result.submit()
    expect(good.server.calls.find((c) => c.init.method === 'PUT')!.body).toEqual({ idleTimeoutSeconds: 1800 })
  })
})

describe('the partner access', () => {
  it('follows changes made elsewhere while untouched, keeps a typed secret, and puts what was typed', async () => {
    let host = 'https://a.example'
    const puts: unknown[] = []
    const handler = (call: Call) => {
      if (call.init.method === 'PUT') {
        puts.push(call.body)
        return new Response(null, { status: 204 })
      }
      return json(200, { revision: `r-${host}`, host, email: 'x', apiKeyConfigured: true, passwordConfigured: true })
    }
    const { result: access } = runComposable((api) => usePartnerAccess(api, { enabled: () => true, refreshState: () => undefined }), {
      handler,
    })
    await flushPromises()
    expect([access.form.value.interim.host, access.dirty.value]).toEqual(['https://a.example', false])
    host = 'https://b.example'
    await access.page.reload({ background: true })
    expect(access.form.value.interim.host).toBe('https://b.example')
    access.update({ apiKey: ' new key ', interim: { ...access.form.value.interim } })
    expect(access.dirty.value).toBe(true)
    await access.submit()
    expect(puts).toEqual([
      { revision: 'r-https://b.example', partner: { apiKey: ' new key ', interim: { host: 'https://b.example', email: 'x', password: '' } } },
    ])
    expect(access.form.value.apiKey).toBe('')
  })
})

describe('the pharmacy record', () => {
  it('keeps the changed fields over a newer record and sends all nine', async () => {
    let city = 'Alt'
    const base = { name: 'A', officialName: '', street: 'S', zip: '1', city, licenseNumber: 'L', phone: '', email: '', logoText: '', logoUrl: '', brandColor: '' }
    const puts: unknown[] = []
    const handler = (call: Call) => {
      if (call.init.method === 'PUT') puts.push(call.body)
      return json(200, { revision: `r-${city}`, pharmacy: { ...base, city } })
    }
    const { result } = runComposable(
      (api) => usePharmacyRecord(api, { enabled: () => true, refreshing: () => false, refreshState: () => undefined }),
      { handler },
    )
    const { editor, logoVersion } = result
    await flushPromises()
    const versions = logoVersion.value
    editor.replaceDraft({ ...editor.draft.value!, name: 'B' })
    city = 'Neu'
    await editor.page.reload({ background: true })
    await flushPromises()
    expect([editor.draft.value!.name, editor.draft.value!.city]).toEqual(['B', 'Neu'])
    expect(await editor.submit()).toBe(true)
    expect(puts).toEqual([
      {
        revision: 'r-Neu',
        pharmacy: { name: 'B', officialName: '', street: 'S', zip: '1', city: 'Neu', licenseNumber: 'L', phone: '', email: '', logoText: '' },
      },
    ])
    expect(logoVersion.value).toBeGreaterThan(versions + 1)
  })
})
