import { afterEach, describe, expect, it, vi } from 'vitest'
import { flushPromises } from '@vue/test-utils'
import { fakeFetch, json } from './testing/fakeFetch'

afterEach(() => vi.unstubAllGlobals())

describe('boot', () => {
  it('mounts signed out on the sign-in address, keeping lang and dropping the agent token', async () => {
    const t = fakeFetch(({ path }) =>
      path === '/api/v1/setup/state' ? json(200, { setupRequired: false }) : json(401, { error: { code: 'auth.required' } }),
    )
    vi.stubGlobal('fetch', t.fetch)
    window.history.replaceState(null, '', '/orders?view=locks&lang=en&qesAgentToken=secret')
    document.body.innerHTML = '<div id="app"></div>'
    await import('./main')
    for (let i = 0; i < 200 && !document.querySelector('[data-page-title]'); i++) {
      await flushPromises()
      await new Promise((r) => setTimeout(r, 20))
    }
    expect(document.documentElement.lang).toBe('en')
    const address = new URL(window.location.href)
    expect(address.pathname).toBe('/sign-in')
    expect(address.searchParams.get('next')).toBe('/orders?view=locks&lang=en')
    expect(address.searchParams.get('lang')).toBe('en')
    expect(window.location.href).not.toContain('secret')
    expect(document.querySelector('[data-page-title]')?.textContent).toBe('Sign in')
    expect(document.activeElement?.id).toBe('sign-in-email')
    expect(t.calls.map((c) => c.path)).toEqual(['/api/v1/setup/state', '/api/v1/auth/session', '/api/v1/info'])
  }, 30000) // the first import compiles the whole application
})
