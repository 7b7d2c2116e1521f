// The order holds of an order dialog: claimed before the dialog shows,
// claimed anew when its orders change, released when it closes.

import { getCurrentInstance, onBeforeUnmount, ref, watch } from 'vue'
import type { ApiClient } from '../api/client'
import { faultOf } from '../api/fault'
import { showFault } from '../api/notices'
import { holdOrderLocks, type OrderLockStep } from '../api/orderLocks'

export interface HoldTarget {
  orderNumbers: string[]
  step: OrderLockStep
}

export function holdKey(target: HoldTarget | null | undefined): string {
  return target ? `${target.step}:${[...target.orderNumbers].sort().join('\n')}` : ''
}

export function useOrderHold(api: ApiClient, onLost?: (lost: string[]) => void) {
  const ready = ref(false)
  let release: (() => void) | null = null
  let claim = 0

  function end(): void {
    claim++
    release?.()
    release = null
    ready.value = false
  }

  async function hold(orderNumbers: string[], step: OrderLockStep): Promise<boolean> {
    end()
    const mine = claim
    try {
      const free = await holdOrderLocks(api, orderNumbers, step, (lost) => {
        if (mine !== claim) return
        ready.value = false
        onLost?.(lost)
      })
      if (mine !== claim) {
        free()
        return false
      }
      release = free
      ready.value = true
      return true
    } catch (err) {
      // A held-lock fault goes to the lock dialog when one is mounted.
      if (mine === claim) showFault(faultOf(err))
      return false
    }
  }

  function follow(selector: () => HoldTarget | null, busy: () => boolean, onFailure: () => void): void {
    let key = ''
    watch(
      () => [holdKey(selector()), busy()] as const,
      async ([next, isBusy], before) => {
        if (next === '') {
          key = ''
          if (!isBusy) end()
          return
        }
        if (before && before[0] === next) return
        key = next
        const ok = await hold(selector()!.orderNumbers, selector()!.step)
        if (!ok && key === next) onFailure()
      },
      { immediate: true },
    )
  }

  if (getCurrentInstance()) onBeforeUnmount(end)
  return { hold, end, follow, ready }
}
