import { afterEach, describe, expect, it } from 'vitest'
import { flushPromises } from '@vue/test-utils'
import { setToastSink } from '../../api/notices'
import { setPdfLibraryLoader } from '../../components/document/pdfViewer'
import type { PrinterBench } from '../../printing/printers'
import { json } from '../../testing/fakeFetch'
import { inPage, mountWith } from '../../testing/mountWith'
import { callsTo, mountView } from '../../testing/viewHarness'
import PrintProfilesCard from './PrintProfilesCard.vue'
import PrintConfigFields from './PrintConfigFields.vue'
import ScaleCommissioningCard from './ScaleCommissioningCard.vue'
import SettingsView from './SettingsView.vue'
import { adoptedRecord, balanceInUse, configurationLines, type DevicesRecord, type Sniff } from './balance'
import { canInherit, fitOf } from './printProfile'

afterEach(() => {
  setPdfLibraryLoader(null)
  setToastSink(null)
  document.body.innerHTML = ''
})

const devices = { printer: 'Etiketten', scale: '', scaleDialect: '', scaleBaud: 0, cardReader: 'Leser', scaleRunning: false, dialects: ['sbi', 'pnj'] }

describe('balance commissioning', () => {
  it('gives configuration lines only for a match with a baud rate and a protocol', () => {
    const sniff = (verdict: Sniff['verdict']): Sniff => ({ port: '/dev/ttyUSB0', verdict, results: [] })
    expect(configurationLines(sniff({ outcome: 'matched', dialect: 'sbi', baudRate: 9600 }))).toEqual([
      'KALVENTO_SCALE_MODE=serial',
      'KALVENTO_SCALE_PORT=/dev/ttyUSB0',
      'KALVENTO_SCALE_BAUD=9600',
      'KALVENTO_SCALE_DIALECT=sbi',
    ])
    for (const verdict of [{ outcome: 'matched', dialect: 'sbi' }, { outcome: 'matched', baudRate: 9600 }, { outcome: 'noise', dialect: 'sbi', baudRate: 9600 }]) {
      expect(configurationLines(sniff(verdict)), JSON.stringify(verdict)).toEqual([])
    }
    const stored: DevicesRecord = { ...devices, scale: '/dev/ttyUSB0', scaleDialect: 'sbi', scaleBaud: 4800 }
    expect(adoptedRecord(stored, sniff({ outcome: 'matched', dialect: 'sbi' }))).toMatchObject({ scaleBaud: 4800, printer: 'Etiketten', cardReader: 'Leser' })
    expect(adoptedRecord(stored, sniff({ outcome: 'matched', dialect: 'pnj' })).scaleBaud).toBe(0)
  })

  it('scans, listens with the chosen protocol, adopts the match and says a stopped balance needs a restart', async () => {
    let record = { ...devices }
    const { wrapper, server, toasts } = await mountView(ScaleCommissioningCard, ({ path, init, body }) => {
      if (path === '/api/v1/scale/ports') {
        return json(200, { ports: [{ device: '/dev/ttyS0', usable: false }, { device: '/dev/ttyUSB0', description: 'USB' }], best: '/dev/ttyUSB0' })
      }
      if (path === '/api/v1/scale/sniff') {
        return json(200, { port: '/dev/ttyUSB0', verdict: { outcome: 'matched', dialect: 'sbi', baudRate: 9600 }, results: [{ baudRate: 9600, probe: 'p', bytes: 12, readable: true, text: 'N +12.5 g' }, { baudRate: 4800, bytes: 0 }] })
      }
      if (init.method === 'PUT') record = { ...record, ...(body as object), scaleRunning: false }
      return json(200, record)
    })
    expect(wrapper.find('[data-scale-restart]').exists()).toBe(false)
    await wrapper.find('[data-scale-scan]').trigger('click')
    await flushPromises()
    expect(wrapper.find('[data-scale-port="/dev/ttyS0"] input').attributes('disabled')).toBeDefined()
    expect((wrapper.find('[data-scale-port="/dev/ttyUSB0"] input').element as HTMLInputElement).checked).toBe(true)
    await wrapper.find('[data-scale-protocol]').setValue('sbi')
    await wrapper.find('[data-scale-sniff]').trigger('click')
    await flushPromises()
    expect(callsTo(server, '/api/v1/scale/sniff', 'POST').map((c) => c.body)).toEqual([{ port: '/dev/ttyUSB0', sbiOnly: true }])
    expect(wrapper.find('[data-scale-lines]').text()).toContain('KALVENTO_SCALE_BAUD=9600')
    expect(wrapper.findAll('[data-scale-sniff-entry]')).toHaveLength(1)
    await wrapper.find('[data-scale-protocol]').setValue('pnj')
    expect(wrapper.find('[data-scale-sniff-result]').exists()).toBe(false)
    await wrapper.find('[data-scale-protocol]').setValue('sbi')
    await wrapper.find('[data-scale-sniff]').trigger('click')
    await flushPromises()
    await wrapper.find('[data-scale-adopt]').trigger('click')
    await flushPromises()
    expect(callsTo(server, '/api/v1/devices', 'PUT').map((c) => c.body)).toEqual([
      { printer: 'Etiketten', cardReader: 'Leser', scale: '/dev/ttyUSB0', scaleDialect: 'sbi', scaleBaud: 9600 },
    ])
    expect(toasts.map((t) => t.message)).toEqual(['Gespeichert'])
    expect(wrapper.find('[data-scale-restart]').text()).toBe('Die Waage ist eingerichtet, läuft aber nicht: Starten Sie Kalvento neu.')
    wrapper.unmount()
  })
})

