// The first-run set-up of a server installation: the path, the partner
// platform, the pharmacy's data and a summary, then one completion. A
// demonstration replaces the entries with placeholders that grant nothing.

import { computed, reactive, ref, watch } from 'vue'
import type { ApiClient } from '../../api/client'
import { ApiFailure, faultOf, type Fault } from '../../api/fault'
import { showFault } from '../../api/notices'
import { partnerBody } from '../../api/serverConsole'
import { completeSetup, readWizardState, saveSetupPartner, type WizardState } from '../../api/setup'
import type { Language } from '../../i18n/languages'
import { deepCopy } from '../../lib/deepDiff'
import { emptyPartner, missingPartnerFields, validationFault, type ProbeStatuses } from '../../setup/partner'

export const WIZARD_STEPS = ['start', 'partner', 'pharmacy', 'summary'] as const
export type WizardStep = (typeof WIZARD_STEPS)[number]
export const PHARMACY_FIELDS = ['street', 'postalCode', 'city', 'licenseNumber', 'responsiblePharmacist'] as const
export type PharmacyField = (typeof PHARMACY_FIELDS)[number]
export const PARTNER_CHECK_MIN_MS = 3000
export const SUCCESS_OVERLAY_MS = 6000
export const BLOCKING_FAULTS = ['auth.rate_limited', 'auth.locked_out', 'partner.locked_out', 'partner.forbidden']

// Placeholders for the simulators; the demonstration signs in with its own
// account and reaches no real platform.
const DEMO_ORIGIN = 'https://accounts.demo.kalvento.invalid'
const DEMO_EMAIL = 'demo@demo.kalvento.invalid'
const DEMO_PASSWORD = 'zixa'

export interface WizardDraft {
  account: { baseUrl: string; instanceId: string; instanceSecret: string }
  partner: ReturnType<typeof emptyPartner>
  pharmacy: Record<PharmacyField, string>
}

function emptyDraft(baseUrl = ''): WizardDraft {
  return {
    account: { baseUrl, instanceId: '', instanceSecret: '' },
    partner: emptyPartner(),
    pharmacy: { street: '', postalCode: '', city: '', licenseNumber: '', responsiblePharmacist: '' },
  }
}

export function demoDraft(): WizardDraft {
  return {
    account: { baseUrl: DEMO_ORIGIN, instanceId: 'demo', instanceSecret: DEMO_PASSWORD },
    partner: { apiKey: DEMO_PASSWORD, interim: { host: DEMO_ORIGIN, email: DEMO_EMAIL, password: DEMO_PASSWORD } },
    pharmacy: {
      street: 'Demostraße 1',
      postalCode: '00000',
      city: 'Demostadt',
      licenseNumber: 'DEMO-0000',
      responsiblePharmacist: 'Demo Apothekerin',
    },
  }
}

// A state that asks for set-up must be a managed server's.
export function wizardStateUsable(s: WizardState): boolean {
  return !s.setupRequired || (s.storageManaged === true && s.installationRole === 'server')
}

export interface WizardOptions {
  language: () => Language
  sleep?: (ms: number) => Promise<void>
  now?: () => number
  // After the overlay's time: leave for the sign-in.
  onFinished: () => void
}

