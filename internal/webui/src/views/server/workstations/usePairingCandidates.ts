// The workstations' pairing requests awaiting the administrator: a request
// can be approved while it is neither approved nor consumed and has not
// expired, judged against a clock that ticks every second.

import { computed, getCurrentInstance, onBeforeUnmount, ref } from 'vue'
import type { ApiClient } from '../../../api/client'
import { faultOf, isUnauthorized, type Fault } from '../../../api/fault'
import { showFault } from '../../../api/notices'
import { approvePairing, listPairingCandidates, type PairingCandidate } from '../../../api/serverWorkstations'
import { reloadOnDataChange } from '../../../frame/dataChanges'
import { usePageState } from '../../../frame/pageState'
import { serialLoads } from '../../../frame/serialLoads'

export function eligible(c: PairingCandidate, now: number): boolean {
  return !c.approved && !c.consumed && Date.parse(c.expiresAt) > now
}

export interface PairingOptions {
  enabled: () => boolean
  refreshState: () => void
  clock?: () => number
}

export function usePairingCandidates(api: ApiClient, o: PairingOptions) {
  const clock = o.clock ?? Date.now
  const now = ref(clock())
  const tick = setInterval(() => (now.value = clock()), 1000)
  const approving = ref(false)
  const selected = ref<PairingCandidate | null>(null)
  const fault = ref<Fault | null>(null)
  let sawUnauthorized = false
  const loads = serialLoads(async (load) => {
    try {
      return await listPairingCandidates(api, load)
    } catch (err) {
      if (isUnauthorized(err)) {
        sawUnauthorized = true
        if (!approving.value) askForState()
      }
      throw err
    }
  })
  const page = usePageState<PairingCandidate[]>(loads.load, { immediate: false })

  function askForState(): void {
    sawUnauthorized = false
    o.refreshState()
  }

  let loaded = false
  function firstLoad(): void {
    if (!loaded && o.enabled()) {
      loaded = true
      void page.reload()
    }
  }
  reloadOnDataChange(
    ({ signal }) => page.reload({ background: true, signal }),
    () => o.enabled() && !approving.value && selected.value === null,
    ['clients'],
  )

  async function refresh(): Promise<void> {
    if (await page.reload()) o.refreshState()
  }

  const candidates = computed(() => page.data.value ?? [])
  const isEligible = (c: PairingCandidate) => eligible(c, now.value)
  const canApprove = (c: PairingCandidate) => o.enabled() && !approving.value && isEligible(c)

  // Approves the selected request; answers whether it counts as done.
  async function approve(): Promise<boolean> {
    const candidate = selected.value
    selected.value = null
    if (!candidate || approving.value) return false
    const current = candidates.value.find((c) => c.id === candidate.id)
    if (!current || !eligible(current, clock())) {
      void page.reload()
      return false
    }
    approving.value = true
    fault.value = null
    loads.cancel()
    let failure: Fault | null = null
    try {
      try {
        await approvePairing(api, { id: candidate.id })
      } catch (err) {
        failure = faultOf(err)
        if (isUnauthorized(err)) sawUnauthorized = true
      }
      await page.reload()
      const after = page.data.value?.find((c) => c.id === candidate.id)
      if (after?.approved) return true
      fault.value = failure ?? page.error.value ?? { code: 'internal.error' }
      showFault(fault.value)
      return false
    } finally {
      approving.value = false
      if (sawUnauthorized) askForState()
    }
  }

  function dispose(): void {
    clearInterval(tick)
    loads.cancel()
  }
  if (getCurrentInstance()) onBeforeUnmount(dispose)
  return { page, now, candidates, approving, selected, fault, firstLoad, refresh, isEligible, canApprove, approve, dispose }
}