describe('the balance in use', () => {
  // The filling bench weighs on the balance the installation started from
  // its own settings, although the devices record names none.
  it('names the assigned balance, the one the installation runs, or none', () => {
    const running = { ok: true, simulated: false, commands: [] }
    const tcp = { mode: 'tcp', port: '', address: '127.0.0.1:4001', dialect: 'mtsics' }
    expect(balanceInUse({ ...devices, scale: '/dev/ttyUSB0', scaleDialect: 'sbi' }, running)).toEqual({ kind: 'assigned', port: '/dev/ttyUSB0', protocol: 'SBI' })
    expect(balanceInUse({ ...devices, scaleInUse: tcp }, running)).toEqual({ kind: 'configured', simulated: false, where: '127.0.0.1:4001', protocol: 'MT-SICS' })
    expect(balanceInUse(devices, running)).toEqual({ kind: 'configured', simulated: false, where: '', protocol: '' })
    expect(balanceInUse(devices, { ...running, simulated: true })).toEqual({ kind: 'configured', simulated: true, where: '', protocol: '' })
    expect(balanceInUse(devices, { ...running, ok: false })).toEqual({ kind: 'none' })
    expect(balanceInUse(devices, null)).toEqual({ kind: 'none' })
  })

  it('says which balance runs when the record names none but the installation started one, and how to find its kind', async () => {
    const record = { ...devices, dialects: ['mtsics', 'kcp', 'sbi', 'pnj'], scaleInUse: { mode: 'tcp', address: '127.0.0.1:4001', dialect: 'mtsics' } }
    const { wrapper, t } = await mountView(ScaleCommissioningCard, ({ path }) =>
      path === '/api/v1/scale' ? json(200, { ok: true, connected: true, simulated: false, commands: ['tare'] }) : json(200, record),
    )
    expect(wrapper.find('[data-scale-none]').exists()).toBe(false)
    expect(wrapper.find('[data-scale-configured]').text()).toBe(t('settings.scaleConfigured'))
    expect(wrapper.find('[data-scale-running-name]').text()).toBe('In Betrieb: die Waage an 127.0.0.1:4001, Protokoll MT-SICS')
    // Only detection finds an MT-SICS balance, and its choice says so.
    expect(wrapper.find('[data-scale-protocol] option[value="auto"]').text()).toBe('Automatisch erkennen (MT-SICS, KCP, SBI, PNJ)')
    expect(wrapper.find('[data-scale-detected-only]').text()).toContain('MT-SICS')
    wrapper.unmount()
  })
})

