// The sync status: read when first enabled, every minute while enabled and
// on its topics; reads never overlap, a read asked for while one runs
// follows it, and only leaving the page cancels one.

import { getCurrentInstance, onBeforeUnmount, watch } from 'vue'
import type { ApiClient } from '../../../api/client'
import { isUnauthorized } from '../../../api/fault'
import { readSyncStatus, type SyncStatus } from '../../../api/serverSync'
import { reloadOnDataChange } from '../../../frame/dataChanges'
import { usePageState } from '../../../frame/pageState'

export const SYNC_POLL_MS = 60000

export function useSyncStatus(api: ApiClient, o: { enabled: () => boolean; refreshState: () => void }) {
  let running: AbortController | null = null
  let again = false
  let timer: ReturnType<typeof setInterval> | undefined
  let stopped = false

  const page = usePageState<SyncStatus>(
    async (load) => {
      const own = new AbortController()
      running = own
      load.signal?.addEventListener('abort', () => own.abort(), { once: true })
      try {
        return await readSyncStatus(api, { background: true, signal: own.signal })
      } catch (err) {
        if (isUnauthorized(err)) {
          stopTimer()
          stopped = true
          o.refreshState()
        }
        throw err
      } finally {
        if (running === own) running = null
      }
    },
    { immediate: false },
  )

  async function load(): Promise<void> {
    if (running) {
      again = true
      return
    }
    await page.reload({ background: page.data.value !== undefined })
    if (again && o.enabled()) {
      again = false
      await load()
    }
  }

  function stopTimer(): void {
    if (timer !== undefined) clearInterval(timer)
    timer = undefined
  }

  watch(
    () => o.enabled(),
    (on) => {
      if (on) {
        stopped = false
        void load()
        stopTimer()
        timer = setInterval(() => {
          if (!running && !stopped) void load()
        }, SYNC_POLL_MS)
      } else {
        // A read already under way ends on its own: it is one short GET,
        // and cutting it off while another panel works would fail a request
        // nobody superseded.
        stopTimer()
        again = false
      }
    },
    { immediate: true },
  )
  reloadOnDataChange(() => load(), () => o.enabled() && !running, ['data-freshness', 'analytics', 'settings'])

  if (getCurrentInstance()) onBeforeUnmount(() => {
    stopTimer()
    running?.abort()
  })
  return { page, load }
}
