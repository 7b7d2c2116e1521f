// The page-state loader every view uses for its data.

import { computed, getCurrentInstance, onBeforeUnmount, ref, shallowRef, type ShallowRef } from 'vue'
import { faultOf, type Fault } from '../api/fault'

export type PageStateName = 'loading' | 'empty' | 'ready' | 'error'
export interface LoadOptions {
  background?: boolean
  signal?: AbortSignal
}
export type Loader<T> = (options: LoadOptions) => Promise<T>

function defaultEmpty(data: unknown): boolean {
  return data === undefined || data === null || (Array.isArray(data) && data.length === 0)
}

export function usePageState<T>(
  loader: Loader<T>,
  options: { isEmpty?: (data: T) => boolean; immediate?: boolean } = {},
) {
  const data: ShallowRef<T | undefined> = shallowRef(undefined)
  const error = ref<Fault | null>(null)
  const refreshError = ref<Fault | null>(null)
  const running = ref(0) // the number of the running latest reload; 0 when none
  const foreground = ref(false)
  let latest = 0
  let gone = false
  if (getCurrentInstance()) onBeforeUnmount(() => (gone = true))

  const hasData = () => data.value !== undefined && data.value !== null

  async function reload(arg?: LoadOptions | Event): Promise<boolean> {
    const opts: LoadOptions = arg instanceof Event || arg === undefined ? {} : arg
    const mine = ++latest
    const background = opts.background === true
    running.value = mine
    foreground.value = !background
    if (!background) error.value = null
    const current = () => mine === latest && !gone && !opts.signal?.aborted
    try {
      const value = await loader(opts)
      if (!current()) return false
      data.value = value
      error.value = null
      refreshError.value = null
      return true
    } catch (err) {
      if (!current()) return false
      if (background && hasData()) {
        refreshError.value = faultOf(err)
        return false
      }
      data.value = undefined
      error.value = faultOf(err)
      return false
    } finally {
      if (mine === latest) {
        running.value = 0
        foreground.value = false
      }
    }
  }

  const loading = computed(() => running.value !== 0)
  const refreshing = computed(() => loading.value && hasData())
  const foregroundRefreshing = computed(() => loading.value && foreground.value && hasData())
  const state = computed<PageStateName>(() => {
    if (error.value) return 'error'
    if (!hasData()) return 'loading'
    if ((options.isEmpty ?? defaultEmpty)(data.value as T)) return 'empty'
    return 'ready'
  })

  if (options.immediate !== false) void reload()

  return {
    data,
    error,
    refreshError,
    state,
    loading,
    refreshing,
    foregroundRefreshing,
    reload,
    reloadInBackground: () => reload({ background: true }),
  }
}
