// What the browser checks share: waiting for addresses and texts, the
// sign-in with the demonstration account, screenshots, and running a list
// of checks so that one failing check does not hide the others, judged at
// the end by what the pages reported.

import { join } from 'node:path'
import { axeLine } from './axe.mjs'
import { DESIGNED, describe, expectations, judge, tally, tallyLine } from './watch.mjs'

export const EMAIL = 'input[type="email"]'
export const PASSWORD = 'input[type="password"]'
export const SUBMIT = 'form button[type="submit"]'

export function addressOf(page) {
  const url = new URL(page.url())
  return `${url.pathname}${url.search}`
}

export async function waitForAddress(page, want, what) {
  try {
    await page.waitForURL(want, { timeout: 15000 })
  } catch {
    throw new Error(`expected ${what}, the address is ${addressOf(page)}`)
  }
}

export async function visible(locator, what, timeout = 10000) {
  try {
    await locator.filter({ visible: true }).first().waitFor({ timeout })
  } catch {
    throw new Error(`${what} is not shown`)
  }
}

// Waits until the element's transitions and animations have finished.
export function settled(locator) {
  return locator
    .filter({ visible: true })
    .first()
    .evaluate((e) => Promise.all(e.getAnimations({ subtree: true }).map((a) => a.finished)))
}

export async function documentLanguage(page, want) {
  const lang = await page.evaluate(() => document.documentElement.lang)
  if (lang !== want) throw new Error(`the document language is "${lang}", not "${want}"`)
}

// The steps of a run bound to its page: addresses, the demonstration
// sign-in, texts looked up in the catalogue, screenshots.
export function stepsOf(run) {
  const { context, page, origin, t, demoEmail, screenshots, account } = run
  const de = (key, values) => t('de', key, values)
  const en = (key, values) => t('en', key, values)
  const at = (address) => `${origin}${address}`
  // One sign-in per run, whoever asks for the steps: a check that signed in
  // on its own would sign the run in again, and that sign-out would pull the
  // cookie from under a page still reading.
  const session = (run.session ??= { displayName: undefined })

  async function screenshot(name) {
    const path = join(screenshots, run.screenshotName ? run.screenshotName(name) : name)
    await page.screenshot({ path })
    console.log(`screenshot: ${path}`)
  }

  // Fills in and submits the form; answers the server's answer to it and the
  // address the request carried. The fields are filled again until they
  // hold their values, since the form may still render anew while the
  // public facts arrive.
  async function submit(email, password) {
    for (let attempt = 1; ; attempt++) {
      await page.locator(EMAIL).fill(email)
      await page.locator(PASSWORD).fill(password)
      const held =
        (await page.locator(EMAIL).inputValue()) === email && (await page.locator(PASSWORD).inputValue()) === password
      if (held) break
      if (attempt === 3) throw new Error('the sign-in form does not keep what was filled in')
    }
    const answer = page.waitForResponse((r) => new URL(r.url()).pathname === '/api/v1/auth/login')
    await page.locator(SUBMIT).click()
    const res = await answer
    let sent
    try {
      sent = res.request().postDataJSON()?.email
    } catch {
      sent = undefined
    }
    return { status: res.status(), body: await res.json().catch(() => ({})), sent }
  }

  // The demonstration account takes any password. The banner naming it shows
  // once the page knows it serves a demonstration. A pharmacy's own
  // installation signs its administrator in with her password.
  async function signIn() {
    await visible(page.locator(EMAIL), 'the e-mail field')
    if (!account) await visible(page.locator('[data-demo-account]'), 'the demonstration account notice')
    const { status, body, sent } = account
      ? await submit(account.email, account.password)
      : await submit(demoEmail, 'e2e-beliebig')
    if (status !== 200) {
      const code = body?.error?.code ?? 'no fault code'
      const logged = run.serverLog
        ? (await run.serverLog())
            .split('\n')
            .filter((line) => line.includes('/api/v1/auth/login') || line.includes('level=ERROR'))
            .join('\n')
        : ''
      throw new Error(
        `the ${account ? 'pharmacy' : 'demonstration'} sign-in answered ${status} (${code}; sent for ${JSON.stringify(sent)})${logged ? `\n${logged}` : ''}`,
      )
    }
    session.displayName = body?.user?.displayName
    if (!session.displayName) throw new Error('the sign-in answer names no user')
  }

  // The page is left before its cookie goes: a page left open would go on
  // reading without it, and every read would fail as 401.
  async function signedOutAt(address) {
    await page.goto('about:blank')
    await context.clearCookies()
    session.displayName = undefined
    await page.goto(at(address))
  }

  async function signedInAt(address) {
    await page.goto(at(address))
    if (session.displayName === undefined || new URL(page.url()).pathname === '/sign-in') {
      await signedOutAt('/sign-in')
      await signIn()
      await page.waitForURL((u) => u.pathname !== '/sign-in', { timeout: 15000 })
      await page.goto(at(address))
    }
  }

  async function layoutShown() {
    const start = de('nav.start')
    // The link's name may carry the attention badge after the label.
    await visible(page.getByRole('link', { name: start }), `the layout's "${start}" link`)
  }

  async function shows(language, key, values) {
    const text = t(language, key, values)
    await visible(page.getByText(text), `"${text}" (${key})`)
  }

  return { de, en, at, session, screenshot, submit, signIn, signedOutAt, signedInAt, layoutShown, shows }
}

