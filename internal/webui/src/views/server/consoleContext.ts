// What the console hands its panels besides their inputs: the freshness
// poller, whether a data refresh runs, and whether the console is busy.

import { inject, type InjectionKey, type Ref } from 'vue'
import type { FreshnessPoller } from '../../shell/freshness'

export interface ConsoleContext {
  freshness: FreshnessPoller | null
  // A data refresh runs (started here or on the server).
  refreshing: Ref<boolean>
  busy: () => boolean
}

export const CONSOLE_KEY: InjectionKey<ConsoleContext> = Symbol('kalvento.console')

export function useConsoleContext(): ConsoleContext | null {
  return inject(CONSOLE_KEY, null)
}
