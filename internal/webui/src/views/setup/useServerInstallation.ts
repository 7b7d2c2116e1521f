// The server's installation: the PostgreSQL database first, then the
// network address the workstations reach it at, then the activation in
// place. The listen address and the public origin share one port.

import { computed, ref, watch } from 'vue'
import type { ApiClient } from '../../api/client'
import { faultOf, type Fault } from '../../api/fault'
import { fieldFaultsOf, type FieldFault } from '../../api/faultText'
import { showFault } from '../../api/notices'
import { prepareServer, resumeInstallation } from '../../api/installation'
import { checkSetupDatabase, databaseAddress, listSetupDatabases } from '../../api/setup'
import { usePostgresDatabase } from '../../setup/usePostgresDatabase'
import type { Installation } from './installation'

export const DEFAULT_LISTEN = '0.0.0.0:17483'
const HOST = String.raw`(\[[0-9A-Fa-f:.]+\]|[^\s/:\[\]@?#]+)`
const ORIGIN = new RegExp(`^https://${HOST}(?::(\\d{1,5}))?/?$`)
const LISTEN = new RegExp(`^${HOST}:(\\d{1,5})$`)

export interface HostPort {
  host: string
  port: number
}

// "https://" and a host (or bracketed address) with an optional port, 443
// when none is written.
export function parseOrigin(text: string): HostPort | null {
  const m = ORIGIN.exec(text.trim())
  return m ? { host: m[1], port: m[2] === undefined ? 443 : Number(m[2]) } : null
}

export function parseListen(text: string): HostPort | null {
  const m = LISTEN.exec(text.trim())
  return m ? { host: m[1], port: Number(m[2]) } : null
}

// The other field rewritten to carry the changed field's port; unchanged
// when either does not parse.
export function listenWithPortOf(listen: string, origin: string): string {
  const l = parseListen(listen)
  const o = parseOrigin(origin)
  return l && o ? `${l.host}:${o.port}` : listen
}
export function originWithPortOf(origin: string, listen: string): string {
  const o = parseOrigin(origin)
  const l = parseListen(listen)
  if (!o || !l) return origin
  return l.port === 443 ? `https://${o.host}` : `https://${o.host}:${l.port}`
}

export function portsAgree(listen: string, origin: string): boolean {
  return networkFieldFaults(listen, origin).length === 0
}

const PORT_MIN = 1
const PORT_MAX = 65535
const validPort = (port: number) => port >= PORT_MIN && port <= PORT_MAX

// What keeps the network step from going on, said at the field it concerns
// and with what would be taken; empty when both fields are fine.
export function networkFieldFaults(listen: string, origin: string): FieldFault[] {
  const faults: FieldFault[] = []
  const l = parseListen(listen)
  const o = parseOrigin(origin)
  const portRange = { min: PORT_MIN, max: PORT_MAX }
  if (listen.trim() === '') faults.push({ field: 'listenAddr', code: 'validation.required' })
  else if (!l) faults.push({ field: 'listenAddr', code: 'setup.listen_addr_malformed' })
  else if (!validPort(l.port)) faults.push({ field: 'listenAddr', code: 'setup.port_out_of_range', params: portRange })
  if (origin.trim() === '') faults.push({ field: 'origin', code: 'validation.required' })
  else if (!o) faults.push({ field: 'origin', code: 'setup.origin_malformed' })
  else if (!validPort(o.port)) faults.push({ field: 'origin', code: 'setup.port_out_of_range', params: portRange })
  if (faults.length === 0 && l && o && l.port !== o.port) {
    faults.push({ field: 'origin', code: 'setup.ports_differ', params: { port: l.port } })
  }
  return faults
}

