// Which console panels run an action: the console is busy while any does,
// and a panel is enabled only while none of the others does; and the first
// load of a panel.

import { reactive, watch } from 'vue'

export function usePanelBusy() {
  const busy = reactive<Record<string, boolean>>({})
  return {
    set(key: string, on: boolean): void {
      busy[key] = on
    },
    any: (): boolean => Object.values(busy).some(Boolean),
    othersBusy: (key: string): boolean => Object.entries(busy).some(([k, on]) => k !== key && on),
    // A panel that goes away runs nothing any more.
    drop(key: string): void {
      delete busy[key]
    },
  }
}

export type PanelBusy = ReturnType<typeof usePanelBusy>

// Runs the load the first time the panel is enabled, and never again (its
// later loads come from its own triggers).
export function loadWhenFirstEnabled(enabled: () => boolean, load: () => unknown): void {
  let loaded = false
  watch(
    enabled,
    (on) => {
      if (on && !loaded) {
        loaded = true
        void load()
      }
    },
    { immediate: true },
  )
}
