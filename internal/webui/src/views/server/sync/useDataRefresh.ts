// The console's refresh of the partner data: one run at a time, nothing
// posted while the server already refreshes, and the freshness view read
// again after every run.

import { computed, getCurrentInstance, onBeforeUnmount, ref, watch } from 'vue'
import type { ApiClient } from '../../../api/client'
import { faultOf, isUnauthorized, type Fault } from '../../../api/fault'
import { notify, showFault } from '../../../api/notices'
import { refreshServerData } from '../../../api/serverSync'
import { reservationProgressOf, type FreshnessPoller, type ReservationProgress } from '../../../shell/freshness'

export type RunOutcome = { ok: true } | { ok: false; fault: Fault; unauthorized: boolean } | undefined

export function useDataRefresh(
  api: ApiClient,
  poller: Pick<FreshnessPoller, 'status' | 'read'>,
  o: { onRunCompleted: () => void; refreshState: () => void },
) {
  const posting = ref(false)
  const faultProgress = ref<ReservationProgress | null>(null)
  let running: Promise<RunOutcome> | null = null
  let cancel: AbortController | null = null
  let gone = false

  async function post(): Promise<RunOutcome> {
    const own = new AbortController()
    cancel = own
    posting.value = true
    faultProgress.value = null
    let outcome: RunOutcome
    try {
      await refreshServerData(api, { signal: own.signal })
      outcome = { ok: true }
    } catch (err) {
      const fault = faultOf(err)
      faultProgress.value = reservationProgressOf(fault)
      outcome = { ok: false, fault, unauthorized: isUnauthorized(err) }
    } finally {
      posting.value = false
      cancel = null
    }
    await poller.read(false)
    o.onRunCompleted()
    return gone ? undefined : outcome
  }

  // The run under way, or a new one; nothing when the server refreshes on
  // its own already.
  function run(): Promise<RunOutcome> {
    if (running) return running
    if (poller.status.view?.refreshing === true) return Promise.resolve(undefined)
    running = post().finally(() => (running = null))
    return running
  }

  async function click(): Promise<void> {
    const outcome = await run()
    if (!outcome) return
    if (outcome.ok) notify({ kind: 'success', key: 'shell.freshness.updated' })
    else if (outcome.fault.code === 'data.reservations_incomplete') return
    else if (outcome.unauthorized) o.refreshState()
    else showFault(outcome.fault)
  }

  const refreshing = computed(() => posting.value || poller.status.view?.refreshing === true)
  const reservationProgress = computed(() => faultProgress.value ?? poller.status.reservationProgress)

  // The analytics job's fault, whenever one appears.
  watch(
    () => poller.status.analyticsJob?.error,
    (fault, before) => {
      if (fault && JSON.stringify(fault) !== JSON.stringify(before ?? null)) showFault(fault)
    },
  )
  if (getCurrentInstance()) {
    onBeforeUnmount(() => {
      gone = true
      cancel?.abort()
    })
  }
  return { run, click, cancel: () => cancel?.abort(), refreshing, posting, reservationProgress }
}
