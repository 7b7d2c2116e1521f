// The browser harness's own rules, without a browser: every check of a run
// shares its one sign-in, and signing out leaves the page before its cookie
// goes. Run by node --test (ctest webui.e2e_harness).

import assert from 'node:assert/strict'
import { test } from 'node:test'
import { stepsOf } from './steps.mjs'

function fakeRun() {
  const calls = []
  const page = { goto: async (address) => calls.push(`goto ${address}`), url: () => 'https://kalvento.test/stations' }
  const context = { clearCookies: async () => calls.push('clear cookies') }
  return { calls, run: { context, page, origin: 'https://kalvento.test', t: () => '', screenshots: '/tmp' } }
}

test('the checks of one run share its sign-in', () => {
  const { run } = fakeRun()
  const first = stepsOf(run)
  first.session.displayName = 'Demo-Benutzer'
  assert.equal(stepsOf(run).session.displayName, 'Demo-Benutzer')
})

test('signing out leaves the page before its cookie goes and forgets the sign-in', async () => {
  const { run, calls } = fakeRun()
  const steps = stepsOf(run)
  steps.session.displayName = 'Demo-Benutzer'
  await steps.signedOutAt('/sign-in')
  assert.deepEqual(calls, ['goto about:blank', 'clear cookies', 'goto https://kalvento.test/sign-in'])
  assert.equal(stepsOf(run).session.displayName, undefined)
})
