// Whether the program has lost its database for good: every answer with
// `database.restart_required` says so, and it stays so until the server
// program is restarted (the server never takes the database back in the
// same run). The views that tell how fresh and healthy the data is read it,
// so that none of them shows old data as current while the database is gone.

import { readonly, ref } from 'vue'
import type { Fault } from './fault'

const lost = ref(false)

export const databaseLost = readonly(lost)

export function noteFault(fault: Fault): void {
  if (fault.code === 'database.restart_required') lost.value = true
}

// Tests start from a program that has its database.
export function resetDatabaseOutage(): void {
  lost.value = false
}
