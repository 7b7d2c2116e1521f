// The staff's idle sign-out limit as the console edits it, in whole
// minutes from 1 to 120.

import { computed, ref, watch } from 'vue'
import type { ApiClient } from '../../../api/client'
import { isUnauthorized } from '../../../api/fault'
import { fieldFaultsOf, type FieldFault } from '../../../api/faultText'
import { notify } from '../../../api/notices'
import { readSessionPolicy, saveSessionPolicy } from '../../../api/serverRecords'
import { reloadOnDataChange } from '../../../frame/dataChanges'
import { usePageState } from '../../../frame/pageState'
import { useAction } from '../../../lib/action'
import { wholeNumberWithin } from '../../../lib/amounts'
import { validationFault } from '../../../setup/partner'

export const MINUTES_MIN = 1
export const MINUTES_MAX = 120

export function minutesValid(text: string): boolean {
  return wholeNumberWithin(text, MINUTES_MIN, MINUTES_MAX)
}

export function useSessionPolicy(api: ApiClient, o: { enabled: () => boolean; refreshState: () => void }) {
  const page = usePageState((load) => readSessionPolicy(api, { ...load, background: true }))
  const minutes = ref('')
  const save = useAction()
  const storedMinutes = computed(() => (page.data.value ? String(page.data.value.idleTimeoutSeconds / 60) : ''))
  watch(storedMinutes, (m) => (minutes.value = m), { immediate: true })
  const edited = computed(() => minutes.value !== storedMinutes.value)

  reloadOnDataChange(
    ({ signal }) => page.reload({ background: true, signal }),
    () => o.enabled() && !save.pending.value && !edited.value,
    ['session-policy', 'settings'],
  )

  const editable = computed(() => page.data.value?.editable === true)
  const canSave = computed(
    () => editable.value && minutesValid(minutes.value) && !save.pending.value && !page.loading.value && o.enabled(),
  )

  // An edited value the save would refuse says so at once, with the range
  // it takes, rather than only greying the button.
  const minutesFault: FieldFault = {
    field: 'idleTimeoutMinutes',
    code: 'validation.whole_number_range',
    params: { min: MINUTES_MIN, max: MINUTES_MAX },
  }
  const fieldFaults = computed<FieldFault[]>(() => [
    ...(edited.value && !minutesValid(minutes.value) ? [minutesFault] : []),
    ...fieldFaultsOf(save.error.value),
  ])

  async function submit(): Promise<void> {
    if (!editable.value || save.pending.value) return
    if (!minutesValid(minutes.value)) {
      save.error.value = validationFault([minutesFault])
      return
    }
    const answer = await save.run(async () => {
      try {
        return await saveSessionPolicy(api, { minutes: Number(minutes.value.trim()) })
      } catch (err) {
        if (isUnauthorized(err)) o.refreshState()
        throw err
      }
    })
    if (answer) {
      page.data.value = answer
      minutes.value = String(answer.idleTimeoutSeconds / 60)
      notify({ kind: 'success', key: 'sessionPolicy.saved' })
    }
  }
  return { page, minutes, editable, canSave, save, fieldFaults, submit }
}
