// The console's controller: its state document, the administrator's
// sign-in and sign-out, the connection file and the first set-up. One
// operation at a time; every fault it records is also shown.

import { computed, getCurrentInstance, onBeforeUnmount, ref, watch } from 'vue'
import type { ApiClient } from '../../api/client'
import { faultOf, isUnauthorized, type Fault } from '../../api/fault'
import { passwordRefusal } from '../../api/faultText'

export { isUnauthorized }
import { showFault } from '../../api/notices'
import { readConsoleState, signInToConsole, signOutOfConsole } from '../../api/serverConsole'
import { usePageState } from '../../frame/pageState'
import type { Language } from '../../i18n/languages'
import { connectionFileSaver, saveConnectionFile, type SaveConnection } from './connectionFile'
import { useServerSetup, validationFault } from './useServerSetup'

export interface ServerManagementOptions {
  language: () => Language
  // Whether any panel runs an action.
  panelsBusy: () => boolean
  // The window's save dialog for the connection file (the bound one by
  // default).
  connectionSaver?: () => SaveConnection | undefined
}

export function useServerManagement(api: ApiClient, options: ServerManagementOptions) {
  const page = usePageState((o) => readConsoleState(api, o))
  const busy = ref(false)
  const fault = ref<Fault | null>(null)
  const password = ref('')
  const downloading = ref(false)
  const savedFiles = ref(0)

  const state = computed(() => page.data.value)
  const loaded = computed(() => page.state.value === 'ready')
  const ready = computed(() => loaded.value && !busy.value)
  const authenticated = computed(() => loaded.value && state.value?.authenticated === true)
  const setupRequired = computed(() => loaded.value && state.value?.setupRequired === true)
  const recovery = computed(() => authenticated.value && state.value?.recoveryRequired === true)
  const consoleBusy = computed(() => busy.value || options.panelsBusy())

  function report(f: Fault | null): void {
    fault.value = f
    if (f) showFault(f)
  }

  const reload = () => page.reload()
  const reloadInBackground = () => page.reload({ background: true })

  async function login(): Promise<void> {
    if (!ready.value || setupRequired.value || authenticated.value) return
    if (password.value === '') {
      report(validationFault([{ field: 'password', code: 'validation.required' }]))
      return
    }
    busy.value = true
    fault.value = null
    const attempt = password.value
    password.value = ''
    try {
      await signInToConsole(api, { password: attempt })
      await reload()
    } catch (err) {
      report(passwordRefusal(faultOf(err)))
    } finally {
      busy.value = false
    }
  }

  async function logout(): Promise<void> {
    if (!ready.value || !authenticated.value) return
    busy.value = true
    let failure: Fault | null = null
    try {
      await signOutOfConsole(api)
    } catch (err) {
      failure = faultOf(err)
    }
    password.value = ''
    try {
      await reload()
      if (state.value?.authenticated === true) report(failure ?? { code: 'internal.error' })
      else fault.value = null
    } finally {
      busy.value = false
    }
  }

  // The connection file; its own cancellation ends it with the sign-in or
  // the view.
  let download: AbortController | null = null
  async function downloadConnection(): Promise<void> {
    if (!ready.value || !authenticated.value) return
    const own = new AbortController()
    download = own
    busy.value = true
    downloading.value = true
    const current = () =>
      download === own && loaded.value && !page.foregroundRefreshing.value && state.value?.authenticated === true
    try {
      const saved = await saveConnectionFile({
        api,
        signal: own.signal,
        current,
        saver: options.connectionSaver ?? (() => connectionFileSaver()),
      })
      if (saved) savedFiles.value++
    } catch (err) {
      if (isUnauthorized(err)) {
        await reload()
        if (state.value?.authenticated === true) report(faultOf(err))
      } else if (!own.signal.aborted) {
        report(faultOf(err))
      }
    } finally {
      if (download === own) download = null
      downloading.value = false
      busy.value = false
    }
  }
  watch(authenticated, (now) => {
    if (!now) download?.abort()
  })
  if (getCurrentInstance()) onBeforeUnmount(() => download?.abort())

  const setup = useServerSetup({
    api,
    language: options.language,
    canSetup: computed(() => ready.value && setupRequired.value),
    busy,
    fault,
    report,
    reloadState: async () => {
      await reload()
      return { setupRequired: page.error.value ? undefined : state.value?.setupRequired, fault: page.error.value }
    },
  })

  return {
    page,
    state,
    busy,
    consoleBusy,
    ready,
    loaded,
    authenticated,
    setupRequired,
    recovery,
    fault,
    password,
    downloading,
    savedFiles,
    login,
    logout,
    reload,
    reloadInBackground,
    downloadConnection,
    report,
    ...setup,
  }
}

export type ServerManagement = ReturnType<typeof useServerManagement>
