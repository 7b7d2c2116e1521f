// Run after every test of every file: a test that fails between switching
// to fake timers and switching back would otherwise leave the clock stopped
// for every later test of its file, each then waiting out its whole time
// limit, and the suite would seem to hang long after the failure.

import { afterEach, vi } from 'vitest'

afterEach(() => {
  vi.useRealTimers()
})
