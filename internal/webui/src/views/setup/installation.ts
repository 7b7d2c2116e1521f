// The installation state the set-up entry view routes by, and what happens
// once an installation is activated. The installation controller of the
// installation view fills `activated`; until that view arrives, the state
// document is all this controller reads.

import { inject, ref, type InjectionKey } from 'vue'
import type { Router } from 'vue-router'
import type { ApiClient } from '../../api/client'
import { faultOf, type Fault } from '../../api/fault'
import { readSetupState, type SetupState } from '../../api/setup'
import type { Gate } from '../../frame/gate'
import { signOutToSignIn } from '../../frame/guards'

export interface InstallationState extends SetupState {
  activated?: boolean
}

export function useInstallation(api: ApiClient) {
  const state = ref<InstallationState | null>(null)
  const fault = ref<Fault | null>(null)
  async function reload(): Promise<void> {
    try {
      state.value = await readSetupState(api)
      fault.value = null
    } catch (err) {
      fault.value = faultOf(err)
    }
  }
  return { state, fault, reload }
}

export type Installation = ReturnType<typeof useInstallation>

// The set-up entry view hands its controller to the view it shows.
export const INSTALLATION_KEY: InjectionKey<Installation> = Symbol('kalvento.installation')
export function injectInstallation(): Installation | null {
  return inject(INSTALLATION_KEY, null)
}

// The first-run set-up on a server outside server administration that still
// needs it; the installation view in every other case.
export function entryViewOf(state: InstallationState): 'setup' | 'installation' {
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
