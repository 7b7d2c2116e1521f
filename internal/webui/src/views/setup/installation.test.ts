import { afterEach, describe, expect, it } from 'vitest'
import { flushPromises } from '@vue/test-utils'
import { createApiClient } from '../../api/client'
import { pollPairing } from '../../api/installation'
import { setToastSink } from '../../api/notices'
import { runComposable } from '../../testing/composable'
import { fakeFetch, json, type Call } from '../../testing/fakeFetch'
import { entryViewOf, useInstallation } from './installation'
import { readConnectionFile, useNetworkInstallation } from './useNetworkInstallation'
import { createCatalogue, translatorOf } from '../../i18n/catalogue'
import { fieldFaultReport } from '../../lib/fieldFaults'
import { networkFieldFaults, parseOrigin, portsAgree, useServerInstallation } from './useServerInstallation'

afterEach(() => setToastSink(null))

const SERVER_PENDING = {
  setupRequired: true,
  installationRequired: true,
  installationRole: 'server',
  installationPrepared: false,
  installationCapabilities: { server: true },
  installationServerDefaults: { listenAddr: '0.0.0.0:17483', origin: 'https://kalvento.local:17483' },
}
const CANDIDATE = {
  id: 'c1', pharmacyId: 'p1', pharmacyName: 'Apotheke', userId: 'u1', deviceId: 'd1', instanceId: 'i1', name: 'PC 1',
  expiresAt: '2030-01-01T00:00:00Z', approved: false, consumed: false,
}

function serverFlow(routes: Record<string, (call: Call) => Response | Promise<Response>>) {
  const run = runComposable(
    (api) => {
      const installation = useInstallation(api)
      return { installation, server: useServerInstallation(api, installation) }
    },
    { handler: (call) => (routes[call.path] ?? (() => json(200, SERVER_PENDING)))(call) },
  )
  return { ...run.result, fake: run.server }
}

