// When the greeting shows: after a sign-in in this page, or after the
// set-up window handed a signed-in user over (its hand-off flag).

import { onScopeDispose, ref, watch } from 'vue'
import type { SessionStore } from './store'

export const GREETING_MS = 2000

export interface GreetingOptions {
  store: SessionStore
  chrome: () => boolean
  take: () => Promise<boolean>
  durationMs?: number
}

export function useGreeting(o: GreetingOptions) {
  const visible = ref(false)
  let timer: ReturnType<typeof setTimeout> | undefined
  // The sign-in count last handled on a framed route; none at first, so the
  // first framed view asks for a hand-off.
  let handled: number | undefined

  function dismiss(): void {
    if (timer !== undefined) clearTimeout(timer)
    timer = undefined
    visible.value = false
  }
  function show(): void {
    dismiss()
    visible.value = true
    timer = setTimeout(dismiss, o.durationMs ?? GREETING_MS)
  }
  const eligible = () => o.store.signedIn && o.chrome()

  watch(
    () => [o.store.signedIn, o.chrome(), o.store.signInCount] as const,
    ([signedIn, chrome, count]) => {
      if (!signedIn) {
        dismiss()
        return
      }
      if (!chrome || count === handled) return
      const rose = count > (handled ?? 0)
      handled = count
      if (rose) show()
      void o.take().then((handedOver) => {
        if (handedOver && eligible() && o.store.signInCount === 0) show()
      })
    },
    { immediate: true },
  )
  onScopeDispose(dismiss)

  return { visible, dismiss }
}
