// What a member of staff meets first, checked in the browser: the sign-in
// with the demonstration account, a refused address and its toast going
// again, English, the landing inside the layout with the greeting, the
// sidebar (fitting the window, each entry's view headed by its name), the
// not-found view, sign-out, the follow-up address after sign-in, and the
// keyboard order of the form.
// Each check brings the page into the state it needs, so one failing check
// does not hide the others.

import { join } from 'node:path'
import {
  EMAIL, PASSWORD, SUBMIT, addressOf, documentLanguage, runCheckList, settled, stepsOf, visible, waitForAddress,
} from './steps.mjs'

export const SCREENSHOTS = [
  'sign-in-de.png',
  'sign-in-en.png',
  'sign-in-error.png',
  'signed-in-start.png',
  'sidebar.png',
  'not-found.png',
  'signed-out-idle-de.png',
]

const WRONG_ADDRESS = 'unbekannt@demo.kalvento.invalid'
const UNKNOWN_ADDRESS = '/gibt-es-nicht?herkunft=e2e'

// The element that has the focus, with a description for failure messages.
function focused(page) {
  return page.evaluate(() => {
    const e = document.activeElement
    if (!e || e === document.body) return { tag: 'body', type: '', inForm: false, text: 'nothing' }
    const tag = e.tagName.toLowerCase()
    const type = e.getAttribute('type') ?? ''
    const label = (e.textContent ?? '').trim().slice(0, 40)
    return { tag, type, inForm: !!e.closest('form'), text: `<${tag} type="${type}" id="${e.id}">${label}` }
  })
}

