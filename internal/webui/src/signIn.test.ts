import { afterEach, describe, expect, it, vi } from 'vitest'
import { flushPromises } from '@vue/test-utils'
import { fakeFetch, json, never } from './testing/fakeFetch'

afterEach(() => vi.unstubAllGlobals())

const demoSession = {
  user: { id: 'demo-user', displayName: 'Demo-Benutzer', avatarUrl: '', role: 'admin' },
  pharmacy: { id: 'demo', name: 'Demo-Apotheke', language: 'de' },
  session: { expiresAt: '2026-03-14T12:00:00Z', idleTimeoutSeconds: 900, sessionVersion: 1 },
  workstation: { id: '', hostname: '' },
}

// Waits by the clock, not by a count of rounds: on a loaded machine the
// layout's chunk and the first page take seconds to compile.
async function until(check: () => boolean): Promise<void> {
  const deadline = Date.now() + 20000
  while (!check() && Date.now() < deadline) {
    await flushPromises()
    await new Promise((r) => setTimeout(r, 10))
  }
  expect(check()).toBe(true)
}

const text = () => document.body.textContent ?? ''

describe('signing in on a demonstration', () => {
  it('lands in the layout with the greeting, and signs out to a reload', async () => {
    let signedIn = false
    const server = fakeFetch(({ path }) => {
      switch (path) {
        case '/api/v1/setup/state':
          return json(200, { setupRequired: false })
        case '/api/v1/info':
          return json(200, { demo: true, version: '1.0.0', networkClient: false })
        case '/api/v1/auth/session':
          return signedIn ? json(200, demoSession) : json(401, { error: { code: 'auth.required' } })
        case '/api/v1/auth/login':
          signedIn = true
          return json(200, demoSession)
        case '/api/v1/auth/logout':
          return json(204, undefined)
        case '/api/v1/data-changes':
          return never()
        default:
          return json(404, { error: { code: 'resource.not_found' } })
      }
    })
    vi.stubGlobal('fetch', server.fetch)
    const reload = vi.fn()
    ;(window as unknown as { kalvento: object }).kalvento = { frame: { reload } }
    window.history.replaceState(null, '', '/')
    document.body.innerHTML = '<div id="app"></div>'
    await import('./main')
    await until(() => window.location.pathname === '/sign-in' && text().includes('demo@demo.kalvento.invalid'))
    expect(window.location.search).toBe('')
    const email = document.getElementById('sign-in-email') as HTMLInputElement
    expect(email.value).toBe('demo@demo.kalvento.invalid')
    const password = document.getElementById('sign-in-password') as HTMLInputElement
    password.value = 'egal'
    password.dispatchEvent(new Event('input'))
    document.querySelector('form')!.dispatchEvent(new Event('submit', { cancelable: true }))

    await until(() => window.location.pathname === '/' && document.querySelector('[data-greeting]') !== null)
    expect(document.querySelector('[data-greeting]')!.textContent).toContain('Willkommen, Demo-Benutzer')
    expect(document.querySelector('[data-greeting-pharmacy]')!.textContent).toBe('Demo-Apotheke')
    expect(document.querySelector('[data-sidebar-header]')!.textContent?.trim()).toBe('Demo-Apotheke')
    await until(() => document.querySelector('[data-refresh-failed]') !== null)
    expect(document.querySelector('[data-freshness-badge]')!.getAttribute('data-state')).toBe('unknown')
    expect(document.title).toBe('Demo-Apotheke · Kalvento (Demo)')
    const logins = server.calls.filter((c) => c.path === '/api/v1/auth/login')
    expect(logins.map((c) => c.body)).toEqual([{ email: 'demo@demo.kalvento.invalid', password: 'egal' }])

    // The user menu signs out: the locks, the logout, then a reload.
    const menu = document.querySelector('[data-user-menu]') as HTMLElement
    menu.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true }))
    await until(() => document.querySelector('[data-sign-out]') !== null)
    // The help page is reached from here, not only by its address.
    expect(document.querySelector<HTMLAnchorElement>('[data-user-help]')!.getAttribute('href')).toBe('/help')
    document.querySelector('[data-sign-out]')!.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true }))
    await until(() => reload.mock.calls.length > 0)
    expect(server.calls.filter((c) => c.path === '/api/v1/auth/logout')).toHaveLength(1)
    // The first import compiles the whole application, which on a machine
    // busy with the rest of the build's tests takes longer than the suite's
    // default; each step still waits at most 20 s for its own event.
  }, 120000)
})
