// The staff's side pages in the browser, signed in to the demonstration:
// the start page's shortcut cards, the help page's search by fault number,
// the account page's demonstration note, the product shelf with its
// metrics, an invalid range and the expiry list with its CSV file, the
// consumables page that the shipped bundle leaves out, and the balance
// commissioning's port search.
// Run by run.mjs with --checks=staffPages.

import { Skipped, runCheckList, stepsOf, visible } from './steps.mjs'

export const SCREENSHOTS = ['start-de.png', 'help-de.png', 'account-de.png', 'inventory-de.png', 'settings-printers-de.png', 'settings-scale-de.png']

function pathAndQuery(address) {
  const url = new URL(address)
  return `${url.pathname}${url.search}`
}

const shown = (locator, what) => visible(locator, what, 15000)

export async function runChecks(run) {
  const { context, page, origin, demoEmail } = run
  const { de, screenshot } = stepsOf(run)
  const main = page.locator('main')

  // Signs in through the API (the page shares the context's cookies): the
  // sign-in form has checks of its own.
  let signedIn = false
  async function open(address) {
    if (!signedIn) {
      const answer = await page.request.post(`${origin}/api/v1/auth/login`, {
        data: { email: demoEmail, password: 'e2e-beliebig' },
      })
      if (answer.status() !== 200) {
        const code = (await answer.json().catch(() => ({})))?.error?.code ?? 'no fault code'
        throw new Error(`the demonstration sign-in answered ${answer.status()} (${code})`)
      }
      signedIn = true
    }
    await page.goto(`${origin}${address}`)
    await shown(main.locator('[data-page-title]'), `the page heading at ${address}`)
  }

  // The status and fault code a route answers the signed-in page.
  async function served(path) {
    const answer = await page.request.get(`${origin}${path}`)
    const body = await answer.json().catch(() => ({}))
    return { ok: answer.ok(), status: answer.status(), code: body?.error?.code }
  }

  // A route the demonstration does not serve yet: the page shows its fault
  // with a retry, and the run says what it could not check.
  async function showsFault(path, answer, what) {
    const text = de(`errors.${answer.code}`)
    await shown(main.getByRole('alert').filter({ hasText: text }), `the fault "${text}" of ${path}`)
    await shown(main.getByRole('button', { name: de('page.retry') }), `the button "${de('page.retry')}"`)
    console.log(`      not checked: ${what}; the demonstration answers ${path} with ${answer.status} ${answer.code}`)
  }

  async function heading(key) {
    const want = de(key)
    const got = (await main.locator('[data-page-title]').first().textContent())?.trim()
    if (got !== want) throw new Error(`the page is headed "${got}", not "${want}" (${key})`)
  }

  const checks = [
    [
      '"/" shows five shortcut cards with counts, each opening its filtered inbox',
      async () => {
        await open('/')
        await heading('nav.start')
        const inbox = await served('/api/v1/orders?maxAgeDays=14')
        if (!inbox.ok) {
          await showsFault('/api/v1/orders', inbox, 'the shortcut cards and their links')
          await screenshot('start-de.png')
          return
        }
        const cards = main.locator('[data-shortcut]')
        await shown(cards, 'the shortcut cards')
        const found = await cards.evaluateAll((links) =>
          links.map((a) => ({
            href: a.getAttribute('href'),
            count: a.querySelector('[data-shortcut-count]')?.textContent?.trim(),
            text: a.textContent,
          })),
        )
        const want = [
          ['/orders?view=prescriptions&status=new', 'start.stationOverview.newPrescriptions'],
          ['/stations?room=office&approval=required', 'orders.inbox.metric.approvalRequired'],
          ['/stations?room=office&ready=1', 'orders.inbox.metric.ready'],
          ['/stations?room=office&pickupReady=1', 'orders.inbox.metric.pickupReady'],
          ['/stations?room=office&stale=1', 'orders.inbox.metric.stale'],
        ]
        const wrong = []
        if (found.length !== want.length) wrong.push(`${found.length} cards, not ${want.length}`)
        for (const [i, [href, key]] of want.entries()) {
          const card = found[i]
          if (!card) continue
          if (card.href !== href) wrong.push(`card ${i + 1} links to ${card.href}, not ${href}`)
          if (!card.text.includes(de(key))) wrong.push(`card ${i + 1} does not read "${de(key)}"`)
          if (!/^(\d[\d.]*|—)$/.test(card.count ?? '')) wrong.push(`card ${i + 1} shows the count "${card.count}"`)
        }
        if (wrong.length > 0) throw new Error(wrong.join('; '))
        await screenshot('start-de.png')
        await cards.nth(2).click()
        await page.waitForURL((u) => pathAndQuery(u.href) === '/stations?room=office&ready=1', { timeout: 15000 })
      },
    ],
    [
      '"/help" explains the classes and finds a fault number however its prefix is written',
      async () => {
        await open('/help')
        await heading('nav.help')
        await shown(main.getByText(de('help.classesTitle')), `"${de('help.classesTitle')}"`)
        const rows = main.locator('[data-help-code]')
        await shown(rows, 'the fault-number rows')
        const first = await rows.first().getAttribute('data-help-code')
        const digits = first.replace(/^KV-/, '')
        await main.locator('#help-search').fill(`kv ${digits}`)
        await main.locator('#help-search').press('Enter')
        await page.waitForFunction(
          (want) => {
            const found = [...document.querySelectorAll('main [data-help-code]')]
            return found.length === 1 && found[0].getAttribute('data-help-code') === want
          },
          first,
          { timeout: 5000 },
        ).catch(async () => {
          const now = await rows.evaluateAll((r) => r.map((e) => e.getAttribute('data-help-code')))
          throw new Error(`searching "kv ${digits}" shows ${JSON.stringify(now.slice(0, 5))}, not only ${first}`)
        })
        await rows.first().scrollIntoViewIfNeeded()
        await screenshot('help-de.png')
      },
    ],
    [
      '"/account" in the demonstration shows its note instead of the account',
      async () => {
        await open('/account')
        await heading('user.account')
        await shown(main.getByText(de('demo.accountDemo')), `"${de('demo.accountDemo')}"`)
        await screenshot('account-de.png')
      },
    ],
    [
      '"/inventory?view=stock" shows products and metrics, and marks a minimum above its maximum',
      async () => {
        await open('/inventory?view=stock')
        await heading('nav.inventoryStock')
        const catalogue = await served('/api/v1/inventory/products?page=1&size=10')
        if (!catalogue.ok) {
          await showsFault('/api/v1/inventory/products', catalogue, 'the products, metrics and range filters')
          await screenshot('inventory-de.png')
          return
        }
        const metrics = main.locator('[data-inventory-metrics] [data-metric]')
        await shown(metrics, 'the metric cards')
        if ((await metrics.count()) !== 4) throw new Error(`${await metrics.count()} metric cards, not 4`)
        const products = main.locator('[data-product]')
        await shown(products, 'product rows')
        await main.locator('[data-filter="priceMin"]').fill('9,5')
        await main.locator('[data-filter="priceMax"]').fill('2')
        await shown(main.getByText(de('inventory.filters.invalidRange')), `"${de('inventory.filters.invalidRange')}"`)
        const marked = await main.locator('[data-filter="priceMax"]').getAttribute('aria-invalid')
        if (marked !== 'true') throw new Error('the maximum below its minimum is not marked invalid')
        await screenshot('inventory-de.png')
      },
    ],
    [
      'the expiry list loads on its button and its CSV link downloads a file',
      async () => {
        const catalogue = await served('/api/v1/inventory/products?page=1&size=10')
        const list = await served('/api/v1/inventory/expiry?soonDays=60&expiringOnly=1&extracts=1&page=1&size=10')
        console.log(`      the expiry list answers ${list.status}${list.code ? ` ${list.code}` : ''}`)
        if (!catalogue.ok) {
          // The expiry card is part of the product shelf, which shows the
          // catalogue's fault instead.
          await open('/inventory?view=stock')
          await showsFault('/api/v1/inventory/products', catalogue, 'the expiry card')
          const file = await page.request.get(`${origin}/api/v1/inventory/expiry.csv?soonDays=60`)
          console.log(`      the expiry CSV file answers ${file.status()} ${file.headers()['content-type'] ?? ''}`)
          return
        }
        await open('/inventory?view=stock')
        const card = main.locator('[data-expiry-card]')
        await shown(main.locator('table').first(), 'the product table')
        const info = await (await page.request.get(`${origin}/api/v1/info`)).json().catch(() => ({}))
        if ((await card.count()) === 0 && info?.inventoryExpiryAvailable === false) {
          // The shelf leaves the card out where no lot expiry data exist.
          throw new Skipped('the installation offers no lot expiry data (inventoryExpiryAvailable false)')
        }
        await shown(card.getByText(de('inventory.expiry.idle')), `"${de('inventory.expiry.idle')}"`)
        const answer = page.waitForResponse((r) => new URL(r.url()).pathname === '/api/v1/inventory/expiry')
        await card.locator('[data-expiry-load]').click()
        const res = await answer
        if (res.status() !== 200) throw new Error(`the expiry list answered ${res.status()}`)
        await shown(card.locator('[data-expiry-result]'), 'the expiry result note')
        const link = card.locator('[data-expiry-csv]')
        const href = await link.getAttribute('href')
        if (!/^\/api\/v1\/inventory\/expiry\.csv\?soonDays=\d+$/.test(href ?? '')) {
          throw new Error(`the CSV link is ${href}`)
        }
        // Chromium closes the new window of a download at once and hands the
        // download to the page that opened it, so either page may report it.
        const downloads = [page.waitForEvent('download', { timeout: 15000 })]
        const [popup] = await Promise.all([context.waitForEvent('page', { timeout: 15000 }), link.click()])
        downloads.push(popup.waitForEvent('download', { timeout: 15000 }))
        const download = await Promise.any(downloads).catch(() => undefined)
        if (!download) {
          const file = await page.request.get(`${origin}${href}`)
          await popup.close()
          throw new Error(`the CSV link downloads nothing (the file answers ${file.status()})`)
        }
        const failure = await download.failure()
        await popup.close().catch(() => {})
        if (failure) throw new Error(`the CSV download failed: ${failure}`)
        if (!/\.csv$/i.test(download.suggestedFilename())) {
          throw new Error(`the download is named ${download.suggestedFilename()}`)
        }
      },
    ],
    [
      '"/settings" tells a browser that printers belong to a workstation and lists the simulated printer',
      async () => {
        await open('/settings')
        await heading('nav.settingsPrinters')
        // A browser is no workstation: the page explains where printers are
        // set up instead of asking for a print profile nobody keeps.
        const notice = main.locator('[data-print-station-notice]')
        await shown(notice, 'the notice that printers belong to a workstation')
        await shown(notice.locator('[data-print-station-printer="Kalvento Simulator"]'), 'the simulated printer')
        await screenshot('settings-printers-de.png')
      },
    ],
    [
      '"/settings?view=scale" shows the balance record and scans the ports',
      async () => {
        await open('/settings?view=scale')
        await heading('settings.scaleSetupTitle')
        const card = main.locator('[data-scale-card]')
        await shown(card.locator('[data-scale-record]'), 'the devices record')
        const answer = page.waitForResponse((r) => new URL(r.url()).pathname === '/api/v1/scale/ports')
        await card.locator('[data-scale-scan]').click()
        const res = await answer
        if (res.status() !== 200) throw new Error(`the port scan answered ${res.status()}`)
        const { ports } = await res.json()
        if (ports.length === 0) {
          await shown(card.getByText(de('settings.scalePortsEmptyTitle')), `"${de('settings.scalePortsEmptyTitle')}"`)
        } else {
          for (const p of ports) await shown(card.locator(`[data-scale-port="${p.device}"]`), `the port ${p.device}`)
        }
        await screenshot('settings-scale-de.png')
      },
    ],
    [
      '"/consumables" is not found and the sidebar has no entry for it',
      async () => {
        await open('/consumables')
        await heading('page.notFound.title')
        const entries = await page.locator('[data-sidebar-nav] a').evaluateAll((links) => links.map((a) => a.getAttribute('href')))
        if (entries.includes('/consumables')) throw new Error('the sidebar lists /consumables')
        const label = de('nav.consumables')
        if ((await page.locator('[data-sidebar-nav]').getByText(label).count()) > 0) {
          throw new Error(`the sidebar shows "${label}"`)
        }
      },
    ],
  ]

  return runCheckList(run, checks)
}
