// The window's request to quit the server, as the quit dialog accepts it,
// and the prompt that answers it through the window's quit object.

import { reactive } from 'vue'
import { boundObject, windowEvents } from '../frame/windowBindings'

export const QUIT_REQUESTED = 'kalvento:server-quit-requested'
export const MAX_QUIT_CLIENTS = 1000

export interface QuitRequest {
  id: number
  clients: string[]
  clientsKnown: boolean
}

export function parseQuitRequest(data: unknown): QuitRequest | undefined {
  if (typeof data !== 'object' || data === null || Array.isArray(data)) return undefined
  const { id, clients, clientsKnown } = data as Record<string, unknown>
  if (!Number.isSafeInteger(id) || typeof clientsKnown !== 'boolean') return undefined
  if (!Array.isArray(clients) || clients.length > MAX_QUIT_CLIENTS) return undefined
  if (!clients.every((c) => typeof c === 'string')) return undefined
  return { id: id as number, clients: [...clients], clientsKnown }
}

// --- the prompt --------------------------------------------------------------

async function answer(call: () => unknown): Promise<boolean> {
  try {
    return (await call()) === true
  } catch {
    return false
  }
}

// The quit prompt of the server's window: inactive unless the window binds
// the quit object and offers events. Holds at most one request.
export function createQuitPrompt(win: Window = window) {
  const state = reactive({ request: null as QuitRequest | null, busy: false })
  const quit = boundObject('app', 'NativeServerQuit', ['Acknowledge', 'Confirm', 'Cancel'] as const, win)
  const subscribe = windowEvents(win)
  const active = quit !== undefined && subscribe !== undefined

  async function onRequest(data: unknown): Promise<void> {
    const request = parseQuitRequest(data)
    if (!request || !quit) return
    if (!(await answer(() => quit.Acknowledge(request.id)))) return
    if (state.request?.id === request.id) return
    state.request = request
    state.busy = false
  }
  const unsubscribe = active ? subscribe(QUIT_REQUESTED, (data) => void onRequest(data)) : () => undefined

  return {
    state,
    active,
    cancel(): void {
      const request = state.request
      if (!request || !quit) return
      state.request = null
      state.busy = false
      void answer(() => quit.Cancel(request.id))
    },
    async confirm(): Promise<void> {
      const request = state.request
      if (!request || !quit || state.busy) return
      state.busy = true
      const confirmed = await answer(() => quit.Confirm(request.id))
      if (!confirmed && state.request === request) {
        state.request = null
        state.busy = false
      }
    },
    stop: unsubscribe,
  }
}