describe('printers page', () => {
  it('tells a plain browser where printers are set up, names its station and asks for no print profile', async () => {
    // The station's name where the pharmacy's list gives one, else its id.
    for (const [name, shown] of [['Rezeptur', 'Rezeptur'], [null, 'rezeptur']] as const) {
      const { wrapper, server, t, toasts } = await mountView(
        SettingsView,
        ({ path }) => (path === '/api/v1/print/printers' ? json(200, { reachable: true, simulated: true, printers: [{ name: 'Kalvento Simulator', default: true, model: 'Kalvento' }] }) : json(503, { error: { code: 'internal.unavailable' } })),
        { address: '/settings', session: (s) => s.$patch({ station: 'rezeptur', stationName: name }) },
      )
      expect(callsTo(server, '/api/v1/workstation')).toEqual([])
      expect(wrapper.find('[data-print-station-notice]').text()).toContain(t('settings.printStationTitle'))
      // Said as a pharmacist can act on it, without a request header she cannot set.
      expect(wrapper.find('[data-print-station-notice]').text()).toContain('Gedruckt wird an einem gekoppelten Arbeitsplatz: Öffnen Sie Kalvento dort, um zu drucken.')
      expect(wrapper.find('[data-print-station-notice]').text()).not.toContain('X-Station-Id')
      expect(wrapper.find('[data-print-station-current]').text()).toBe(t('settings.printStationCurrent', { station: shown }))
      expect(wrapper.find('[data-print-station-printer="Kalvento Simulator"]').exists()).toBe(true)
      expect(toasts).toEqual([])
      wrapper.unmount()
    }
  })

  it("prints the test pages of the workstation a plain browser speaks for, and says where they went", async () => {
    const { wrapper, server, t } = await mountView(
      SettingsView,
      ({ path, body }) => {
        if (path === '/api/v1/print/printers') return json(200, { reachable: true, printers: [{ name: 'Etiketten' }, { name: 'Dokumente-A4' }] })
        if (path !== '/api/v1/print/test') return json(503, { error: { code: 'internal.unavailable' } })
        const doctype = (body as { doctype: string }).doctype
        if (doctype === 'label') return json(200, { doctype, copies: 1, printer: 'Etiketten', printed: true, simulated: false })
        return json(409, { error: { code: 'print.agent_not_configured' } })
      },
      { address: '/settings', session: (s) => (s.station = 'rezeptur') },
    )
    await wrapper.find('[data-print-station-test="label"]').trigger('click')
    await flushPromises()
    expect(callsTo(server, '/api/v1/print/test', 'POST').map((c) => c.body)).toEqual([{ doctype: 'label' }])
    expect(wrapper.find('[data-print-station-test-result="printed"]').text()).toBe(
      `${t('settings.printTestResult.printed')} ${t('settings.printStationTestPrinter', { printer: 'Etiketten' })}`,
    )
    await wrapper.find('[data-print-station-test="protocol"]').trigger('click')
    await flushPromises()
    expect(wrapper.find('[data-print-station-test-result]').exists()).toBe(false)
    expect(wrapper.find('[data-print-station-test-fault]').text()).toContain(t('errors.print.agent_not_configured'))
    wrapper.unmount()
    // A browser that speaks for no workstation has none to test.
    const plain = await mountView(SettingsView, () => json(200, { reachable: true, printers: [] }), { address: '/settings' })
    expect(plain.wrapper.find('[data-print-station-tests]').exists()).toBe(false)
    plain.wrapper.unmount()
  })

  it('loads the print profile where a workstation program serves the page', async () => {
    const { wrapper, server } = await mountView(SettingsView, () => json(503, { error: { code: 'internal.unavailable' } }), {
      address: '/settings',
      session: (s) => (s.networkClient = true),
    })
    expect(callsTo(server, '/api/v1/workstation/print-profile')).toHaveLength(1)
    expect(wrapper.find('[data-print-station-notice]').exists()).toBe(false)
    wrapper.unmount()
  })
})