export function useServerInstallation(api: ApiClient, installation: Installation) {
  const step = ref<'database' | 'network'>('database')
  const listenAddr = ref('')
  const origin = ref('')
  const reset = ref(false)
  const activating = ref(false)
  const running = ref(false)
  const fault = ref<Fault | null>(null)
  const fieldFaults = ref<Fault | null>(null)
  let defaultsApplied = false
  let touched = false

  const database = usePostgresDatabase({
    enabled: () => !running.value && !activating.value,
    discover: (login) => listSetupDatabases(api, login),
    probe: (d, confirmed) =>
      checkSetupDatabase(api, {
        driver: 'postgres',
        dsn: databaseAddress(d, d.name),
        ...(reset.value ? { resetDatabase: true as const } : {}),
        ...(confirmed ? { databaseInUseConfirmed: true as const } : {}),
      }),
    onFault: (f) => record(f),
    // A search that finds the databases ends what an earlier failed one said.
    onDiscovered: () => {
      fault.value = null
      fieldFaults.value = null
    },
    inUse: 'confirm',
  })

  function record(f: Fault): void {
    reset.value = false
    if (f.code.startsWith('validation.') && fieldFaultsOf(f).length > 0) {
      fieldFaults.value = f
      if (fieldFaultsOf(f).some((x) => x.field.startsWith('database.'))) database.dropVerification()
    } else {
      fault.value = f
    }
    showFault(f)
  }

  // The defaults, once, on the first state that asks for a server.
  watch(
    () => installation.checked.value,
    (s) => {
      if (defaultsApplied || !s || s.active || s.installationRole !== 'server') return
      if (s.installationPrepared || s.restartRequired === true || s.installationCapabilities.server !== true) return
      defaultsApplied = true
      if (touched) return
      listenAddr.value = s.installationServerDefaults?.listenAddr || DEFAULT_LISTEN
      origin.value = s.installationServerDefaults?.origin ?? ''
      origin.value = originWithPortOf(origin.value, listenAddr.value)
    },
    { immediate: true },
  )

  function setListen(value: string): void {
    touched = true
    listenAddr.value = value
    origin.value = originWithPortOf(origin.value, value)
  }
  function setOrigin(value: string): void {
    touched = true
    origin.value = value
    listenAddr.value = listenWithPortOf(listenAddr.value, value)
  }
  function setReset(on: boolean): void {
    reset.value = on
    database.dropVerification()
  }

  // Without a verified database there is no network step.
  watch(database.verified, (v) => {
    if (!v && !activating.value) step.value = 'database'
  })

  async function checkDatabase(): Promise<void> {
    fault.value = null
    fieldFaults.value = null
    if (await database.check()) step.value = 'network'
  }

  const networkFaults = computed(() => networkFieldFaults(listenAddr.value, origin.value))
  const canPrepare = computed(
    () => database.verified.value && networkFaults.value.length === 0 && !running.value && !activating.value,
  )

  async function activate(call: () => Promise<void>): Promise<void> {
    running.value = true
    fault.value = null
    fieldFaults.value = null
    try {
      await call()
      database.clear()
      activating.value = true
      await installation.reload()
    } catch (err) {
      record(faultOf(err))
    } finally {
      running.value = false
    }
  }

  function prepare(): Promise<void> {
    if (!canPrepare.value) return Promise.resolve()
    const d = database.draft
    const body = {
      database: { host: d.host.trim(), user: d.user.trim(), password: d.password, name: d.name },
      listenAddr: listenAddr.value.trim(),
      origin: origin.value.trim(),
      resetDatabase: reset.value,
      databaseInUseConfirmed: database.confirmed.value,
    }
    reset.value = false
    return activate(() => prepareServer(api, body))
  }

  const resume = () => activate(() => resumeInstallation(api))

  return {
    step, listenAddr, origin, reset, activating, running, fault, fieldFaults, networkFaults, database, canPrepare,
    setListen, setOrigin, setReset, checkDatabase, prepare, resume, back: () => (step.value = 'database'),
  }
}

export type ServerInstallation = ReturnType<typeof useServerInstallation>