export function useSetupWizard(api: ApiClient, o: WizardOptions) {
  const sleep = o.sleep ?? ((ms: number) => new Promise<void>((done) => setTimeout(done, ms)))
  const now = o.now ?? Date.now
  const state = ref<WizardState | null>(null)
  const stateFault = ref<Fault | null>(null)
  const draft = ref<WizardDraft>(emptyDraft())
  const index = ref(0)
  const path = ref<'' | 'new'>('')
  const demo = ref(false)
  const remembered = ref<WizardDraft | null>(null)
  const status = reactive<ProbeStatuses>({ api: 'idle', interim: 'idle' })
  const discovered = ref<Record<string, string>>({})
  const prefilled = ref<Set<PharmacyField>>(new Set())
  const fault = ref<Fault | null>(null)
  const blocked = ref(false)
  const running = ref(false)
  const completed = ref(false)
  let loading: Promise<void> | null = null

  const step = computed<WizardStep>(() => WIZARD_STEPS[index.value])

  function load(): Promise<void> {
    loading = (async () => {
      try {
        const s = await readWizardState(api)
        if (!wizardStateUsable(s)) throw new ApiFailure(409, { code: 'internal.error' })
        state.value = s
        stateFault.value = null
        if (draft.value.account.baseUrl === '' && !demo.value) draft.value.account.baseUrl = s.accountBaseUrl ?? ''
      } catch (err) {
        state.value = null
        stateFault.value = faultOf(err)
      }
    })()
    return loading
  }

  function report(f: Fault | null): void {
    fault.value = f
    if (!f) return
    showFault(f)
    if (BLOCKING_FAULTS.includes(f.code)) blocked.value = true
  }

  // Any edit of the entries lifts a block; a partner edit while nothing
  // runs asks for a new check.
  watch(
    () => JSON.stringify(draft.value),
    () => (blocked.value = false),
  )
  watch(
    () => JSON.stringify(draft.value.partner),
    () => {
      if (!running.value) {
        status.api = 'idle'
        status.interim = 'idle'
      }
    },
  )

  const canNext = computed(
    () =>
      !running.value &&
      step.value !== 'summary' &&
      !blocked.value &&
      stateFault.value === null &&
      (step.value !== 'start' || path.value === 'new'),
  )

  async function checkPartner(): Promise<boolean> {
    if (!demo.value) {
      const missing = missingPartnerFields(draft.value.partner)
      if (missing.length > 0) {
        report(validationFault(missing))
        return false
      }
    }
    status.api = 'testing'
    status.interim = 'waiting'
    const started = now()
    try {
      const found = await saveSetupPartner(api, partnerBody(draft.value.partner), demo.value)
      if (!demo.value) await sleep(Math.max(0, PARTNER_CHECK_MIN_MS - (now() - started)))
      status.api = 'success'
      status.interim = 'success'
      discovered.value = found
      const taken = new Set(prefilled.value)
      for (const f of ['street', 'postalCode', 'city'] as const) {
        const value = found[f]
        if (value && draft.value.pharmacy[f].trim() === '') {
          draft.value.pharmacy[f] = value
          taken.add(f)
        }
      }
      prefilled.value = taken
      return true
    } catch (err) {
      if (!demo.value) await sleep(Math.max(0, PARTNER_CHECK_MIN_MS - (now() - started)))
      status.api = 'failed'
      status.interim = 'failed'
      report(faultOf(err))
      return false
    }
  }

  function checkPharmacy(): boolean {
    const missing = PHARMACY_FIELDS.filter((f) => draft.value.pharmacy[f].trim() === '').map((f) => ({
      field: `pharmacy.${f}`,
      code: 'validation.required',
    }))
    if (missing.length === 0) return true
    report(validationFault(missing))
    return false
  }

  async function next(): Promise<void> {
    if (!canNext.value) return
    running.value = true
    try {
      await loading
      if (stateFault.value) return
      fault.value = null
      const ok = step.value === 'partner' ? await checkPartner() : step.value === 'pharmacy' ? checkPharmacy() : true
      if (ok) index.value++
    } finally {
      running.value = false
    }
  }

  function backTo(target: number): void {
    if (running.value || target < 0 || target >= index.value) return
    index.value = target
    fault.value = null
    blocked.value = false
  }
  const back = () => backTo(index.value - 1)

  function setDemo(on: boolean): void {
    if (running.value || on === demo.value) return
    if (on) {
      remembered.value = deepCopy(draft.value)
      draft.value = demoDraft()
      path.value = 'new'
    } else {
      draft.value = remembered.value ?? emptyDraft(state.value?.accountBaseUrl ?? '')
      remembered.value = null
    }
    demo.value = on
    index.value = 0
    status.api = 'idle'
    status.interim = 'idle'
    discovered.value = {}
    prefilled.value = new Set()
    fault.value = null
    blocked.value = false
  }

  async function complete(): Promise<void> {
    if (running.value || step.value !== 'summary' || blocked.value || stateFault.value) return
    running.value = true
    try {
      const d = draft.value
      await completeSetup(
        api,
        { language: o.language(), account: { ...d.account }, pharmacy: { ...d.pharmacy }, partner: partnerBody(d.partner) },
        demo.value,
      )
      fault.value = null
      completed.value = true
      remembered.value = null
      draft.value = emptyDraft()
      await sleep(SUCCESS_OVERLAY_MS)
      o.onFinished()
    } catch (err) {
      report(faultOf(err))
    } finally {
      running.value = false
    }
  }

  function edit(change: (d: WizardDraft) => void): void {
    if (running.value || demo.value) return
    const next = deepCopy(draft.value)
    change(next)
    draft.value = next
  }

  const progress = computed(() => Math.round(((index.value + 1) / WIZARD_STEPS.length) * 100))
  void load()
  return {
    state, stateFault, draft, index, step, path, demo, status, discovered, prefilled, fault, blocked, running, completed,
    canNext, progress, load, next, back, backTo, setDemo, complete, edit,
    choosePath: () => !demo.value && (path.value = 'new'),
  }
}

export type SetupWizard = ReturnType<typeof useSetupWizard>
