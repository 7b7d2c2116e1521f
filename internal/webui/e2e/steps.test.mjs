// The browser harness's own rules, without a browser: every check of a run
// shares its one sign-in, signing out leaves the page before its cookie
// goes, and each step is judged by what its pages reported against what it
// declared. Run by node --test (ctest webui.e2e_harness).

import assert from 'node:assert/strict'
import { test } from 'node:test'
import { runCheckList, stepsOf } from './steps.mjs'
import { axeLine } from './axe.mjs'
import { expectations, judge, matches, tally, tallyLine } from './watch.mjs'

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

// A run whose pages report what its checks push.
function watchedRun() {
  const events = []
  const page = { waitForTimeout: async () => {}, screenshot: async () => {}, url: () => 'https://kalvento.test/stations' }
  const watch = { events, mark: () => events.length }
  return { events, run: { page, watch, screenshots: '/tmp', signal: new AbortController().signal, checks: 'harness-test' } }
}

test('a step fails on what it did not expect, and passes with what it declared', async () => {
  const { events, run } = watchedRun()
  const toast = { kind: 'toast', text: 'Die Daten konnten nicht aktualisiert werden.' }
  const aborted = { kind: 'aborted', method: 'GET', path: '/api/v1/rooms/shipping/orders' }
  const results = await runCheckList(run, [
    ['quiet', async () => events.push({ kind: 'answer', status: 401, path: '/api/v1/auth/session' })],
    ['a phantom error', async () => events.push(aborted, toast)],
    [
      'an expected refusal',
      async (expect) => {
        expect.answer([401, 403], '/api/v1/auth/login', 'the check signs in wrongly')
        expect.toast(/falsch/, 'the check signs in wrongly')
        events.push({ kind: 'answer', status: 401, path: '/api/v1/auth/login' }, { kind: 'toast', text: 'Passwort ist falsch.' })
      },
    ],
    // Declared by an earlier step, it is unexpected here.
    ['the refusal again', async () => events.push({ kind: 'toast', text: 'Passwort ist falsch.' })],
    ['a dialog that closed by itself', async () => events.push({ kind: 'dialog', text: 'Bestellung versenden?' })],
  ])
  assert.deepEqual(
    results.map((r) => [r.name, r.ok]),
    [
      ['quiet', true],
      ['a phantom error', false],
      ['an expected refusal', true],
      ['the refusal again', false],
      ['a dialog that closed by itself', false],
      ['nothing unexpected after the last check', true],
    ],
  )
  assert.match(results[1].error, /GET \/api\/v1\/rooms\/shipping\/orders was aborted by the page/)
  assert.match(results[1].error, /error toast "Die Daten konnten nicht aktualisiert werden\."/)
})

test('what a run counted: unexpected toasts, aborted requests and everything unexpected', () => {
  const verdicts = [
    judge([{ kind: 'toast', text: 'a' }, { kind: 'aborted', path: '/x' }, { kind: 'console', text: 'b' }], []),
    judge([{ kind: 'toast', text: 'c' }], [{ kind: 'toast', text: 'c', why: 'declared' }]),
  ]
  const counted = tally(verdicts)
  assert.equal(tallyLine(counted), 'toasts: 1, aborted: 1, unexpected: 3')
  assert.deepEqual(counted.expected.map((e) => e.why), ['declared'])
})

test('an expectation needs its reason, and matches by kind, status, path and text', () => {
  const expect = expectations()
  assert.throws(() => expect.toast('x', ''), /needs its reason/)
  expect.answer(503, '/api/v1/workstation/print-profile', 'device pages')
  expect.aborted(/^\/api\/v1\/server-management\//, 'signed out')
  const cases = [
    [{ kind: 'answer', status: 503, path: '/api/v1/workstation/print-profile' }, true],
    [{ kind: 'answer', status: 500, path: '/api/v1/workstation/print-profile' }, false],
    [{ kind: 'answer', status: 503, path: '/api/v1/workstation/print-profile/x' }, false],
    [{ kind: 'aborted', path: '/api/v1/server-management/sync' }, true],
    [{ kind: 'aborted', path: '/api/v1/orders' }, false],
    [{ kind: 'failed', path: '/api/v1/server-management/sync' }, false],
  ]
  for (const [event, covered] of cases) {
    assert.equal(expect.list.some((e) => matches(e, event)), covered, JSON.stringify(event))
  }
})

test('an accessibility finding fails its step unless the step declared its rule with a reason', async () => {
  const { events, run } = watchedRun()
  const finding = { kind: 'axe', impact: 'serious', rule: 'color-contrast', text: 'color-contrast: … at .badge' }
  const results = await runCheckList(run, [
    ['a finding', async () => events.push(finding)],
    [
      'a declared finding',
      async (expect) => {
        expect.axe('color-contrast', /\.badge/, 'the badge is drawn by the browser itself')
        events.push(finding)
      },
    ],
    [
      'another rule than declared',
      async (expect) => {
        expect.axe('label', undefined, 'a field the check fills by hand')
        events.push(finding)
      },
    ],
  ])
  assert.deepEqual(
    results.map((r) => [r.name, r.ok]),
    [
      ['a finding', false],
      ['a declared finding', true],
      ['another rule than declared', false],
      ['nothing unexpected after the last check', true],
    ],
  )
  assert.match(results[0].error, /accessibility finding \(serious\) color-contrast/)
  assert.equal(axeLine({ critical: 0, serious: 2, moderate: 1 }), 'axe: critical 0, serious 2 (moderate 1, minor 0)')
  assert.equal(
    axeLine({ critical: 0, serious: 0, moderate: 2, lesser: new Map([['region (moderate)', 2]]) }),
    'axe: critical 0, serious 0 (moderate 2, minor 0: region (moderate) ×2)',
  )
})