// Starts a Defektur run on the open manufacture form as a person does:
// types the product, its source batch, the fill weight in grams and the
// package count, and submits. Answers the server's answer to the form (none
// when the form sent nothing) and its body.
export async function startBatchRun(page, { name, source, grams, count }) {
  await visible(page.locator('[data-batch-form]'), 'the manufacture form', 20000)
  await page.locator('[name="batch-product-name"]').fill(name)
  await page.locator('[data-batch-source]').fill(source)
  await page.locator('[data-batch-fill]').fill(grams)
  await page.locator('[data-batch-count]').fill(count)
  const created = page
    .waitForResponse((r) => new URL(r.url()).pathname === '/api/v1/batch-production' && r.request().method() === 'POST', { timeout: 20000 })
    .catch(() => null)
  await page.locator('[data-batch-submit]').click()
  const answer = await created
  return { answer, body: answer ? await answer.json().catch(() => ({})) : {} }
}

// Draws a stroke across a signature pad with real pointer events.
export async function drawStroke(page, canvas) {
  const box = await canvas.boundingBox()
  if (!box) throw new Error('the drawing pad has no size')
  await page.mouse.move(box.x + box.width * 0.1, box.y + box.height * 0.6)
  await page.mouse.down()
  for (let i = 1; i <= 12; i++) {
    await page.mouse.move(box.x + box.width * (0.1 + i * 0.06), box.y + box.height * (0.6 - (i % 2) * 0.3))
  }
  await page.mouse.up()
}

// Completes the loaded order on the filling bench and finishes it with its
// status: each empty position is typed at its target (one gram without
// one), an empty total gets `total`, empty batches are numbered. Answers the
// result's kind ("recorded" or "rehearsal").
export async function finishFilling(page, { targets, total, screenshot }) {
  const typed = (grams) => (typeof grams === 'number' && grams > 0 ? grams.toFixed(3).replace('.', ',') : '1,000')
  const measured = page.locator('[data-filling-measured]')
  for (let i = 0; i < (await measured.count()); i++) {
    if ((await measured.nth(i).inputValue()) === '') await measured.nth(i).fill(typed(targets[i]))
  }
  if ((await page.locator('[data-filling-total]').inputValue()) === '') {
    await page.locator('[data-filling-total]').fill(typed(total))
  }
  const batches = page.locator('[data-filling-batch]')
  for (let i = 0; i < (await batches.count()); i++) {
    if ((await batches.nth(i).inputValue()) === '') await batches.nth(i).fill(`E2E-LOT-${i + 1}`)
  }
  await screenshot('filling-bench-de.png')
  await page.locator('[data-filling-finish]').click()
  const dialog = page.getByRole('dialog')
  await visible(dialog.locator('[data-status-yes]'), 'the filling confirmation')
  const weighed = page.waitForResponse((r) => new URL(r.url()).pathname === '/api/v1/scan/weight')
  await dialog.locator('[data-status-yes]').click()
  const answer = await weighed
  if (!answer.ok()) {
    const code = (await answer.json().catch(() => ({})))?.error?.code ?? ''
    throw new Error(`POST /api/v1/scan/weight answered ${answer.status()} ${code}`)
  }
  const result = page.locator('[data-filling-result]')
  await visible(result, 'the filling result', 20000)
  const kind = await result.getAttribute('data-filling-result')
  await screenshot('filling-bench-de.png')
  return kind
}

// Thrown by a check whose subject the server does not offer yet: the check
// is reported as skipped with its reason, not as passed.
export class Skipped extends Error {}

// What the last action of a check raises (a toast, a late answer) shows
// within this time; it counts for that check.
const STEP_SETTLE_MS = 300