describe('print profiles', () => {
  const assignment = {
    profile: { default: { printer: ' Büro ', paper: '', scale: 'printerDefault', orientation: 'auto' }, documents: {} },
    documents: [{ key: 'label' }, { key: 'invoice' }],
    paperSizes: ['a4', 'a5'],
    scales: ['printerDefault', 'fit'],
    orientations: ['auto', 'portrait'],
  }
  const bench = {
    reachable: true,
    printers: [
      { name: 'Büro', default: true, capabilities: { media: [{ name: 'oe_label_62x29mm', widthMm: 62, heightMm: 29 }] } },
      { name: 'Etiketten' },
    ],
  }

  it('sends no empty document configuration and drops the driver medium with another printer', async () => {
    const { wrapper, server } = await mountView(PrintProfilesCard, ({ path, body }) =>
      path === '/api/v1/print/printers' ? json(200, bench) : json(200, { ...assignment, profile: body }),
    { props: { assignment } })
    const select = (doc: string, member: string) => wrapper.find(`[data-print-config="${doc}"] [data-config="${member}"]`)
    await select('label', 'printer').setValue('Büro')
    await select('label', 'deviceMedia').setValue('oe_label_62x29mm')
    expect(wrapper.find('[data-print-save-first]').exists()).toBe(true)
    expect(wrapper.find('[data-print-test]').attributes('disabled')).toBeDefined()
    await select('label', 'printer').setValue('Etiketten')
    await select('label', 'orientation').setValue('portrait')
    await wrapper.find('[data-print-profile-form]').trigger('submit')
    await flushPromises()
    expect(callsTo(server, '/api/v1/workstation/print-profile', 'PUT').map((c) => c.body)).toEqual([
      {
        default: { printer: 'Büro', paper: '', scale: 'printerDefault', orientation: 'auto' },
        documents: { label: { printer: 'Etiketten', paper: '', scale: 'printerDefault', orientation: 'portrait' } },
      },
    ])
    await select('label', 'printer').setValue('__kalvento_no_printer__')
    await select('label', 'orientation').setValue('auto')
    await wrapper.find('[data-print-profile-form]').trigger('submit')
    await flushPromises()
    expect(callsTo(server, '/api/v1/workstation/print-profile', 'PUT')[1].body).toEqual({
      default: { printer: 'Büro', paper: '', scale: 'printerDefault', orientation: 'auto' },
    })
    wrapper.unmount()
  })

  it('says where a test page went as soon as the job ends, wherever the page is scrolled', async () => {
    const cases = [
      { answer: { printer: 'Kalvento Simulator', printed: true, simulated: true }, kind: 'info', result: 'Testdruck vom Drucker-Simulator angenommen – kein Papier.', notice: 'Testdruck vom Drucker-Simulator „Kalvento Simulator“ angenommen – es kommt kein Papier.' },
      { answer: { printer: 'Büro', simulated: true }, kind: 'info', result: 'Testdruck simuliert.', notice: 'Testdruck nur simuliert: im Testmodus geht nichts an einen Drucker.' },
      { answer: { printer: 'Büro', printed: true }, kind: 'success', result: 'Testdruck gedruckt.', notice: 'Testdruck an „Büro“ gedruckt.' },
      { answer: { printer: 'Büro', pending: true }, kind: 'warning', result: 'Testdruck wartet in der Warteschlange.', notice: 'Testdruck wartet in der Warteschlange von „Büro“.' },
      // A repeat the printer already has is held back, not refused.
      { answer: { printer: 'Büro', deduplicated: true }, kind: 'info', result: 'Testdruck lag dem Drucker schon vor; nicht erneut gedruckt.', notice: 'Dieser Testdruck liegt „Büro“ schon vor; er wurde nicht noch einmal gedruckt.' },
    ]
    for (const c of cases) {
      const { wrapper, toasts } = await mountView(PrintProfilesCard, ({ path }) =>
        path === '/api/v1/print/printers' ? json(200, bench) : json(200, { doctype: 'label', copies: 1, ...c.answer }),
      { props: { assignment } })
      await wrapper.find('[data-print-test]').trigger('click')
      await flushPromises()
      expect(toasts, JSON.stringify(c.answer)).toEqual([{ kind: c.kind, message: c.notice }])
      expect(wrapper.find('[data-print-test-result]').text(), JSON.stringify(c.answer)).toBe(c.result)
      wrapper.unmount()
    }
  })

  it('reads the outcome of a test print under its document and previews the test document in the dialog', async () => {
    // The viewer never finishes opening: the dialog is what is checked.
    setPdfLibraryLoader(() =>
      Promise.resolve({
        open: () => ({ promise: new Promise(() => undefined), onProgress: null, destroy: () => undefined }),
      }),
    )
    let refuse = true
    const { wrapper, server } = await mountView(PrintProfilesCard, ({ path, init }) => {
      if (path === '/api/v1/print/printers') return json(200, bench)
      if (init.method === 'POST') return json(200, { simulated: true })
      if (refuse) return json(503, { error: { code: 'internal.unavailable' } })
      return new Response(new Blob(['%PDF']), { headers: { 'Content-Disposition': 'attachment; filename="test.pdf"' } })
    }, { props: { assignment: { ...assignment, documents: [{ key: 'dhl' }] } } })
    await wrapper.find('[data-print-test]').trigger('click')
    await flushPromises()
    expect(callsTo(server, '/api/v1/print/test', 'POST').map((c) => c.body)).toEqual([{ doctype: 'shipping-label' }])
    expect(wrapper.find('[data-print-test-result]').text()).toBe('Testdruck simuliert.')
    await wrapper.find('[data-print-preview]').trigger('click')
    await flushPromises()
    expect(wrapper.find('[data-print-test-fault]').exists()).toBe(true)
    expect(inPage('[data-pdf-preview]')).toBeNull()
    refuse = false
    await wrapper.find('[data-print-preview]').trigger('click')
    await flushPromises()
    expect(callsTo(server, '/api/v1/print/test?doctype=shipping-label').length).toBe(2)
    expect(wrapper.find('[data-print-test-fault]').exists()).toBe(false)
    expect(inPage('[data-pdf-preview]')?.textContent).toContain('Versandetikett')
    expect(inPage('[data-pdf-preview]')?.textContent).toContain('test.pdf')
    inPage('[data-pdf-print]')!.click()
    await flushPromises()
    expect(callsTo(server, '/api/v1/print/test', 'POST')).toHaveLength(2)
    expect(wrapper.find('[data-print-test-result]').text()).toBe('Testdruck simuliert.')
    wrapper.unmount()
  })
})

