// One view's reads of one resource, one after another. A read the user asked
// for cancels the one under way, whose answer would be stale anyway; a read
// in the background (a change notice, a poll) waits for the one under way
// and then reads afresh, so a notice never cancels a read the page is
// waiting for and still gets an answer from after the change.

import type { LoadOptions } from './pageState'

export function serialLoads<T>(read: (options: { background?: boolean; signal: AbortSignal }) => Promise<T>) {
  let current: AbortController | null = null
  let last: Promise<unknown> = Promise.resolve()
  let epoch = 0

  function load(options: LoadOptions = {}): Promise<T> {
    const background = options.background === true
    if (!background) current?.abort()
    const own = new AbortController()
    options.signal?.addEventListener('abort', () => own.abort(), { once: true })
    const before = background ? last : Promise.resolve()
    const mine = epoch
    const run = before.then(() => {
      if (mine !== epoch) own.abort()
      if (own.signal.aborted) throw new DOMException('The read was cancelled', 'AbortError')
      current = own
      return read({ background: options.background, signal: own.signal })
    })
    last = run.catch(() => undefined)
    return run
  }

  // Cancels the read under way and those waiting (an action takes over,
  // the view goes away).
  function cancel(): void {
    epoch++
    current?.abort()
  }

  return { load, cancel }
}
