// The feed of data changes that tells open views to reload, and the reload
// helper that keeps background reloads out of the user's way.

import { getCurrentInstance, inject, onBeforeUnmount, ref, watch, type InjectionKey, type Ref } from 'vue'
import { recentMutation, type ApiClient } from '../api/client'
import { readDataChanges } from '../api/freshness'
const POLL_PAUSE_MS = 2000

export type ChangeListener = (options: { background: true; signal: AbortSignal }) => void

export interface DataChangeFeed {
  subscribe(topics: string[], callback: ChangeListener): () => void
  stop(): void
  signal(): AbortSignal
}

// `console` reads the server console's feed.
export function createDataChangeFeed(
  api: ApiClient,
  console: boolean,
  enabled: Ref<boolean> | (() => boolean),
  owner: Ref<unknown> | (() => unknown),
  onError?: (err: unknown) => void,
): DataChangeFeed {
  const subscribers = new Set<{ topics: Set<string>; callback: ChangeListener }>()
  let controller = new AbortController()
  let cursor: string | undefined
  let timer: ReturnType<typeof setTimeout> | undefined
  let stopped = false
  let run = 0
  // The first answer after a start: its reset only hands out a cursor, the
  // views having just read what they show. A reset after a failed poll
  // (or the server's own) still tells every view to read again.
  let fresh = true

  async function poll(mine: number): Promise<void> {
    // A turn due just as the feed was switched off asks nothing.
    if (!read(enabled)) return
    const signal = controller.signal
    let ok = false
    try {
      const answer = await readDataChanges(api, { cursor, console }, { background: true, signal })
      if (mine !== run) return
      cursor = answer.cursor
      ok = true
      const reset = answer.reset && !fresh
      fresh = false
      for (const s of [...subscribers]) {
        if (s.topics.size === 0) continue
        if (reset || answer.changed.some((t) => s.topics.has(t))) {
          try {
            s.callback({ background: true, signal })
          } catch (err) {
            onError?.(err)
          }
        }
      }
    } catch (err) {
      if (mine !== run) return
      fresh = false
      onError?.(err)
    }
    if (mine !== run) return
    if (!ok) cursor = undefined
    timer = setTimeout(() => void poll(mine), POLL_PAUSE_MS)
  }

  function restart(): void {
    run++
    controller.abort()
    controller = new AbortController()
    if (timer !== undefined) clearTimeout(timer)
    timer = undefined
    cursor = undefined
    fresh = true
    if (!stopped && read(enabled)) void poll(run)
  }

  const read = <T>(source: Ref<T> | (() => T)): T =>
    typeof source === 'function' ? source() : source.value
  // Only a real change of the inputs starts the feed afresh: a getter that
  // reads a reloaded object yields equal values, and a restart on those
  // would ask for a fresh start whose reset reloads that object again.
  const stopWatch = watch(
    () => [read(enabled), read(owner)] as const,
    (now, before) => {
      if (before !== undefined && Object.is(now[0], before[0]) && Object.is(now[1], before[1])) return
      restart()
    },
    { immediate: true },
  )

  return {
    subscribe(topics, callback) {
      const s = { topics: new Set(topics), callback }
      subscribers.add(s)
      return () => subscribers.delete(s)
    },
    stop() {
      stopped = true
      stopWatch()
      run++
      controller.abort()
      if (timer !== undefined) clearTimeout(timer)
      subscribers.clear()
    },
    signal: () => controller.signal,
  }
}

export const DATA_CHANGES_KEY: InjectionKey<DataChangeFeed> = Symbol('kalvento.data-changes')
// The data-run counter (completed data refreshes), provided by the layout.
export const DATA_RUNS_KEY: InjectionKey<Ref<number>> = Symbol('kalvento.data-runs')

// Page-wide count of open order dialogs.
export const openOrderDialogs = ref(0)