describe('print fit', () => {
  it('finds the assessment of the effective paper and scale, or of the driver medium', () => {
    const shrunk = { paper: 'a5', scale: 'fit', legible: false, fitsAtActualSize: false, smallestTypePt: 4, floorPt: 6 }
    const doc = { key: 'label', paper: 'a5', scale: 'fit', legibility: [shrunk, { paper: 'a4', scale: 'fit', legible: true, fitsAtActualSize: true }] }
    const config = { printer: 'Büro', paper: '', scale: 'printerDefault', orientation: 'auto' }
    const good = { scale: 'fit', legible: true, fitsAtActualSize: true }
    const bench: PrinterBench = {
      reachable: true, problem: '', partial: false,
      printers: [{ name: 'Büro', capabilities: { media: [{ name: 'm62', labelLegibility: [good] }, { name: 'm29' }] } }],
    }
    expect(fitOf(doc, config, null)).toEqual({ kind: 'mismatch', assessment: shrunk })
    expect(fitOf(doc, { ...config, paper: 'a4' }, null).kind).toBe('fine')
    expect(fitOf(doc, { ...config, deviceMedia: 'm62' }, bench)).toEqual({ kind: 'driverEstimate', assessment: good })
    expect(fitOf(doc, { ...config, deviceMedia: 'm29' }, bench).kind).toBe('mismatch')
    expect(fitOf({ key: 'invoice' }, { ...config, deviceMedia: 'm29' }, bench).kind).toBe('driverUnknown')
  })
})

