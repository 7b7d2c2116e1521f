// The server's first set-up in the console: a workflow preset and the
// partner platform (or a permanent demonstration), checked; then the
// administrator's password. The controller of the console owns the state;
// this half keeps the draft and its rules.

import { reactive, ref, watch, type ComputedRef } from 'vue'
import type { ApiClient } from '../../api/client'
import { faultOf, type Fault } from '../../api/fault'
import type { FieldFault } from '../../api/faultText'
import {
  checkServerPartner, completeServerSetup, type DiscoveredPharmacy, type PartnerConnection,
} from '../../api/serverConsole'
import type { Language } from '../../i18n/languages'
import { emptyPartner, missingPartnerFields, validationFault, type ProbeStatus } from '../../setup/partner'

export { validationFault }

export type SetupPreset = '' | 'shipping' | 'pickup'
export const SETUP_PRESETS = ['shipping', 'pickup'] as const
export const PASSWORD_MIN = 12
export const PASSWORD_MAX = 256

// A new password's length counted in characters, not code units.
export function passwordLengthFault(password: string, field = 'password'): FieldFault | null {
  const length = [...password].length
  if (length < PASSWORD_MIN) return { field, code: 'validation.too_short', params: { limit: PASSWORD_MIN } }
  if (length > PASSWORD_MAX) return { field, code: 'validation.too_long', params: { limit: PASSWORD_MAX } }
  return null
}

export interface ServerSetupHost {
  api: ApiClient
  language: () => Language
  // The console is ready and its state asks for set-up.
  canSetup: ComputedRef<boolean>
  busy: { value: boolean }
  fault: { value: Fault | null }
  // Records a fault (shown as well).
  report: (fault: Fault | null) => void
  // Reloads the console state; answers whether set-up is still required
  // (undefined when the reload failed), and the reload's fault.
  reloadState: () => Promise<{ setupRequired: boolean | undefined; fault: Fault | null }>
}

interface SetupDraft {
  step: 'partner' | 'admin'
  preset: SetupPreset
  demo: boolean
  partner: PartnerConnection
  status: { api: ProbeStatus; interim: ProbeStatus }
  pharmacy: DiscoveredPharmacy
  verified: boolean
  password: string
  confirmation: string
  confirmationError: boolean
}

export function useServerSetup(host: ServerSetupHost) {
  const draft = reactive<SetupDraft>({
    step: 'partner',
    preset: '',
    demo: false,
    partner: emptyPartner(),
    status: { api: 'idle', interim: 'idle' },
    pharmacy: {},
    verified: false,
    password: '',
    confirmation: '',
    confirmationError: false,
  })
  const generation = ref(0)

  function invalidate(): void {
    generation.value++
    draft.verified = false
    draft.step = 'partner'
    draft.pharmacy = {}
    draft.status.api = 'idle'
    draft.status.interim = 'idle'
    host.fault.value = null
  }

  // Any change of the partner fields, however deep, calls for a new check.
  watch(() => JSON.stringify(draft.partner), invalidate, { flush: 'sync' })
  // A refusal of the password ends once it is typed again.
  watch(
    () => [draft.password, draft.confirmation],
    () => {
      draft.confirmationError = false
      dropFieldFault('password')
    },
    { flush: 'sync' },
  )

  function dropFieldFault(field: string): void {
    const fields = (host.fault.value?.params?.fields ?? []) as FieldFault[]
    if (fields.some((f) => f.field === field)) host.fault.value = null
  }

  function setDemo(on: boolean): void {
    if (!host.canSetup.value || draft.step !== 'partner') return
    draft.demo = on
    invalidate()
  }

  function setPreset(preset: string): void {
    if (draft.step !== 'partner' || !(SETUP_PRESETS as readonly string[]).includes(preset)) return
    draft.preset = preset as SetupPreset
    dropFieldFault('preset')
  }

  function updatePartner(partner: PartnerConnection): void {
    if (!host.canSetup.value || draft.demo) return
    draft.partner = partner
  }

  async function next(): Promise<void> {
    if (!host.canSetup.value || draft.step !== 'partner') return
    const missing: FieldFault[] = []
    if (draft.preset === '') missing.push({ field: 'preset', code: 'validation.required' })
    if (!draft.demo) missing.push(...missingPartnerFields(draft.partner))
    if (missing.length > 0) {
      host.report(validationFault(missing))
      return
    }
    host.fault.value = null
    draft.verified = false
    const mine = generation.value
    host.busy.value = true
    draft.status.api = 'testing'
    draft.status.interim = 'waiting'
    try {
      const pharmacy = await checkServerPartner(host.api, { demo: draft.demo, partner: draft.partner })
      if (mine !== generation.value) return
      draft.pharmacy = pharmacy
      draft.verified = true
      draft.status.api = 'success'
      draft.status.interim = 'success'
      draft.step = 'admin'
    } catch (err) {
      if (mine !== generation.value) return
      draft.status.api = 'failed'
      draft.status.interim = 'failed'
      host.report(faultOf(err))
    } finally {
      host.busy.value = false
    }
  }

  function back(): void {
    if (draft.step !== 'admin') return
    draft.step = 'partner'
    host.fault.value = null
  }

  function clearSecrets(): void {
    draft.password = ''
    draft.confirmation = ''
    draft.partner.apiKey = ''
    draft.partner.interim.password = ''
  }

  async function complete(): Promise<'done' | 'mismatch' | 'refused' | 'failed' | undefined> {
    if (!host.canSetup.value || !draft.verified) return undefined
    const length = passwordLengthFault(draft.password)
    if (length) {
      host.report(validationFault([length]))
      return 'refused'
    }
    if (draft.password !== draft.confirmation) {
      draft.confirmationError = true
      return 'mismatch'
    }
    host.busy.value = true
    let outcome: Fault | null = null
    try {
      await completeServerSetup(host.api, {
        language: host.language(),
        password: draft.password,
        demo: draft.demo,
        partner: draft.partner,
        preset: draft.preset,
      })
    } catch (err) {
      outcome = faultOf(err)
    }
    try {
      const reloaded = await host.reloadState()
      if (reloaded.setupRequired === false) {
        clearSecrets()
        // The sign-in that follows starts clean, without the set-up's refusals.
        host.fault.value = null
        return 'done'
      }
      host.report(outcome ?? reloaded.fault ?? { code: 'internal.error' })
      return 'failed'
    } finally {
      host.busy.value = false
    }
  }

  // Leaving the console's set-up forgets everything typed.
  function forget(): void {
    clearSecrets()
    draft.partner.interim.host = ''
    draft.partner.interim.email = ''
  }

  return { setup: draft, generation, setDemo, setPreset, updatePartner, next, back, complete, forget }
}

export type ServerSetup = ReturnType<typeof useServerSetup>
