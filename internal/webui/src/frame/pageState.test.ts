import { describe, expect, it } from 'vitest'
import { effectScope } from 'vue'
import { ApiFailure } from '../api/fault'
import { usePageState } from './pageState'

function deferred<T>() {
  let resolve!: (v: T) => void
  let reject!: (e: unknown) => void
  const promise = new Promise<T>((res, rej) => ((resolve = res), (reject = rej)))
  return { promise, resolve, reject }
}

describe('usePageState', () => {
  it('lets only the latest reload change the state', async () => {
    const answers = [deferred<string[]>(), deferred<string[]>()]
    let n = 0
    const scope = effectScope()
    const page = scope.run(() => usePageState(() => answers[n++].promise))!
    expect(page.state.value).toBe('loading')
    const second = page.reload()
    answers[1].resolve(['new'])
    await second
    answers[0].resolve(['old'])
    await Promise.resolve()
    expect(page.data.value).toEqual(['new'])
    expect(page.state.value).toBe('ready')
    scope.stop()
  })

  it('keeps shown data when a background reload fails', async () => {
    let fail = false
    const scope = effectScope()
    const page = scope.run(() =>
      usePageState(
        () => (fail ? Promise.reject(new ApiFailure(503, { code: 'internal.unavailable' })) : Promise.resolve<string[]>([])),
        { immediate: false },
      ),
    )!
    expect(await page.reload()).toBe(true)
    expect(page.state.value).toBe('empty')
    fail = true
    expect(await page.reloadInBackground()).toBe(false)
    expect(page.data.value).toEqual([])
    expect(page.refreshError.value).toEqual({ code: 'internal.unavailable' })
    expect(page.error.value).toBeNull()
    await page.reload(new Event('click'))
    expect(page.data.value).toBeUndefined()
    expect(page.state.value).toBe('error')
    scope.stop()
  })
})