// Runs the checks in order. Each check is handed the declarations of what
// it expects to fail (watch.mjs); what the pages reported while it ran is
// judged against them, and what came after the last check against nothing.
// A check passes only when nothing unexpected happened. The run prints what
// it counted.
export async function runCheckList(run, checks) {
  const { page, screenshots, watch, signal } = run
  const results = []
  const verdicts = []
  const report = (name, error, skipped = false) => {
    results.push({ name, ok: !error, skipped, error })
    console.log(error ? `FAIL  ${name}: ${error}` : skipped ? `skip  ${name}: ${skipped}` : `ok    ${name}`)
  }
  const judged = (from, expected) => {
    const verdict = judge(watch.events.slice(from), [...DESIGNED, ...expected])
    verdicts.push(verdict)
    return verdict.unexpected.length === 0 ? undefined : `\n      ${verdict.unexpected.map(describe).join('\n      ')}`
  }
  for (const [index, [name, check]] of checks.entries()) {
    if (signal.aborted) return results
    const expect = expectations()
    const from = watch.mark()
    let failure
    let skipped
    try {
      await check(expect)
    } catch (err) {
      if (err instanceof Skipped) skipped = err.message
      else failure = err.message
    }
    if (signal.aborted) return results
    await page.waitForTimeout(STEP_SETTLE_MS).catch(() => {})
    await watch.settle?.(page)
    const unexpected = judged(from, expect.list)
    const error = failure || unexpected ? [failure, unexpected && `unexpected:${unexpected}`].filter(Boolean).join('\n      ') : undefined
    report(name, error, skipped)
    if (error) {
      // What the page showed when the check failed.
      const path = join(screenshots, 'failed', run.checks ?? 'checks', `check-${index + 1}.png`)
      await page.screenshot({ path }).then(
        () => console.log(`      page at ${addressOf(page)}: ${path}`),
        () => {},
      )
    }
  }
  if (signal.aborted) return results
  // Lets late answers of the last page arrive before they are judged.
  const from = watch.mark()
  await page.waitForTimeout(1000)
  await watch.settle?.(page)
  report('nothing unexpected after the last check', judged(from, []))
  const counted = tally(verdicts)
  console.log(`      ${tallyLine(counted)}`)
  if (watch.findings) console.log(`      ${axeLine(watch.findings)}`)
  const expected = new Map()
  for (const { event, why } of counted.expected) {
    const key = `${describe({ ...event, at: '' })}: ${why}`
    expected.set(key, (expected.get(key) ?? 0) + 1)
  }
  console.log(`      expected: ${expected.size === 0 ? 'none' : [...expected].map(([what, n]) => `\n        ${what} ×${n}`).join('')}`)
  return results
}

// The orders inbox of the office room for the order checks: opened, its
// rows, or a skip naming why the demonstration shows none.
export function inboxSteps(run) {
  const { page } = run
  const { de, at, signedInAt, layoutShown } = stepsOf(run)

  // What the server answers for a list the view could not load.
  async function unavailable(path) {
    const answer = await page.request.get(at(path))
    const code = (await answer.json().catch(() => ({})))?.error?.code
    return answer.status() === 503 && code === 'internal.unavailable' ? `GET ${path} answers 503 internal.unavailable` : undefined
  }

  // The inbox once loaded: its rows, or why there are none.
  async function openInbox() {
    await signedInAt('/stations?room=office')
    await layoutShown()
    const ready = page.locator('[data-orders-inbox]')
    const empty = page.getByText(de('orders.inbox.empty'))
    const failed = page.locator('main [role="alert"]').filter({ hasText: de('page.errorTitle') })
    await visible(ready.or(empty).or(failed), 'the orders inbox, its empty state or its load failure', 20000)
    if (await failed.count()) {
      const missing = await unavailable('/api/v1/orders?maxAgeDays=14')
      if (missing) throw new Skipped(`${missing}: the demonstration serves no orders yet (the view shows its load failure)`)
      throw new Error(`the inbox did not load: ${(await failed.first().innerText()).replace(/\s+/g, ' ')}`)
    }
    return { rows: page.locator('[data-order-row]'), empty: (await empty.count()) > 0 }
  }
  const needOrders = async (count) => {
    const { rows, empty } = await openInbox()
    const have = empty ? 0 : await rows.count()
    if (have < count) {
      throw new Skipped(`the demonstration's inbox lists ${have} orders, ${count} needed (orders come with the data refresh)`)
    }
    return rows
  }
  return { unavailable, openInbox, needOrders }
}
