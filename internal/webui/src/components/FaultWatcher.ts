// Shows a fault as a toast at once, and again every time the source changes
// to a fault.

import { watch, type WatchSource } from 'vue'
import type { Fault } from '../api/fault'
import { showFault } from '../api/notices'

export function watchFault(source: WatchSource<Fault | null | undefined>): void {
  watch(
    source,
    (fault) => {
      if (fault) showFault(fault)
    },
    { immediate: true },
  )
}
