import { afterEach, describe, expect, it } from 'vitest'
import { createApiClient } from '../api/client'
import { setNoticeTranslator, setToastSink } from '../api/notices'
import { createCatalogue, translatorOf } from '../i18n/catalogue'
import { fakeFetch, json, type Call, type Handler } from '../testing/fakeFetch'
import {
  commonName,
  createCardFlow,
  decodeText,
  encodeText,
  readStationStatus,
} from './cardStation'

afterEach(() => setToastSink(null))

function setUp(handler: Handler) {
  setNoticeTranslator(translatorOf(createCatalogue('de')))
  const toasts: Array<{ kind: string; message: string }> = []
  setToastSink((kind, message) => toasts.push({ kind, message }))
  const server = fakeFetch(handler)
  return { api: createApiClient({ fetch: server.fetch }), server, toasts }
}

// A card station that signs everything, with the finish of one item refused.
function station(refuse?: string, subject = 'serialNumber=123, CN=Dr. Anna Muster, O=Apotheke'): Handler {
  return (call: Call) => {
    if (call.path === '/api/v1/qes-station/identify')
      return json(200, { ok: true, ready: true, certSubject: subject, certSerial: 'S1', certChain: ['C1'] })
    if (call.path === '/api/v1/qes-station/sign') return json(200, { ok: true, ready: true, value: 'SIG', alg: 'ES256' })
    if (call.path.endsWith('/qes/prepare'))
      return json(200, { payload: encodeText('Freigabe ä'), signedAt: '2026-01-02T10:00:00Z', ticket: 'T' })
    if (refuse && call.path.endsWith(`/${encodeURIComponent(refuse)}/qes/finish`))
      return json(409, { error: { code: 'weighing.qes_ticket_invalid' } })
    return json(200, {})
  }
}

describe('card station', () => {
  it('takes the common name from a certificate subject', () => {
    const cases: Array<[string, string]> = [
      ['serialNumber=80276, CN=Dr. Anna Muster , O=Apotheke', 'Dr. Anna Muster'],
      [' cn = Bert ', 'Bert'],
      ['O=Apotheke am Markt', ''],
      ['Anna Muster', 'Anna Muster'],
      ['   ', ''],
    ]
    for (const [subject, name] of cases) expect(commonName(subject), subject).toBe(name)
  })

  it('reads the status, counting a missing dry-run flag as rehearsing and any failure as not usable', async () => {
    const unreachable = { ok: false, ready: false, simulated: false, dryRun: true, code: 'signature.agent_unreachable' }
    const cases: Array<[Response, unknown]> = [
      [json(200, { ok: true, ready: true }), { ok: true, ready: true, simulated: false, dryRun: true, code: '' }],
      [json(200, { ok: true, ready: true, dryRun: false }), { ok: true, ready: true, simulated: false, dryRun: false, code: '' }],
      [json(200, { ok: true, ready: 'true', simulated: 1 }), unreachable],
      [json(502, {}), unreachable],
    ]
    for (const [answer, status] of cases) {
      const { api } = setUp(() => answer)
      expect(await readStationStatus(api)).toEqual(status)
    }
  })

  it('round-trips UTF-8 payloads through Base64', () => {
    expect(decodeText(encodeText('Prüfung €'))).toBe('Prüfung €')
  })

  it('signs each item with the prepared ticket and the card certificate', async () => {
    const { api, server, toasts } = setUp(station())
    const flow = createCardFlow(api)
    const run = await flow.release([' A/1 ', ''], 'protocols', 'protocols.release.stationSigned')
    expect(run).toEqual({ ok: true, signed: ['A/1'], pending: [] })
    expect(server.calls.map((c) => c.path)).toEqual([
      '/api/v1/qes-station/identify',
      '/api/v1/protocols/A%2F1/qes/prepare',
      '/api/v1/qes-station/sign',
      '/api/v1/protocols/A%2F1/qes/finish',
    ])
    expect(server.calls[1].body).toEqual({ certificateName: 'Dr. Anna Muster' })
    expect(server.calls[2].body).toEqual({ payload: encodeText('Freigabe ä') })
    expect(server.calls[3].body).toEqual({
      signedAt: '2026-01-02T10:00:00Z',
      payload: encodeText('Freigabe ä'),
      ticket: 'T',
      // eslint-disable-next-line @typescript-eslint/no-unsafe-assignment -- vitest types its asymmetric matchers as any
      signature: { value: 'SIG', algorithm: 'ES256', certificate: { subject: expect.any(String), serial: 'S1', chain: ['C1'] } },
    })
    // eslint-disable-next-line @typescript-eslint/no-unsafe-assignment -- vitest types its asymmetric matchers as any
    expect(toasts).toEqual([{ kind: 'success', message: expect.stringContaining('1 Protokoll') }])
    expect(flow.state).toMatchObject({ busy: false, step: 'idle', current: null, signed: ['A/1'], pending: [] })
  })

  it('stops at the first failing item, leaving it and the rest pending with one fault toast', async () => {
    const { api, toasts } = setUp(station('B2'))
    const flow = createCardFlow(api)
    const run = await flow.release(['B1', 'B2', 'B3'])
    expect(run).toEqual({ ok: false, signed: ['B1'], pending: ['B2', 'B3'] })
    expect(toasts).toEqual([{ kind: 'error', message: 'Der Signaturauftrag ist ungültig.' }])
  })

  it('stops with an unreadable card when the subject names nobody', async () => {
    const { api, server, toasts } = setUp(station(undefined, 'O=Apotheke'))
    const run = await createCardFlow(api).release(['X'])
    expect(run).toEqual({ ok: false, signed: [], pending: ['X'] })
    expect(server.calls.some((c) => c.path.endsWith('/qes/prepare'))).toBe(false)
    expect(toasts).toEqual([{ kind: 'error', message: 'Der Name auf der Signaturkarte kann nicht gelesen werden.' }])
  })

  it('does nothing for blank identifiers and refuses a second run while one is busy', async () => {
    let release: () => void = () => undefined
    const gate = new Promise<void>((resolve) => (release = resolve))
    const { api, server } = setUp(async (call) => {
      if (call.path === '/api/v1/qes-station/identify') await gate
      return station()(call)
    })
    const flow = createCardFlow(api)
    expect(await flow.release([' ', ''])).toEqual({ ok: false, signed: [], pending: [] })
    expect(server.calls).toHaveLength(0)
    const first = flow.release(['A'])
    expect(flow.state.step).toBe('identifying')
    expect(await flow.release(['B'])).toEqual({ ok: false, signed: [], pending: [] })
    release()
    expect((await first).ok).toBe(true)
  })
})