export function countAsOrderDialog(condition: Ref<boolean> | (() => boolean)): void {
  let counted = false
  const set = (on: boolean) => {
    if (on === counted) return
    counted = on
    openOrderDialogs.value += on ? 1 : -1
  }
  watch(condition, (on) => set(Boolean(on)), { immediate: true })
  if (getCurrentInstance()) onBeforeUnmount(() => set(false))
}

const RECHECK_MS = 1000
const MUTATION_WINDOW_MS = 5000
const BACKOFF_MS = 2000

export type Reload = (options: { background: true; signal: AbortSignal }) => Promise<boolean | void> | boolean | void

export interface ReloadOptions {
  protectOrderDialogs?: boolean
  feed?: DataChangeFeed | null
  dataRuns?: Ref<number> | null
}

// Subscribes a view's reload to the feed: at most one waiting request and
// one running reload per view.
export function reloadOnDataChange(
  reload: Reload,
  enabled: Ref<boolean> | (() => boolean),
  topics: string[],
  options: ReloadOptions = {},
): () => void {
  const feed = options.feed !== undefined ? options.feed : inject(DATA_CHANGES_KEY, null)
  const dataRuns = options.dataRuns !== undefined ? options.dataRuns : inject(DATA_RUNS_KEY, null)
  const protect = options.protectOrderDialogs !== false
  const isEnabled = () => (typeof enabled === 'function' ? enabled() : enabled.value)
  let waiting: AbortSignal | null = null
  let running: AbortController | null = null
  let earliest = 0
  let timer: ReturnType<typeof setTimeout> | undefined
  let gone = false

  const blocked = () =>
    (protect && openOrderDialogs.value > 0) || recentMutation(MUTATION_WINDOW_MS) || !isEnabled()

  function schedule(delay: number): void {
    if (timer !== undefined || gone) return
    timer = setTimeout(() => {
      timer = undefined
      attempt()
    }, delay)
  }

  function request(signal: AbortSignal): void {
    if (gone || signal.aborted) return
    waiting = signal
    attempt()
  }

  function attempt(): void {
    if (gone || !waiting || running) return
    const now = Date.now()
    if (now < earliest) return schedule(earliest - now)
    if (blocked()) return schedule(RECHECK_MS)
    const outer = waiting
    waiting = null
    const own = new AbortController()
    running = own
    const cancel = () => own.abort()
    outer.addEventListener('abort', cancel, { once: true })
    void Promise.resolve()
      .then(() => reload({ background: true, signal: own.signal }))
      .then(
        (result) => result !== false,
        () => false,
      )
      .then((ok) => {
        outer.removeEventListener('abort', cancel)
        running = null
        if (gone) return
        if (own.signal.aborted && !outer.aborted) {
          waiting = waiting ?? outer
          return schedule(RECHECK_MS)
        }
        if (ok) earliest = 0
        else {
          waiting = waiting ?? outer
          earliest = Date.now() + BACKOFF_MS
        }
        if (waiting) attempt()
      })
  }

  const unsubscribe = feed?.subscribe(topics, ({ signal }) => request(signal)) ?? (() => undefined)
  const stopRuns = dataRuns
    ? watch(dataRuns, (now, before) => {
        if (now > before) request(feed?.signal() ?? new AbortController().signal)
      })
    : () => undefined
  // A dialog opening or the view switching off cancels a running reload; its
  // request waits again.
  const stopBlock = watch(
    () => (protect && openOrderDialogs.value > 0) || !isEnabled(),
    (nowBlocked) => {
      if (nowBlocked && running) running.abort()
      else if (!nowBlocked && waiting) attempt()
    },
  )

  function dispose(): void {
    gone = true
    unsubscribe()
    stopRuns()
    stopBlock()
    running?.abort()
    if (timer !== undefined) clearTimeout(timer)
  }
  if (getCurrentInstance()) onBeforeUnmount(dispose)
  return dispose
}
