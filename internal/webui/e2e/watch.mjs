// The strict watch over a browser run: what the pages report, step by step,
// and the judgement of each step against what it declared it expects. A
// step fails on any error toast, console or page error, policy violation,
// failed answer or request, request the page itself aborted, dialog that
// closed with no user action, control used outside the window, and
// critical or serious accessibility finding (axe.mjs), unless the step
// expected it (with a reason) or the system is built that way (DESIGNED).

import { BLOCKING, IMPACTS, initScript, settleScans } from './axe.mjs'

export const KINDS = ['toast', 'console', 'page-error', 'violation', 'answer', 'failed', 'aborted', 'dialog', 'outside', 'axe']

// What every step may meet because the system is built so: a signed-out
// page learns that it is signed out from its session read, and the browser
// asks for an icon the documents do not name.
export const DESIGNED = [
  { kind: 'answer', status: 401, path: '/api/v1/auth/session', why: 'a signed-out page reads its session' },
  { kind: 'answer', status: 404, path: '/favicon.ico', why: "the browser's own icon request" },
]

const matchesText = (want, have) =>
  want === undefined || (want instanceof RegExp ? want.test(have ?? '') : (have ?? '').includes(want))
const matchesPath = (want, have) =>
  want === undefined || (want instanceof RegExp ? want.test(have ?? '') : want === have)

const matchesStatus = (want, have) =>
  want === undefined || (Array.isArray(want) ? want.includes(have) : want === have)

export function matches(expectation, event) {
  return (
    expectation.kind === event.kind &&
    matchesStatus(expectation.status, event.status) &&
    matchesPath(expectation.path, event.path) &&
    matchesPath(expectation.rule, event.rule) &&
    matchesText(expectation.text, event.text)
  )
}

// The declarations of one step. Each needs its reason, which the run prints
// with what it counted.
export function expectations() {
  const list = []
  const add = (entry) => {
    if (typeof entry.why !== 'string' || entry.why.trim() === '') {
      throw new Error(`an expected ${entry.kind} needs its reason`)
    }
    list.push(entry)
  }
  return {
    list,
    // A failed answer (status 400 and above, or one of a list) of a path
    // (exact, or a pattern).
    answer: (status, path, why) => add({ kind: 'answer', status, path, why }),
    // A request the page itself cancelled.
    aborted: (path, why) => add({ kind: 'aborted', path, why }),
    // An error toast whose text holds the text (or matches the pattern).
    toast: (text, why) => add({ kind: 'toast', text, why }),
    console: (text, why) => add({ kind: 'console', text, why }),
    // A dialog, by its title, that closes with no user action.
    dialogClosed: (text, why) => add({ kind: 'dialog', text, why }),
    // A critical or serious accessibility finding of a rule whose text
    // holds the text (or matches the pattern), e.g. its element.
    axe: (rule, text, why) => add({ kind: 'axe', rule, text, why }),
  }
}

// Sorts the events of a step into those expected (with the reason that
// covered them) and those not.
export function judge(events, expected) {
  const out = { expected: [], unexpected: [] }
  for (const event of events) {
    const covered = expected.find((e) => matches(e, event))
    if (covered) out.expected.push({ event, why: covered.why })
    else out.unexpected.push(event)
  }
  return out
}

export function describe(event) {
  const where = event.at ? ` at ${event.at}` : ''
  switch (event.kind) {
    case 'toast':
      return `error toast "${event.text}"${where}`
    case 'answer':
      return `${event.method ?? ''} ${event.path} answered ${event.status}${where}`.trim()
    case 'failed':
      return `${event.method ?? ''} ${event.path} failed (${event.text})${where}`.trim()
    case 'aborted':
      return `${event.method ?? ''} ${event.path} was aborted by the page${where}`.trim()
    case 'dialog':
      return `the dialog "${event.text}" closed with no user action${where}`
    case 'outside':
      return `a control used outside the 1280×800 window: ${event.text}${where}`
    case 'axe':
      return `accessibility finding (${event.impact}) ${event.text}${where}`
    default:
      return `${event.kind}${where}: ${event.text}`
  }
}

