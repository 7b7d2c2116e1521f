// The orders the stations hold locked, and their forced release.

import { ref } from 'vue'
import type { ApiClient } from '../../../api/client'
import { faultOf, isUnauthorized } from '../../../api/fault'
import { notify, showFault } from '../../../api/notices'
import { listServerOrderLocks, releaseServerOrderLock, type ServerOrderLock } from '../../../api/serverWorkstations'
import { reloadOnDataChange } from '../../../frame/dataChanges'
import { usePageState } from '../../../frame/pageState'

export function useServerOrderLocks(api: ApiClient, o: { enabled: () => boolean; refreshState: () => void }) {
  const page = usePageState<ServerOrderLock[]>(
    (load) =>
      listServerOrderLocks(api, load).catch((err: unknown) => {
        if (isUnauthorized(err)) o.refreshState()
        throw err
      }),
    { isEmpty: () => false },
  )
  const releasing = ref(false)
  const selected = ref<ServerOrderLock | null>(null)
  reloadOnDataChange(
    ({ signal }) => page.reload({ background: true, signal }),
    () => o.enabled() && !releasing.value && selected.value === null,
    ['locks'],
  )

  async function release(): Promise<void> {
    const lock = selected.value
    selected.value = null
    if (!lock || releasing.value) return
    releasing.value = true
    try {
      const released = await releaseServerOrderLock(api, { orderNumber: lock.orderNumber })
      notify({
        kind: released ? 'success' : 'info',
        key: released ? 'serverAdmin.orderLocks.released' : 'serverAdmin.orderLocks.alreadyFree',
        params: { orderNumber: lock.orderNumber },
      })
    } catch (err) {
      showFault(faultOf(err))
    } finally {
      releasing.value = false
      void page.reload({ background: true })
    }
  }
  return { page, releasing, selected, release }
}
