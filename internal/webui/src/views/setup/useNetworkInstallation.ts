// The workstation's pairing with its server: the connection file the
// server's console exported, the PC's name, the PC's own installation id
// and secret at the account service (not for a demonstration server) and
// the pharmacy account; the
// administrator approves the request, the workstation redeems it and
// activates. Secrets leave the state after every call; the file's text
// after every success.

import { computed, getCurrentInstance, onBeforeUnmount, reactive, ref } from 'vue'
import type { ApiClient } from '../../api/client'
import { ApiFailure, faultOf, type Fault } from '../../api/fault'
import { fieldFaultsOf } from '../../api/faultText'
import { showFault } from '../../api/notices'
import {
  abandonPairing, beginPairing, continuePairing, pollPairing, type PairingResult, type PairingStep,
} from '../../api/installation'
import type { PairingCandidate } from '../../api/serverWorkstations'
import { DEMO_ACCOUNT_ADDRESS } from '../../api/setup'
import { boundObject } from '../../frame/windowBindings'
import type { Installation } from './installation'

export const CONNECTION_FILE_LIMIT = 65536
export const DEVICE_NAME_MAX = 160
const KEPT_FILE_FAULTS = ['setup.file_unreadable', 'setup.file_too_large', 'resource.locked', 'internal.unavailable']

const tooLarge = (): Fault => ({ code: 'setup.file_too_large', params: { limit: CONNECTION_FILE_LIMIT } })
const utf8Size = (text: string) => new TextEncoder().encode(text).length

export interface ChosenFile {
  name: string
  text: string
}

function readText(file: Blob): Promise<string> {
  return new Promise((resolve, reject) => {
    const reader = new FileReader()
    reader.onload = () => (typeof reader.result === 'string' ? resolve(reader.result) : reject(new Error('no text')))
    reader.onerror = () => reject(reader.error ?? new Error('unreadable'))
    reader.readAsText(file)
  })
}

// A picked file's text, when it is 1 to 65536 bytes, measured on disk and
// again in UTF-8 after reading.
export async function readConnectionFile(file: Blob & { name?: string }): Promise<ChosenFile> {
  if (file.size < 1 || file.size > CONNECTION_FILE_LIMIT) throw new ApiFailure(0, tooLarge())
  let text: string
  try {
    text = await readText(file)
  } catch {
    throw new ApiFailure(0, { code: 'setup.file_unreadable' })
  }
  const size = utf8Size(text)
  if (size < 1 || size > CONNECTION_FILE_LIMIT) throw new ApiFailure(0, tooLarge())
  return { name: file.name ?? '', text }
}

// Whether a chosen file can be the connection file the server's console
// saves, checked before it is taken: a JSON object of its format and
// version with the server's https origin and its certificate. The server
// checks the rest (the certificate's validity) when the pairing begins.
export function connectionFileFault(text: string): Fault | null {
  let value: unknown
  try {
    value = JSON.parse(text)
  } catch {
    return { code: 'setup.not_connection_file' }
  }
  if (typeof value !== 'object' || value === null || Array.isArray(value)) return { code: 'setup.not_connection_file' }
  const v = value as Record<string, unknown>
  if (v.format !== 'kalvento-server-connection') return { code: 'setup.not_connection_file' }
  if (v.version !== 1) return { code: 'setup.file_version_unsupported' }
  if (typeof v.origin !== 'string' || !v.origin.startsWith('https://')) return { code: 'setup.file_malformed' }
  if (typeof v.caCertificatePEM !== 'string' || !v.caCertificatePEM.includes('-----BEGIN CERTIFICATE-----')) {
    return { code: 'setup.file_malformed' }
  }
  if (v.demo !== undefined && typeof v.demo !== 'boolean') return { code: 'setup.file_malformed' }
  return null
}

// A fault of the pairing as the user can act on it: a server that did not
// answer is named; a file the server refused as no connection file says so.
export function pairingFault(f: Fault): Fault {
  const server = f.params?.server
  if (f.code === 'internal.unavailable' && typeof server === 'string' && server !== '') {
    return { ...f, code: 'network.server_unreachable', params: { server } }
  }
  if (f.code === 'setup.file_malformed' || f.code === 'setup.file_format_unknown') {
    return { ...f, code: 'setup.not_connection_file' }
  }
  return f
}

