import { describe, expect, it, vi } from 'vitest'

// The order matters: the first test leaves fake timers behind, as a test
// that fails halfway does; the second needs a real timer within a second.
describe('the suite after a test that left fake timers on', () => {
  it('stops the clock and does not restore it', () => {
    vi.useFakeTimers()
    expect(vi.isFakeTimers()).toBe(true)
  })

  it('has real timers again', async () => {
    expect(vi.isFakeTimers()).toBe(false)
    await new Promise((resolve) => setTimeout(resolve, 10))
  }, 1000)
})