// What a run counted over all its steps: unexpected error toasts, unexpected
// aborted requests, everything unexpected, and what was expected.
export function tally(verdicts) {
  const unexpected = verdicts.flatMap((v) => v.unexpected)
  return {
    toasts: unexpected.filter((e) => e.kind === 'toast').length,
    aborted: unexpected.filter((e) => e.kind === 'aborted').length,
    unexpected: unexpected.length,
    expected: verdicts.flatMap((v) => v.expected),
  }
}

export function tallyLine(t) {
  return `toasts: ${t.toasts}, aborted: ${t.aborted}, unexpected: ${t.unexpected}`
}

// The page's side, run before any of its scripts: the page's own aborted
// fetches (not those of a page being left), error toasts, dialogs that
// leave with no user input since they opened, and controls used outside
// the window. Reports go through the binding the context exposes.
function pageSide() {
  const report = (kind, detail) => {
    try {
      window.__kalventoWatch?.(kind, detail)
    } catch {
      // a report lost while the page goes away changes nothing
    }
  }
  let leaving = false
  addEventListener('pagehide', () => (leaving = true))
  addEventListener('beforeunload', () => (leaving = true))

  const original = window.fetch
  window.fetch = function (input, init) {
    const url = typeof input === 'string' ? input : input instanceof URL ? input.href : input?.url
    const method = String(init?.method ?? (input instanceof Request ? input.method : 'GET')).toUpperCase()
    const pending = original.apply(this, arguments)
    pending.catch((err) => {
      if (err?.name !== 'AbortError' || leaving) return
      let path = String(url)
      try {
        path = new URL(String(url), location.href).pathname
      } catch {
        // keep the text as given
      }
      report('aborted', { path, method })
    })
    return pending
  }

  const CONTROL =
    'button, a[href], input, select, textarea, summary, [role="button"], [role="menuitem"], [role="menuitemcheckbox"], [role="option"], [role="tab"], [role="checkbox"], [role="switch"], [role="combobox"], [role="radio"]'
  const DIALOG = '[role="dialog"], [role="alertdialog"]'
  const open = new Map()
  let lastInput = Number.NEGATIVE_INFINITY
  const text = (el, max = 80) => (el?.textContent ?? '').replace(/\s+/g, ' ').trim().slice(0, max)
  const titleOf = (el) => {
    const id = el.getAttribute('aria-labelledby')
    const label = id ? document.getElementById(id) : null
    return text(label) || el.getAttribute('aria-label') || text(el.querySelector('h1, h2, h3')) || text(el, 60)
  }
  const reported = new WeakSet()
  const outOfView = (box) =>
    box.left < -0.5 ||
    box.top < -0.5 ||
    box.right > document.documentElement.clientWidth + 0.5 ||
    box.bottom > document.documentElement.clientHeight + 0.5
  // A field typed into may lie partly below the fold, as a person scrolls
  // to it; a control still out of view once scrolled to cannot be reached.
  function checkControl(target, scroll) {
    if (!(target instanceof Element)) return
    const el = target.closest(CONTROL) ?? target
    let box = el.getBoundingClientRect()
    if (scroll && outOfView(box)) {
      el.scrollIntoView({ block: 'nearest', inline: 'nearest' })
      box = el.getBoundingClientRect()
    }
    const root = document.scrollingElement ?? document.documentElement
    const sideways = root.scrollWidth > root.clientWidth
    const out = outOfView(box)
    if ((!out && !sideways) || reported.has(el)) return
    reported.add(el)
    const name = `<${el.tagName.toLowerCase()}> "${text(el, 40) || el.getAttribute('aria-label') || el.getAttribute('name') || ''}"`
    const where = `${Math.round(box.left)},${Math.round(box.top)} ${Math.round(box.width)}×${Math.round(box.height)}`
    report('outside', {
      text: sideways ? `${name} at ${where}, the page scrolls ${root.scrollWidth - root.clientWidth} px sideways` : `${name} at ${where}`,
    })
  }
  const onInput = (event) => {
    if (!event.isTrusted) return
    lastInput = performance.now()
    if (event.type !== 'keydown') checkControl(event.target, event.type === 'input')
  }
  for (const type of ['pointerdown', 'keydown', 'input']) addEventListener(type, onInput, true)

  const toasts = new WeakSet()
  function sweep() {
    for (const el of document.querySelectorAll('[data-sonner-toast][data-type="error"]')) {
      if (toasts.has(el)) continue
      toasts.add(el)
      // The text renders with the element; a moment later it is there.
      setTimeout(() => report('toast', { text: text(el, 200) }), 50)
    }
    for (const el of document.querySelectorAll(DIALOG)) {
      if (!open.has(el)) open.set(el, { since: performance.now(), title: '' })
      const entry = open.get(el)
      entry.title = titleOf(el) || entry.title
    }
    for (const [el, entry] of open) {
      if (el.isConnected) continue
      open.delete(el)
      const byUser = lastInput >= entry.since && performance.now() - lastInput < 15000
      if (!byUser && !leaving) report('dialog', { text: entry.title })
    }
  }
  const start = () =>
    new MutationObserver(sweep).observe(document.documentElement, {
      childList: true,
      subtree: true,
      attributes: true,
      attributeFilter: ['data-type', 'role'],
    })
  if (document.documentElement) start()
  else document.addEventListener('DOMContentLoaded', start, { once: true })
}