describe('the server installation', () => {
  it('shows a pending installation, never the first-run set-up', () => {
    expect(entryViewOf(SERVER_PENDING)).toBe('installation')
    expect(entryViewOf({ setupRequired: true, installationRole: 'server' })).toBe('setup')
    expect(entryViewOf({ setupRequired: true, installationRole: 'server', serverAdministration: true })).toBe('installation')
  })

  it('keeps the listen address and the origin on one port', async () => {
    const { installation, server } = serverFlow({})
    await installation.reload()
    await flushPromises()
    expect([server.listenAddr.value, server.origin.value]).toEqual(['0.0.0.0:17483', 'https://kalvento.local:17483'])
    server.setOrigin('https://kalvento.local:8443')
    expect(server.listenAddr.value).toBe('0.0.0.0:8443')
    server.setOrigin('https://kalvento.local')
    expect(server.listenAddr.value).toBe('0.0.0.0:443')
    server.setListen('[::]:9443')
    expect(server.origin.value).toBe('https://kalvento.local:9443')
    const cases: Array<[string, string, boolean]> = [
      ['0.0.0.0:443', 'https://a.example', true],
      ['0.0.0.0:8443', 'https://a.example', false],
      ['0.0.0.0:70000', 'https://a.example:70000', false],
      ['0.0.0.0:8443', 'http://a.example:8443', false],
    ]
    for (const [listen, origin, ok] of cases) expect(portsAgree(listen, origin), `${listen} ${origin}`).toBe(ok)
    expect(parseOrigin('https://[::1]:8443')).toEqual({ host: '[::1]', port: 8443 })
  })

  it('says at the field why the network step cannot go on', () => {
    const t = translatorOf(createCatalogue('de'))
    const said = (listen: string, origin: string) => {
      const report = fieldFaultReport(() => networkFieldFaults(listen, origin), t)
      return [report.messageFor('listenAddr'), report.messageFor('origin')]
    }
    const cases: Array<[string, string, string, string]> = [
      ['0.0.0.0:99999', 'https://a.example:99999',
        'Lauschadresse: der Port muss zwischen 1 und 65535 liegen.', 'Öffentliche Adresse: der Port muss zwischen 1 und 65535 liegen.'],
      ['', '', 'Lauschadresse ist erforderlich.', 'Öffentliche Adresse ist erforderlich.'],
      ['0.0.0.0', 'a.example', 'Lauschadresse: bitte Adresse und Port angeben, z. B. 0.0.0.0:17483.',
        'Öffentliche Adresse: bitte mit https:// und dem Rechnernamen angeben, z. B. https://server.local:17483.'],
      ['0.0.0.0:8443', 'https://a.example', '', 'Öffentliche Adresse: bitte denselben Port wie die Lauschadresse angeben (8443).'],
      ['0.0.0.0:443', 'https://a.example', '', ''],
    ]
    for (const [listen, origin, atListen, atOrigin] of cases) {
      expect(said(listen, origin), `${listen} ${origin}`).toEqual([atListen, atOrigin])
    }
  })

  it('drops a stale discovery and does not probe a verified database again', async () => {
    let answerFirst: (r: Response) => void = () => undefined
    let discoveries = 0
    const flow = serverFlow({
      '/api/v1/setup/databases': () => {
        discoveries++
        return discoveries === 1 ? new Promise<Response>((done) => (answerFirst = done)) : json(200, { databases: ['neu', 'neu'] })
      },
      '/api/v1/setup/database': () => new Response(null, { status: 204 }),
    })
    const { installation, server } = flow
    const { database } = server
    await installation.reload()
    database.update('host', 'db:5432')
    database.update('user', 'owner')
    database.update('password', 'pw')
    const first = database.discover()
    database.update('host', 'other:5432')
    answerFirst(json(200, { databases: ['alt'] }))
    await first
    expect(database.databases.value).toEqual([])
    await database.discover()
    expect(database.databases.value).toEqual([{ name: 'neu' }])
    database.update('name', 'neu')
    await server.checkDatabase()
    await server.checkDatabase()
    expect(server.step.value).toBe('network')
    const probes = flow.fake.calls.filter((c) => c.path === '/api/v1/setup/database')
    expect(probes.map((c) => c.body)).toEqual([{ driver: 'postgres', dsn: 'postgres://owner:pw@other:5432/neu' }])
  })

  const USED = {
    databases: ['frei', 'kalvento_pharmacy', 'postgres'],
    databaseUse: [
      { name: 'kalvento_pharmacy', use: 'running' },
      { name: 'postgres', use: 'maintenance' },
    ],
  }
  async function found(answer: unknown) {
    const flow = serverFlow({
      '/api/v1/setup/databases': () => json(200, answer),
      '/api/v1/setup/database': () => new Response(null, { status: 204 }),
      '/api/v1/installation/server': () => json(200, { restartRequired: true }),
    })
    await flow.installation.reload()
    const { database } = flow.server
    database.update('host', 'db:5432')
    database.update('user', 'rt')
    database.update('password', 'pw')
    await database.discover()
    return flow
  }

  it('takes a database in use only once its warning is confirmed, and says so to the server', async () => {
    const flow = await found(USED)
    const { server } = flow
    const { database } = server
    expect(database.databases.value).toEqual([{ name: 'frei' }, { name: 'kalvento_pharmacy', use: 'running' }, { name: 'postgres', use: 'maintenance' }])
    database.update('name', 'kalvento_pharmacy')
    expect(database.chosenUse.value).toBe('running')
    expect(database.canCheck.value).toBe(false)
    await server.checkDatabase()
    expect(flow.fake.calls.some((c) => c.path === '/api/v1/setup/database')).toBe(false)
    database.confirmUse(true)
    expect(database.canCheck.value).toBe(true)
    // Choosing another one asks again.
    database.update('name', 'postgres')
    expect(database.confirmed.value).toBe(false)
    database.update('name', 'kalvento_pharmacy')
    database.confirmUse(true)
    await server.checkDatabase()
    expect(server.step.value).toBe('network')
    server.setListen('0.0.0.0:17483')
    server.setOrigin('https://a.example:17483')
    await server.prepare()
    const sent = flow.fake.calls.filter((c) => c.path === '/api/v1/setup/database' || c.path === '/api/v1/installation/server')
    expect(sent.map((c) => (c.body as { databaseInUseConfirmed?: boolean }).databaseInUseConfirmed)).toEqual([true, true])

    // A free database is checked without any confirmation.
    const free = await found(USED)
    free.server.database.update('name', 'frei')
    expect(free.server.database.canCheck.value).toBe(true)
    await free.server.checkDatabase()
    expect(free.fake.calls.find((c) => c.path === '/api/v1/setup/database')?.body).toEqual({
      driver: 'postgres',
      dsn: 'postgres://rt:pw@db:5432/frei',
    })
  })

  it('refuses an answer whose uses name databases it does not list', async () => {
    const flow = await found({ databases: ['frei'], databaseUse: [{ name: 'anders', use: 'installation' }] })
    expect(flow.server.database.databases.value).toEqual([])
    expect(flow.server.fault.value?.code).toBe('internal.error')
  })

  it('forgets a failed sign-in once a later search finds the databases', async () => {
    let refuse = true
    const flow = serverFlow({
      '/api/v1/setup/databases': () =>
        refuse ? json(422, { error: { code: 'database.authentication_failed', params: {}, requestId: 'r', number: 1 } }) : json(200, USED),
    })
    await flow.installation.reload()
    const { database } = flow.server
    database.update('host', 'db:5432')
    database.update('user', 'rt')
    database.update('password', 'falsch')
    await database.discover()
    expect(flow.server.fault.value?.code).toBe('database.authentication_failed')
    refuse = false
    database.update('password', 'richtig')
    await database.discover()
    expect(flow.server.fault.value).toBeNull()
    expect(database.databases.value).toHaveLength(3)
  })
})

