// The server's manual backups: the list, and a new backup that counts as
// made only when the reloaded list holds it.

import { ref } from 'vue'
import type { ApiClient } from '../../../api/client'
import { faultOf, isUnauthorized, type Fault } from '../../../api/fault'
import { notify, showFault } from '../../../api/notices'
import { createServerBackup, listServerBackups, type ManualBackup } from '../../../api/serverBackups'
import { reloadOnDataChange } from '../../../frame/dataChanges'
import { usePageState } from '../../../frame/pageState'
import { serialLoads } from '../../../frame/serialLoads'

export function useServerBackups(api: ApiClient, o: { enabled: () => boolean; refreshState: () => void }) {
  const loads = serialLoads(({ signal }) => listServerBackups(api, { background: true, signal }))
  const page = usePageState<ManualBackup[]>(loads.load, { immediate: false, isEmpty: () => false })
  const creating = ref(false)
  const fault = ref<Fault | null>(null)
  reloadOnDataChange(({ signal }) => page.reload({ background: true, signal }), () => o.enabled() && !creating.value, ['backups'])

  async function create(): Promise<boolean> {
    if (creating.value || !o.enabled() || page.loading.value) return false
    creating.value = true
    fault.value = null
    let made: ManualBackup | null = null
    let failure: Fault | null = null
    let unauthorized = false
    try {
      try {
        made = await createServerBackup(api)
      } catch (err) {
        failure = faultOf(err)
        unauthorized = isUnauthorized(err)
      }
      await page.reload()
      if (made && page.data.value?.some((b) => b.id === made!.id)) {
        notify({ kind: 'success', key: 'serverBackups.created', params: { id: made.id } })
        return true
      }
      fault.value = failure ?? page.error.value ?? { code: 'internal.error' }
      showFault(fault.value)
      return false
    } finally {
      creating.value = false
      if (unauthorized) o.refreshState()
    }
  }
  return { page, creating, fault, create }
}
