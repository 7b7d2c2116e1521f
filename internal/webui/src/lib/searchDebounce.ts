// A search term that calls back once typing pauses.

import { getCurrentInstance, onBeforeUnmount, ref, watch } from 'vue'

export const SEARCH_DEBOUNCE_MS = 500

export function useSearchDebounce(callback: (term: string) => void, delayMs = SEARCH_DEBOUNCE_MS) {
  const term = ref('')
  let timer: ReturnType<typeof setTimeout> | undefined
  // A change made by `clear` has already been reported.
  let silent = false

  const cancel = () => {
    if (timer !== undefined) clearTimeout(timer)
    timer = undefined
  }
  watch(term, (value) => {
    cancel()
    if (silent) {
      silent = false
      return
    }
    timer = setTimeout(() => {
      timer = undefined
      callback(value)
    }, delayMs)
  })
  if (getCurrentInstance()) onBeforeUnmount(cancel)

  return {
    term,
    now(): void {
      cancel()
      callback(term.value)
    },
    clear(): void {
      cancel()
      silent = term.value !== ''
      term.value = ''
      callback('')
    },
  }
}