describe('the recovery target database', () => {
  it('never offers a database in use', async () => {
    const { usePostgresDatabase } = await import('../../setup/usePostgresDatabase')
    const database = usePostgresDatabase({
      enabled: () => true,
      discover: () => Promise.resolve([{ name: 'kalvento', use: 'live' }, { name: 'leer' }]),
      probe: () => Promise.resolve(undefined),
      onFault: () => undefined,
    })
    database.update('host', 'db:5432')
    database.update('user', 'rt')
    database.update('password', 'pw')
    await database.discover()
    database.update('name', 'kalvento')
    database.confirmUse(true)
    expect(database.canCheck.value).toBe(false)
    database.update('name', 'leer')
    expect(database.canCheck.value).toBe(true)
  })
})

describe('the workstation pairing', () => {
  it('takes a connection file of 65536 bytes and refuses one byte more', async () => {
    const ok = await readConnectionFile(new Blob(['x'.repeat(65536)]))
    expect(ok.text).toHaveLength(65536)
    const refused = await readConnectionFile(new Blob(['x'.repeat(65537)])).catch((err: { error: unknown }) => err.error)
    expect(refused).toEqual({ code: 'setup.file_too_large', params: { limit: 65536 } })
    const empty = await readConnectionFile(new Blob([])).catch((err: { error: { code: string } }) => err.error.code)
    expect(empty).toBe('setup.file_too_large')
  })

  it('reads each pairing result and refuses any other', async () => {
    const cases: Array<[unknown, string]> = [
      [{ phase: 'pending', candidate: CANDIDATE }, 'pending'],
      [{ phase: 'renewal-required', reason: 'expired' }, 'renewal-required'],
      [{ phase: 'restart-required' }, 'restart-required'],
      [{ phase: 'pending' }, 'internal.error'],
      [{ phase: 'renewal-required' }, 'internal.error'],
      [{ phase: 'restart-required', reason: 'expired' }, 'internal.error'],
      [{ phase: 'approved' }, 'internal.error'],
    ]
    for (const [answer, want] of cases) {
      const api = createApiClient({ fetch: fakeFetch(() => json(200, answer)).fetch })
      const got = await pollPairing(api).then(
        (r) => r.phase,
        (err: { error: { code: string } }) => err.error.code,
      )
      expect(got, JSON.stringify(answer)).toBe(want)
    }
  })

  const DESKTOP = { ...SERVER_PENDING, installationRole: 'desktop', installationCapabilities: { network: true } }
  const CA = '-----BEGIN CERTIFICATE-----\nMIIB\n-----END CERTIFICATE-----\n'
  const connection = (more: Record<string, unknown> = {}) =>
    JSON.stringify({ format: 'kalvento-server-connection', version: 1, origin: 'https://server.example:17483', caCertificatePEM: CA, ...more })
  const FILE = connection()
  function networkFlow(begin: () => Response) {
    const run = runComposable(
      (api) => {
        const installation = useInstallation(api)
        return { installation, network: useNetworkInstallation(api, installation, { chooser: () => undefined }) }
      },
      { handler: (call) => (call.path === '/api/v1/installation/network/begin' ? begin() : json(200, DESKTOP)) },
    )
    return { ...run.result, calls: () => run.server.calls.filter((c) => c.path.endsWith('/begin')) }
  }

  it('begins with the installation values, clears the secrets after the call and the file after success', async () => {
    const { installation, network, calls } = networkFlow(() => json(200, { phase: 'pending', candidate: CANDIDATE }))
    await installation.reload()
    await network.pick(Object.assign(new Blob([FILE]), { name: 'kalvento-server-connection.json' }))
    network.setDeviceName('K'.repeat(200))
    expect([...network.deviceName.value].length).toBe(160)
    expect(network.deviceNameCut.value).toBe(true)
    network.setDeviceName('Kasse 1')
    expect(network.deviceNameCut.value).toBe(false)
    network.user.email = 'anna@example.test'
    network.user.password = 'secret'
    expect(network.chosenStep.value).toBe('begin')
    // Without the PC's installation id and secret a real server cannot pair it.
    expect(network.canSubmit.value).toBe(false)
    network.account.instanceId = ' kasse-1 '
    network.account.instanceSecret = 'A'.repeat(43)
    expect(network.canSubmit.value).toBe(true)
    await network.submit()
    expect(calls()[0].body).toEqual({
      serverConnection: FILE, deviceName: 'Kasse 1', user: { email: 'anna@example.test', password: 'secret' },
      instanceId: 'kasse-1', instanceSecret: 'A'.repeat(43),
    })
    expect([network.file.value, network.user.password, network.account.instanceSecret, network.candidate.value?.id, network.chosenStep.value])
      .toEqual([null, '', '', 'c1', 'prepare'])
  })

  it('sends no installation values to a demonstration server', async () => {
    const { installation, network, calls } = networkFlow(() => json(200, { phase: 'pending', candidate: CANDIDATE }))
    await installation.reload()
    network.account.instanceId = 'typed-before'
    await network.pick(Object.assign(new Blob([connection({ demo: true })]), { name: 'demo.json' }))
    network.setDeviceName('Kasse Demo')
    expect([network.demo.value, network.account.instanceId, network.canSubmit.value]).toEqual([true, '', true])
    await network.submit()
    expect(Object.keys(calls()[0].body as object).sort()).toEqual(['deviceName', 'serverConnection', 'user'])
  })

  it('shows the field faults of the server at the installation fields and keeps the form', async () => {
    const refused = {
      error: { code: 'validation.failed', params: { fields: [{ field: 'account.instanceSecret', code: 'validation.malformed' }] } },
    }
    const { installation, network } = networkFlow(() => json(422, refused))
    await installation.reload()
    await network.pick(Object.assign(new Blob([FILE]), { name: 'c.json' }))
    network.setDeviceName('Kasse 1')
    Object.assign(network.user, { email: 'anna@example.test', password: 'secret' })
    Object.assign(network.account, { instanceId: 'kasse-1', instanceSecret: 'kurz' })
    await network.submit()
    expect(network.fieldFaults.value?.code).toBe('validation.failed')
    expect([network.uncertain.value, network.pending.value, network.account.instanceSecret]).toEqual([false, false, ''])
  })

  it('refuses a file that is no connection file when it is chosen, with the reason', async () => {
    const { installation, network, calls } = networkFlow(() => json(200, { phase: 'pending', candidate: CANDIDATE }))
    await installation.reload()
    const cases: [string, string][] = [
      ['Einkaufsliste: Milch, Brot', 'setup.not_connection_file'],
      ['{"name":"Kasse"}', 'setup.not_connection_file'],
      [connection({ version: 2 }), 'setup.file_version_unsupported'],
      [connection({ origin: 'http://server.example' }), 'setup.file_malformed'],
    ]
    for (const [text, code] of cases) {
      await network.pick(Object.assign(new Blob([text]), { name: 'c.json' }))
      expect([network.file.value, network.fault.value?.code], text).toEqual([null, code])
    }
    // The right file is then taken.
    await network.pick(Object.assign(new Blob([FILE]), { name: 'c.json' }))
    expect([network.file.value?.name, network.fault.value]).toEqual(['c.json', null])
    expect(calls()).toEqual([])
  })

  it('names a server that does not answer', async () => {
    const away = { error: { code: 'internal.unavailable', params: { server: 'https://server.example:17483' } } }
    const { installation, network } = networkFlow(() => json(503, away))
    await installation.reload()
    await network.pick(Object.assign(new Blob([connection({ demo: true })]), { name: 'c.json' }))
    network.setDeviceName('Kasse 1')
    await network.submit()
    expect(network.fault.value).toEqual({ code: 'network.server_unreachable', params: { server: 'https://server.example:17483' } })
    // Nothing was begun: another file can be chosen.
    expect([network.pending.value, network.uncertain.value]).toEqual([false, false])
  })

  it('starts a pending pairing over with another file', async () => {
    let pendingOnServer = true
    const run = runComposable(
      (api) => {
        const installation = useInstallation(api)
        return { installation, network: useNetworkInstallation(api, installation, { chooser: () => undefined }) }
      },
      {
        handler: (call) => {
          if (call.path === '/api/v1/installation/network/abandon') {
            pendingOnServer = false
            return new Response(null, { status: 204 })
          }
          return json(200, { ...DESKTOP, installationPairingPending: pendingOnServer })
        },
      },
    )
    const { installation, network } = run.result
    await installation.reload()
    expect([network.pending.value, network.canStartOver.value]).toEqual([true, true])
    await network.startOver()
    expect(run.server.calls.some((c) => c.path.endsWith('/abandon'))).toBe(true)
    expect([network.pending.value, network.fault.value, network.file.value]).toEqual([false, null, null])
    await network.pick(Object.assign(new Blob([FILE]), { name: 'richtig.json' }))
    expect(network.file.value?.name).toBe('richtig.json')
  })
})
