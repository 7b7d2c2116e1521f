// The paired workstations with their presence, and their revocation.

import { ref } from 'vue'
import type { ApiClient } from '../../../api/client'
import { faultOf, isUnauthorized, type Fault } from '../../../api/fault'
import { showFault } from '../../../api/notices'
import { listClients, revokeClient, type PairedClient } from '../../../api/serverWorkstations'
import { reloadOnDataChange } from '../../../frame/dataChanges'
import { usePageState } from '../../../frame/pageState'
import { serialLoads } from '../../../frame/serialLoads'

export function useServerClients(api: ApiClient, o: { enabled: () => boolean; refreshState: () => void }) {
  const loads = serialLoads((load) => listClients(api, load))
  const page = usePageState<PairedClient[]>(loads.load, { immediate: false, isEmpty: () => false })
  const revoking = ref(false)
  const fault = ref<Fault | null>(null)
  reloadOnDataChange(({ signal }) => page.reload({ background: true, signal }), () => o.enabled() && !revoking.value, ['clients'])

  async function revoke(client: PairedClient): Promise<boolean> {
    if (revoking.value || !o.enabled()) return false
    revoking.value = true
    fault.value = null
    let failure: Fault | null = null
    let unauthorized = false
    try {
      try {
        await revokeClient(api, { id: client.id })
      } catch (err) {
        failure = faultOf(err)
        unauthorized = isUnauthorized(err)
      }
      await page.reload()
      if (page.data.value?.find((c) => c.id === client.id)?.revokedAt) return true
      fault.value = failure ?? page.error.value ?? { code: 'internal.error' }
      showFault(fault.value)
      return false
    } finally {
      revoking.value = false
      if (unauthorized || page.error.value?.code === 'auth.required') o.refreshState()
    }
  }
  return { page, revoking, fault, revoke }
}
