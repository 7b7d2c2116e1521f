// The runner every button with a server call goes through: one run at a
// time, its fault kept and shown.

import { nextTick, ref, watch, type Ref, type WatchSource } from 'vue'
import { faultOf, type Fault } from '../api/fault'
import { showFault } from '../api/notices'

export function useAction() {
  const pending = ref(false)
  const error = ref<Fault | null>(null)
  const done = ref(false)

  async function run<T>(task: () => Promise<T>): Promise<T | undefined> {
    if (pending.value) return undefined
    pending.value = true
    error.value = null
    done.value = false
    try {
      const value = await task()
      done.value = true
      return value
    } catch (err) {
      const fault = faultOf(err)
      error.value = fault
      showFault(fault)
      return undefined
    } finally {
      pending.value = false
    }
  }

  function reset(): void {
    error.value = null
    done.value = false
  }
  return { pending, error, done, run, reset }
}

const INVALID_CONTROLS =
  'input[aria-invalid="true"], select[aria-invalid="true"], textarea[aria-invalid="true"], ' +
  'button[role="combobox"][aria-invalid="true"]'

// After a failed save, the first control marked invalid in the form gets the
// focus once the faults have rendered.
export function focusFirstInvalid(form: Ref<HTMLElement | null | undefined>, fields: WatchSource<readonly string[]>): void {
  watch(fields, async (now, before) => {
    if (now.length === 0 || now.join('\u0000') === (before ?? []).join('\u0000')) return
    await nextTick()
    form.value?.querySelector<HTMLElement>(INVALID_CONTROLS)?.focus()
  })
}
