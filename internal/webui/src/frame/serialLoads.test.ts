import { describe, expect, it } from 'vitest'
import { serialLoads } from './serialLoads'

// A read that stays open until the test answers it, and tells whether its
// signal was aborted.
function reads() {
  const open: { background?: boolean; signal: AbortSignal; answer: (v: number) => void }[] = []
  const read = (o: { background?: boolean; signal: AbortSignal }) =>
    new Promise<number>((resolve, reject) => {
      o.signal.addEventListener('abort', () => reject(new DOMException('aborted', 'AbortError')))
      open.push({ ...o, answer: resolve })
    })
  return { open, read }
}
const tick = () => new Promise((r) => setTimeout(r, 0))

describe('serialLoads', () => {
  it('lets a background read wait for the one under way instead of cancelling it', async () => {
    const r = reads()
    const loads = serialLoads(r.read)
    const first = loads.load()
    await tick()
    const second = loads.load({ background: true })
    await tick()
    expect(r.open).toHaveLength(1)
    expect(r.open[0].signal.aborted).toBe(false)
    r.open[0].answer(1)
    await expect(first).resolves.toBe(1)
    await tick()
    expect(r.open).toHaveLength(2)
    r.open[1].answer(2)
    await expect(second).resolves.toBe(2)
  })

  it('lets a read the user asked for cancel the one under way', async () => {
    const r = reads()
    const loads = serialLoads(r.read)
    const first = loads.load({ background: true })
    await tick()
    const second = loads.load()
    await tick()
    expect(r.open[0].signal.aborted).toBe(true)
    await expect(first).rejects.toThrow()
    r.open[1].answer(2)
    await expect(second).resolves.toBe(2)
  })

  it('drops the waiting reads on cancel and follows an outer signal', async () => {
    const r = reads()
    const loads = serialLoads(r.read)
    const first = loads.load()
    await tick()
    const waiting = loads.load({ background: true })
    loads.cancel()
    await expect(first).rejects.toThrow()
    await expect(waiting).rejects.toThrow()
    expect(r.open).toHaveLength(1)

    const outer = new AbortController()
    const third = loads.load({ signal: outer.signal })
    await tick()
    outer.abort()
    await expect(third).rejects.toThrow()
    expect(r.open[1].signal.aborted).toBe(true)
  })
})