export function connectionFileDemo(text: string): boolean {
  try {
    const value = JSON.parse(text) as { demo?: unknown }
    return typeof value === 'object' && value !== null && value.demo === true
  } catch {
    return false
  }
}

type ChooseSetupFile = () => Promise<unknown>
export function setupFileChooser(win: Window = window): ChooseSetupFile | undefined {
  const bound = boundObject('nativesetup', 'SetupFiles', ['ChooseSetupFile'] as const, win)
  return bound ? async () => await bound.ChooseSetupFile() : undefined
}

export function useNetworkInstallation(
  api: ApiClient,
  installation: Installation,
  o: { chooser?: () => ChooseSetupFile | undefined } = {},
) {
  const file = ref<ChosenFile | null>(null)
  const deviceName = ref('')
  const user = reactive({ email: '', password: '', code: '' })
  const account = reactive({ instanceId: '', instanceSecret: '' })
  const candidate = ref<PairingCandidate | null>(null)
  const renewal = ref(false)
  const uncertain = ref(false)
  const activationStarted = ref(false)
  const activated = ref(false)
  const running = ref(false)
  const credentials = ref(true)
  const demo = ref(false)
  const fault = ref<Fault | null>(null)
  // A validation fault that names fields, shown at those fields.
  const fieldFaults = ref<Fault | null>(null)
  const opened = ref(false)

  const state = computed(() => installation.checked.value)
  const pendingState = computed(() => (state.value && !state.value.active ? state.value : null))
  const pending = computed(() => candidate.value !== null || pendingState.value?.installationPairingPending === true)
  const ready = computed(() => {
    const s = pendingState.value
    return (
      !!s && s.installationRole === 'desktop' && s.installationCapabilities.network === true && !s.installationPrepared &&
      !running.value && !uncertain.value && !activationStarted.value
    )
  })

  function report(f: Fault): void {
    fault.value = f
    showFault(f)
  }
  function clearSecrets(): void {
    user.password = ''
    user.code = ''
    account.instanceSecret = ''
  }
  function clearFiles(): void {
    file.value = null
  }

  async function pick(chosen: Blob & { name?: string }): Promise<void> {
    if (pending.value) return
    try {
      const read = await readConnectionFile(chosen)
      // A file that cannot be the server's connection file is not taken.
      const refused = connectionFileFault(read.text)
      if (refused) {
        file.value = null
        demo.value = false
        report(refused)
        return
      }
      fault.value = null
      file.value = read
      demo.value = connectionFileDemo(read.text)
      if (demo.value) {
        clearSecrets()
        account.instanceId = ''
      }
    } catch (err) {
      report(faultOf(err))
    }
  }

  async function chooseWithWindow(): Promise<void> {
    const choose = (o.chooser ?? (() => setupFileChooser()))()
    if (!choose || pending.value) return
    let answer: unknown
    try {
      answer = await choose()
    } catch (err) {
      const message = err instanceof Error ? err.message : typeof err === 'string' ? err : ''
      report({ code: KEPT_FILE_FAULTS.includes(message) ? message : 'setup.file_unreadable' })
      return
    }
    const a = answer as { canceled?: unknown; name?: unknown; contents?: unknown } | null
    if (a?.canceled === true) return
    if (a?.canceled !== false || typeof a.name !== 'string' || a.name === '' || typeof a.contents !== 'string') {
      report({ code: 'setup.file_unreadable' })
      return
    }
    await pick(Object.assign(new Blob([a.contents]), { name: a.name }))
  }

  function removeFile(): void {
    if (pending.value) return
    clearFiles()
    demo.value = false
  }
  // A name cut at the limit is said at the field, so nobody wonders where
  // the rest of the typing went.
  const deviceNameCut = ref(false)
  function setDeviceName(name: string): void {
    if (pending.value) return
    const characters = [...name]
    deviceNameCut.value = characters.length > DEVICE_NAME_MAX
    deviceName.value = characters.slice(0, DEVICE_NAME_MAX).join('')
  }

  const chosenStep = computed<'begin' | PairingStep>(() => {
    if (!pending.value) return 'begin'
    if (renewal.value) return 'renew'
    if (candidate.value?.approved && !candidate.value.consumed) return 'redeem'
    return 'prepare'
  })
  const canSubmit = computed(() => {
    if (!ready.value || !credentials.value) return false
    if (!demo.value && (user.email.trim() === '' || user.password === '')) return false
    if (!pending.value && (!file.value || deviceName.value.trim() === '')) return false
    if (!pending.value && !demo.value && (account.instanceId.trim() === '' || account.instanceSecret.trim() === '')) {
      return false
    }
    return true
  })

  async function readState(): Promise<void> {
    await installation.reload()
    const s = installation.checked.value
    if (!s) return
    if (s.active) {
      activated.value = true
      uncertain.value = false
      installation.markActivated()
      return
    }
    if (s.installationDemo !== undefined) demo.value = s.installationDemo
    if (s.installationPairingPending === true || s.restartRequired === true) clearFiles()
    if (s.restartRequired === true || activationStarted.value) {
      uncertain.value = true
      fault.value = { code: 'internal.unavailable' }
    } else {
      uncertain.value = false
    }
  }

  function take(result: PairingResult): void {
    if (result.phase === 'pending') {
      candidate.value = result.candidate
      renewal.value = false
      // An approved request is redeemed with the account once more.
      credentials.value = result.candidate.approved && !result.candidate.consumed
    } else if (result.phase === 'renewal-required') {
      renewal.value = true
      candidate.value = null
      credentials.value = true
    } else {
      candidate.value = null
      activationStarted.value = true
      uncertain.value = true
    }
    clearFiles()
  }

  async function call(work: () => Promise<PairingResult>): Promise<void> {
    running.value = true
    fault.value = null
    fieldFaults.value = null
    try {
      const result = await work()
      take(result)
      if (result.phase === 'restart-required') await readState()
    } catch (err) {
      const f = pairingFault(faultOf(err))
      if (f.code.startsWith('validation.') && fieldFaultsOf(f).length > 0) fieldFaults.value = f
      report(f)
      renewal.value = false
      uncertain.value = true
      await readState().catch(() => undefined)
    } finally {
      clearSecrets()
      running.value = false
    }
  }

  async function submit(): Promise<void> {
    if (!canSubmit.value) return
    const pairingUser = demo.value
      ? { email: DEMO_ACCOUNT_ADDRESS, password: '', code: '' }
      : { email: user.email.trim(), password: user.password, code: user.code.trim() }
    const step = chosenStep.value
    if (step === 'begin') {
      const f = file.value!
      const pairingAccount = demo.value
        ? undefined
        : { instanceId: account.instanceId.trim(), instanceSecret: account.instanceSecret.trim() }
      await call(() =>
        beginPairing(api, { serverConnection: f.text, deviceName: deviceName.value.trim(), user: pairingUser, account: pairingAccount }),
      )
    } else {
      await call(() => continuePairing(api, { step, user: pairingUser }))
    }
  }

  async function poll(): Promise<void> {
    if (!pending.value || running.value) return
    await call(() => pollPairing(api))
  }

  // Another connection file for a pairing begun but not completed: the
  // workstation puts the pairing aside and awaits a file again.
  const canStartOver = computed(() => pending.value && !running.value && !activationStarted.value && !activated.value)
  async function startOver(): Promise<void> {
    if (!canStartOver.value) return
    running.value = true
    fault.value = null
    fieldFaults.value = null
    try {
      await abandonPairing(api)
      candidate.value = null
      renewal.value = false
      credentials.value = true
      clearFiles()
      demo.value = false
    } catch (err) {
      report(faultOf(err))
    } finally {
      clearSecrets()
      running.value = false
    }
    await readState().catch(() => undefined)
  }

  // Leaving the view forgets files, secrets and the request shown.
  if (getCurrentInstance()) {
    onBeforeUnmount(() => {
      clearFiles()
      clearSecrets()
      candidate.value = null
    })
  }

  return {
    file, deviceName, deviceNameCut, user, account, candidate, renewal, uncertain, activationStarted, activated, running, credentials, demo,
    fault, fieldFaults, opened, pending, ready, chosenStep, canSubmit, canStartOver,
    pick, chooseWithWindow, removeFile, setDeviceName, submit, poll, readState, startOver,
    askCredentials: () => (credentials.value = true),
  }
}

export type NetworkInstallation = ReturnType<typeof useNetworkInstallation>
