// The installation state the set-up entry view routes by, and what happens
// once an installation is activated. The installation view reads the same
// state, checked by its own rules, and marks the installation activated
// when a reading finds it active.

import { computed, inject, ref, type InjectionKey } from 'vue'
import type { Router } from 'vue-router'
import type { ApiClient } from '../../api/client'
import { faultOf, type Fault } from '../../api/fault'
import { checkInstallationState, type InstallationState as CheckedState } from '../../api/installation'
import { readSetupState, type SetupState } from '../../api/setup'
import type { Gate } from '../../frame/gate'
import { signOutToSignIn } from '../../frame/guards'

export interface InstallationState extends SetupState {
  activated?: boolean
}

export function useInstallation(api: ApiClient) {
  const state = ref<InstallationState | null>(null)
  const fault = ref<Fault | null>(null)
  // The state under the installation view's rules, or the fault of a state
  // that breaks them.
  const checked = computed<CheckedState | null>(() => {
    if (!state.value) return null
    try {
      return checkInstallationState(state.value)
    } catch {
      return null
    }
  })
  const checkFault = computed<Fault | null>(() => (state.value && !checked.value ? { code: 'internal.error' } : null))

  // Answers whether the reading succeeded.
  async function reload(options: { background?: boolean } = {}): Promise<boolean> {
    try {
      const next = await readSetupState(api, { background: options.background })
      state.value = { ...next, activated: state.value?.activated }
      fault.value = null
      return true
    } catch (err) {
      fault.value = faultOf(err)
      return false
    }
  }

  function markActivated(): void {
    if (state.value) state.value = { ...state.value, activated: true }
  }
  return { state, fault, checked, checkFault, reload, markActivated }
}

export type Installation = ReturnType<typeof useInstallation>

// The set-up entry view hands its controller to the view it shows.
export const INSTALLATION_KEY: InjectionKey<Installation> = Symbol('kalvento.installation')
export function injectInstallation(): Installation | null {
  return inject(INSTALLATION_KEY, null)
}

// The first-run set-up on a server outside server administration whose
// installation is active and still needs it; the installation view in every
// other case, a pending installation above all.
export function entryViewOf(state: InstallationState): 'setup' | 'installation' {
  if (state.installationRequired === true) return 'installation'
  const server = state.installationRole !== 'desktop'
  return state.setupRequired === true && server && state.serverAdministration !== true ? 'setup' : 'installation'
}

// After activation: the console when the server is administered from its
// window, the sign-in once set-up is done; otherwise the set-up goes on.
export async function afterActivation(state: InstallationState, gate: Gate, router: Router): Promise<void> {
  gate.invalidate()
  if (state.serverAdministration === true) {
    await router.replace('/server')
    return
  }
  if (state.setupRequired !== true) await signOutToSignIn(gate, router)
}