export async function runChecks(run) {
  const { context, page, t, demoEmail, screenshots } = run
  const { de, en, at, session, screenshot, submit, signIn, signedOutAt, signedInAt, layoutShown, shows } = stepsOf(run)

  const checks = [
    [
      '"/" goes to "/sign-in" when signed out',
      async () => {
        await signedOutAt('/')
        await waitForAddress(page, (u) => u.pathname === '/sign-in', '/sign-in')
      },
    ],
    [
      'the sign-in shows the demonstration banner and fills in its address',
      async () => {
        await signedOutAt('/sign-in')
        await shows('de', 'signIn.title')
        await shows('de', 'shell.demoBannerTitle')
        await shows('de', 'shell.demoBanner')
        await shows('de', 'signIn.demoAccount', { address: demoEmail })
        await visible(page.locator(EMAIL), 'the e-mail field')
        const filled = page.waitForFunction(
          ([selector, want]) => document.querySelector(selector)?.value === want,
          [EMAIL, demoEmail],
          { timeout: 5000 },
        )
        await filled.catch(async () => {
          const value = await page.locator(EMAIL).inputValue()
          throw new Error(`the e-mail field holds "${value}", not ${demoEmail}`)
        })
        await documentLanguage(page, 'de')
        await screenshot('sign-in-de.png')
      },
    ],
    [
      'Tab moves from the e-mail field to the password and to the submit button',
      async () => {
        await signedOutAt('/sign-in')
        await visible(page.locator(EMAIL), 'the e-mail field')
        const opened = page.waitForFunction((s) => document.activeElement?.matches(s), EMAIL, {
          timeout: 5000,
        })
        await opened.catch(async () => {
          throw new Error(`the e-mail field has no focus; it is on ${(await focused(page)).text}`)
        })
        await page.keyboard.press('Tab')
        let now = await focused(page)
        if (now.tag !== 'input' || now.type !== 'password') {
          throw new Error(`after one Tab the focus is on ${now.text}`)
        }
        await page.keyboard.press('Tab')
        now = await focused(page)
        if (now.tag !== 'button' || now.type !== 'submit' || !now.inForm) {
          throw new Error(`after two Tabs the focus is on ${now.text}`)
        }
      },
    ],
    [
      '"?lang=en" shows the sign-in in English and keeps lang',
      async () => {
        await signedOutAt('/?lang=en')
        await waitForAddress(
          page,
          (u) => u.pathname === '/sign-in' && u.searchParams.get('lang') === 'en',
          '/sign-in?lang=en',
        )
        await shows('en', 'signIn.description')
        await shows('en', 'shell.demoBanner')
        const action = en('signIn.action')
        await visible(page.getByRole('button', { name: action }), `the button "${action}"`)
        await documentLanguage(page, 'en')
        await screenshot('sign-in-en.png')
      },
    ],
    [
      'a wrong address shows the German invalid-credentials toast',
      async (expect) => {
        expect.answer(401, '/api/v1/auth/login', 'the check signs in with a wrong address')
        expect.toast(de('errors.auth.invalid_credentials'), 'the check signs in with a wrong address')
        await signedOutAt('/sign-in')
        await visible(page.locator(EMAIL), 'the e-mail field')
        const { status } = await submit(WRONG_ADDRESS, 'falsch')
        if (status !== 401) throw new Error(`the sign-in with a wrong address answered ${status}`)
        const text = de('errors.auth.invalid_credentials')
        const toast = page.locator('[data-sonner-toast]').filter({ hasText: text })
        await visible(toast, `the toast "${text}"`)
        await settled(toast)
        if (new URL(page.url()).pathname !== '/sign-in') {
          throw new Error(`the address became ${addressOf(page)}`)
        }
        const kept = await page.locator(EMAIL).inputValue()
        if (kept !== WRONG_ADDRESS) throw new Error(`the e-mail field holds "${kept}" afterwards`)
        await screenshot('sign-in-error.png')
      },
    ],
    [
      "the sign-in's fault toast goes on a language change and on a successful sign-in",
      async (expect) => {
        expect.answer(401, '/api/v1/auth/login', 'the check signs in with a wrong address')
        for (const language of ['de', 'en']) {
          expect.toast(t(language, 'errors.auth.invalid_credentials'), 'the check signs in with a wrong address')
        }
        await signedOutAt('/sign-in')
        await visible(page.locator(EMAIL), 'the e-mail field')
        const faultToast = (language) => {
          const text = t(language, 'errors.auth.invalid_credentials')
          return [page.locator('[data-sonner-toast]').filter({ hasText: text }), text]
        }
        const gone = async ([toast, text], after) => {
          await toast
            .first()
            .waitFor({ state: 'hidden', timeout: 5000 })
            .catch(() => {
              throw new Error(`the toast "${text}" is still shown after ${after}`)
            })
        }
        const failed = async (language) => {
          const { status } = await submit(WRONG_ADDRESS, 'falsch')
          if (status !== 401) throw new Error(`the sign-in with a wrong address answered ${status}`)
          const [toast, text] = faultToast(language)
          await visible(toast, `the toast "${text}"`)
          return [toast, text]
        }
        await failed('de')
        // A second failure replaces the toast instead of stacking another.
        const shown = await failed('de')
        const count = await shown[0].count()
        if (count !== 1) throw new Error(`${count} toasts "${shown[1]}" after two failures`)
        await page.locator('[data-language-menu]').click()
        await page.locator('[data-language="en"]').click()
        await documentLanguage(page, 'en')
        await gone(shown, 'switching to English')
        const english = await failed('en')
        await page.locator(EMAIL).fill(demoEmail)
        await page.locator(PASSWORD).fill('e2e-beliebig')
        await page.locator(SUBMIT).click()
        await waitForAddress(page, (u) => u.pathname === '/', '/')
        await gone(english, 'signing in')
        // Back to German for the checks that follow.
        await signedOutAt('/sign-in?lang=de')
        await visible(page.locator(EMAIL), 'the e-mail field')
        await documentLanguage(page, 'de')
      },
    ],
    [
      'signing in lands on "/" inside the layout with the greeting and the pharmacy',
      async () => {
        await signedOutAt('/sign-in')
        await signIn()
        await waitForAddress(page, (u) => u.pathname === '/', '/')
        // The greeting stays two seconds.
        const welcome = de('greeting.welcome', { name: session.displayName })
        const greeting = page.getByText(welcome)
        await visible(greeting, `the greeting "${welcome}"`, 3000)
        await greeting
          .first()
          .waitFor({ state: 'hidden', timeout: 5000 })
          .catch(() => {
            throw new Error('the greeting does not finish')
          })
        await layoutShown()
        await visible(page.getByText('Demo-Apotheke'), 'the pharmacy name "Demo-Apotheke"')
        await screenshot('signed-in-start.png')
      },
    ],
    [
      'the sidebar fits 1280×800 and every entry opens a view headed by its name',
      async (expect) => {
        expect.aborted(/^\/api\/v1\/scale(\/weight)?$/, "leaving the filling bench cancels the balance panel's pending reads")
        await signedInAt('/')
        await layoutShown()
        const nav = page.locator('[data-sidebar-nav]')
        await visible(nav, 'the sidebar')
        const fit = await nav.evaluate((e) => ({ need: e.scrollHeight, have: e.clientHeight }))
        if (fit.need > fit.have) {
          throw new Error(`the sidebar needs ${fit.need} px and has ${fit.have} px: it scrolls`)
        }
        await settled(page.locator('aside'))
        const path = join(screenshots, 'sidebar.png')
        await page.locator('aside').screenshot({ path })
        console.log(`screenshot: ${path}`)
        // Each entry's name is the link's own text, without the attention badge.
        const entries = await nav.locator('a').evaluateAll((links) =>
          links.map((a) => ({
            href: a.getAttribute('href'),
            name: [...a.childNodes]
              .filter((n) => n.nodeType === Node.TEXT_NODE)
              .map((n) => n.textContent)
              .join('')
              .trim(),
          })),
        )
        if (entries.length === 0) throw new Error('the sidebar shows no entry')
        const wrong = []
        for (const [i, entry] of entries.entries()) {
          await nav.locator('a').nth(i).click()
          await waitForAddress(page, (u) => `${u.pathname}${u.search}` === entry.href, entry.href)
          const heading = await page
            .waitForFunction(
              (want) => {
                const h = document.querySelector('main [data-page-title]')
                return h && h.textContent.trim() === want ? want : false
              },
              entry.name,
              { timeout: 5000 },
            )
            .then(
              () => entry.name,
              () => page.locator('main [data-page-title]').first().textContent({ timeout: 1000 }).catch(() => null),
            )
          if (heading !== entry.name) wrong.push(`${entry.href}: "${entry.name}" is headed "${heading?.trim()}"`)
        }
        if (wrong.length > 0) throw new Error(`\n      ${wrong.join('\n      ')}`)
      },
    ],
    [
      'an unknown address shows the not-found view naming it with its query',
      async () => {
        await signedInAt(UNKNOWN_ADDRESS)
        await waitForAddress(page, (u) => `${u.pathname}${u.search}` === UNKNOWN_ADDRESS, UNKNOWN_ADDRESS)
        await shows('de', 'page.notFound.title')
        await shows('de', 'page.notFound.body', { path: UNKNOWN_ADDRESS })
        await layoutShown()
        await screenshot('not-found.png')
      },
    ],
    [
      'signing out returns to the sign-in',
      async () => {
        await signedInAt('/')
        await layoutShown()
        const label = de('user.menu')
        const name = session.displayName
        const menu = page.getByRole('button', { name: label }).filter({ hasText: name })
        await visible(menu, `the user menu button "${label}" showing "${name}"`)
        await menu.filter({ visible: true }).first().click()
        const signOut = de('user.signOut')
        const item = page.getByRole('menuitem', { name: signOut })
        await visible(item, `the menu item "${signOut}"`)
        await item.filter({ visible: true }).first().click()
        await waitForAddress(page, (u) => u.pathname === '/sign-in', '/sign-in')
        const after = (await page.request.get(at('/api/v1/auth/session'))).status()
        if (after !== 401) throw new Error(`the session still answers ${after} after signing out`)
      },
    ],
    [
      'fifteen idle minutes warn, sign out and say why on the sign-in page',
      async (expect) => {
        expect.dialogClosed(de('idle.title'), 'the idle time-out signs out')
        // The clock moves on in one jump: a poll that fires with the time-out
        // but before it is cancelled when the sign-out begins. None asks
        // after it, so none is answered 401.
        for (const path of ['/api/v1/data-freshness', '/api/v1/data-changes']) {
          expect.aborted(path, 'a poll under way when the idle time-out signs out is cancelled')
        }
        await signedOutAt('/sign-in')
        await signIn()
        await waitForAddress(page, (u) => u.pathname === '/', '/')
        // A tab of its own whose clock the check moves on; the run's page is
        // left, so that its pollers do not read on after the sign-out.
        await page.goto('about:blank')
        const tab = await context.newPage()
        try {
          await tab.clock.install()
          await tab.goto(at('/'))
          await visible(tab.getByRole('link', { name: de('nav.start') }), 'the layout in the idle tab')
          await tab.clock.fastForward('14:30')
          await visible(tab.getByText(de('idle.title')), `the idle warning "${de('idle.title')}"`)
          await tab.clock.fastForward('01:00')
          await tab.waitForURL((u) => u.pathname === '/sign-in', { timeout: 15000 }).catch(() => {
            throw new Error(`the idle tab is at ${addressOf(tab)}, not at the sign-in`)
          })
          const notice = de('signIn.endedIdle', { minutes: 15 })
          await visible(tab.getByText(notice), `the notice "${notice}"`)
          await tab.screenshot({ path: join(screenshots, 'signed-out-idle-de.png') })
          console.log(`screenshot: ${join(screenshots, 'signed-out-idle-de.png')}`)
          // The notice is said once: the next visit of the sign-in shows none.
          await tab.reload()
          await visible(tab.locator(EMAIL), 'the e-mail field')
          if ((await tab.locator('[data-sign-in-ended]').count()) > 0) throw new Error('the notice shows again after a reload')
        } catch (err) {
          await tab.screenshot({ path: join(screenshots, 'failed', 'checks', 'idle-tab.png') }).catch(() => {})
          throw err
        } finally {
          await tab.close()
          session.displayName = undefined
        }
      },
    ],
    [
      '"/orders?view=locks" signed out asks for sign-in and lands there after it',
      async () => {
        await signedOutAt('/orders?view=locks')
        await waitForAddress(
          page,
          (u) => u.pathname === '/sign-in' && u.searchParams.get('next') === '/orders?view=locks',
          '/sign-in?next=%2Forders%3Fview%3Dlocks',
        )
        await signIn()
        await waitForAddress(
          page,
          (u) => u.pathname === '/orders' && u.searchParams.get('view') === 'locks',
          '/orders?view=locks',
        )
        await layoutShown()
      },
    ],
  ]

  return runCheckList(run, checks)
}