// The events of every page of the context, in the order they came. With
// the accessibility engine's source, every page is scanned as well: the
// findings are counted by impact, the critical and serious ones are events.
export async function watchPages(context, { axe } = {}) {
  const events = []
  const findings = Object.fromEntries(IMPACTS.map((impact) => [impact, 0]))
  // The lesser findings by rule, for the run's line.
  const lesser = new Map()
  findings.lesser = lesser
  const record = (page, event) => events.push({ ...event, at: addressOf(page) })
  await context.exposeBinding('__kalventoWatch', ({ page }, kind, detail) => {
    if (!KINDS.includes(kind)) return
    if (kind === 'axe') {
      findings[detail?.impact] = (findings[detail?.impact] ?? 0) + 1
      if (!BLOCKING.includes(detail?.impact)) {
        const key = `${detail?.rule} (${detail?.impact})`
        lesser.set(key, (lesser.get(key) ?? 0) + 1)
        return
      }
    }
    record(page, { kind, ...detail })
  })
  await context.addInitScript(pageSide)
  if (axe) await context.addInitScript(initScript(axe))
  const follow = (page) => {
    page.on('console', (msg) => {
      if (msg.type() !== 'error') return
      const text = msg.text()
      // Failed loads are counted as the answers and failures themselves.
      if (/^Failed to load resource\b/.test(text)) return
      const url = msg.location()?.url ?? ''
      record(page, { kind: /Content Security Policy/i.test(text) ? 'violation' : 'console', text: url ? `${text} (${url})` : text })
    })
    page.on('pageerror', (err) => record(page, { kind: 'page-error', text: String(err?.stack ?? err) }))
    page.on('response', (answer) => {
      if (answer.status() < 400) return
      record(page, { kind: 'answer', status: answer.status(), method: answer.request().method(), path: pathOf(answer.url()) })
    })
    page.on('requestfailed', (request) => {
      const reason = request.failure()?.errorText ?? ''
      // The page's own cancellations come from the page side; the others
      // are the browser leaving a page.
      if (reason === 'net::ERR_ABORTED') return
      record(page, { kind: 'failed', method: request.method(), path: pathOf(request.url()), text: reason })
    })
  }
  context.pages().forEach(follow)
  context.on('page', follow)
  // Violations reported to the page itself, also those the console misses.
  await context.addInitScript(() => {
    document.addEventListener('securitypolicyviolation', (e) => {
      const blocked = e.blockedURI || '(inline)'
      console.error(`Content Security Policy violation: ${e.violatedDirective} blocked ${blocked}`)
    })
  })
  return {
    events,
    mark: () => events.length,
    // What the engine found, by impact (none counted without it).
    findings: axe ? findings : undefined,
    // Waits for the page's pending scans.
    settle: (page) => (axe ? settleScans(page) : Promise.resolve()),
  }
}

function pathOf(url) {
  try {
    return new URL(url).pathname
  } catch {
    return url
  }
}

function addressOf(page) {
  try {
    const url = new URL(page.url())
    return `${url.pathname}${url.search}`
  } catch {
    return page.url()
  }
}