describe('print format section', () => {
  const empty = { printer: '', paper: '', scale: 'printerDefault', orientation: 'auto' }
  const fields = (props: Record<string, unknown>) =>
    mountWith(PrintConfigFields, {
      handler: () => json(500, {}),
      props: { prefix: 'label', papers: ['', 'A4', 'label36x89'], scales: ['printerDefault', 'fit'], orientations: ['auto', 'landscape'], bench: null, ...props },
    }).wrapper

  it('sums up the set members, leaving out paper and scale when the document fixes them', () => {
    const cases: Array<[string, Record<string, unknown>, string]> = [
      ['all set', { config: { ...empty, paper: 'label36x89', scale: 'fit', orientation: 'landscape' } }, 'Etikett 36 × 89 mm · Einpassen · Querformat'],
      ['enforced', { config: { ...empty, paper: 'label36x89', scale: 'fit', orientation: 'landscape' }, enforced: true }, 'Querformat'],
      ['nothing set, a default to inherit', { config: empty, inherit: { ...empty, printer: 'Büro' } }, 'Wie Standard'],
      ['nothing set, a default paper the document does not allow', { config: empty, inherit: { ...empty, paper: 'A5' } }, 'Druckervorgabe'],
      ['nothing set, no default', { config: empty }, 'Druckervorgabe'],
    ]
    for (const [name, props, summary] of cases) {
      const wrapper = fields(props)
      expect(wrapper.find('[data-print-format-summary]').text(), name).toBe(summary)
      expect(wrapper.find('[data-config="paper"]').exists(), name).toBe(props.enforced !== true)
      expect(wrapper.find('[data-config="scale"]').exists(), name).toBe(props.enforced !== true)
      expect(wrapper.find('[data-config="orientation"]').exists(), name).toBe(true)
      wrapper.unmount()
    }
  })

  it('opens when asked to and stays open', async () => {
    const wrapper = fields({ config: empty })
    const open = () => (wrapper.find('[data-print-format]').element as HTMLDetailsElement).open
    expect(open()).toBe(false)
    await wrapper.setProps({ formatOpen: true })
    expect(open()).toBe(true)
    await wrapper.setProps({ formatOpen: false })
    expect(open()).toBe(true)
    wrapper.unmount()
  })

  it('inherits a default medium only on its printer and a default paper only where the document allows it', () => {
    const doc = { ...empty, orientation: 'portrait' }
    const cases: Array<[string, Parameters<typeof canInherit>[0], Partial<typeof empty>, boolean]> = [
      ['no default', null, {}, false],
      ['an empty default', empty, {}, false],
      ['a default printer', { ...empty, printer: 'Büro' }, {}, true],
      ['the medium on its own printer', { ...empty, printer: 'Büro', deviceMedia: 'm62' }, { printer: ' Büro ' }, true],
      ['the medium on another printer', { ...empty, printer: 'Büro', deviceMedia: 'm62' }, { printer: 'Etiketten' }, false],
      ['an allowed paper', { ...empty, paper: 'label36x89' }, {}, true],
      ['a paper the document does not allow', { ...empty, paper: 'A5' }, {}, false],
    ]
    for (const [name, inherit, config, want] of cases) {
      expect(canInherit(inherit, { ...doc, ...config }, ['', 'A4', 'label36x89']), name).toBe(want)
    }
  })

  it('fixes the format of a document with only some papers on a printer without media, and opens it on a mismatch', async () => {
    const label = {
      key: 'label',
      papers: ['label36x89', 'label59x102'],
      paper: 'label36x89',
      scale: 'fit',
      legibility: [{ paper: 'label36x89', scale: 'fit', legible: false, fitsAtActualSize: false, smallestTypePt: 4.2, floorPt: 6 }],
    }
    const assignment = {
      profile: { default: null, documents: {} },
      documents: [label, { key: 'invoice' }],
      paperSizes: ['', 'A4', 'label36x89', 'label59x102'],
      scales: ['printerDefault', 'fit'],
      orientations: ['auto'],
    }
    const bench = { reachable: true, printers: [{ name: 'Büro' }, { name: 'Zebra', capabilities: { media: [{ name: 'oe_62x29mm', widthMm: 62, heightMm: 29 }] } }] }
    const { wrapper } = await mountView(PrintProfilesCard, ({ path }) => (path === '/api/v1/print/printers' ? json(200, bench) : json(500, {})), {
      props: { assignment },
    })
    const doc = (key: string) => wrapper.find(`[data-print-document="${key}"]`)
    expect(doc('label').find('[data-print-bounded]').exists()).toBe(true)
    expect(doc('label').find('[data-config="paper"]').exists()).toBe(false)
    expect(doc('label').find('[data-print-format-note]').text()).toBe(
      'Nur diese Formate: Etikett 36 × 89 mm, Etikett 59 × 102 mm. Papier und Skalierung gibt das Dokument vor; legen Sie eines dieser Formate in den Drucker ein.',
    )
    expect((doc('label').find('[data-print-format]').element as HTMLDetailsElement).open).toBe(true)
    expect(doc('invoice').find('[data-print-bounded]').exists()).toBe(false)
    expect(doc('invoice').find('[data-print-format-note]').exists()).toBe(false)
    expect((doc('invoice').find('[data-print-format]').element as HTMLDetailsElement).open).toBe(false)
    await doc('label').find('[data-config="printer"]').setValue('Zebra')
    expect(doc('label').find('[data-print-bounded]').exists()).toBe(false)
    expect(doc('label').find('[data-config="deviceMedia"]').exists()).toBe(true)
    expect(doc('label').find('[data-print-format-note]').text()).toBe('Die Formate meldet der Druckertreiber.')
    wrapper.unmount()
  })
})
