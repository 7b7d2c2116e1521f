// A working day at the demonstration's screens, as a new member of staff
// walks it at 1280×800: the inbox fits and stays quiet, an order's details
// close and open its prescription, a status change says it was only
// simulated, the bench weighs on the simulated balance and ends an
// out-of-tolerance weighing in a destructive notice, the shelf and the
// Defektur store show their figures and dates, the balance settings agree
// with the bench, the help page is linked and a toast stays with its page.
// Every answer of the server is watched: none may fail but those the
// browser's own position explains (see browser.mjs).
// Run by run.mjs with --checks=day.

import { runCheckList, stepsOf, visible } from './steps.mjs'
import { VIEWPORT } from './browser.mjs'

export const SCREENSHOTS = ['orders-inbox-1280-de.png', 'filling-deviation-de.png', 'inventory-stock-de.png', 'defektur-stock-de.png']

// Failed answers a plain browser gets: it is no workstation (its print
// profile).
const EXPECTED = [[503, '/api/v1/workstation/print-profile']]

const shown = (locator, what) => visible(locator, what, 20000)

export async function runChecks(run) {
  const { page, origin, demoEmail } = run
  const { de, screenshot } = stepsOf(run)
  const main = page.locator('main')

  // Every API answer of the day; the failed ones are judged at the end.
  const answers = []
  page.on('response', (r) => {
    const u = new URL(r.url())
    if (u.pathname.startsWith('/api/')) answers.push({ at: Date.now(), status: r.status(), method: r.request().method(), path: u.pathname, query: u.search })
  })
  const asked = (path, since) => answers.filter((a) => a.path === path && a.method === 'GET' && a.at >= since).length

  let signedIn = false
  async function open(address) {
    if (!signedIn) {
      const answer = await page.request.post(`${origin}/api/v1/auth/login`, { data: { email: demoEmail, password: 'e2e-beliebig' } })
      if (answer.status() !== 200) throw new Error(`the demonstration sign-in answered ${answer.status()}`)
      signedIn = true
    }
    await page.goto(`${origin}${address}`)
    await shown(main.locator('[data-page-title]'), `the page heading at ${address}`)
  }
  async function api(path) {
    const answer = await page.request.get(`${origin}${path}`)
    return answer.json()
  }
  async function menuItem(row, name) {
    await row.locator('[data-row-actions]').click()
    await page.getByRole('menuitem', { name, exact: true }).first().click()
  }
  // The order the bench weighed.
  const bench = {}

  const checks = [
    [
      'the inbox fits at 1280 px with its status and actions, and stays quiet while nothing changes',
      async () => {
        const start = Date.now()
        await open('/stations?room=office')
        const rows = page.locator('[data-order-row]')
        await shown(rows, 'the inbox rows')
        const layout = await page.evaluate(() => {
          const right = (el) => (el ? el.getBoundingClientRect().right : Infinity)
          const row = document.querySelector('[data-order-row]')
          const headers = [...document.querySelectorAll('main table th')]
          const status = headers.find((th) => th.textContent?.trim() === 'Status')
          return {
            page: document.scrollingElement.scrollWidth - document.scrollingElement.clientWidth,
            status: right(status),
            actions: right(row?.querySelector('[data-row-actions]')),
          }
        })
        if (layout.page > 0) throw new Error(`the page scrolls ${layout.page} px sideways`)
        for (const [what, x] of [['the status column', layout.status], ['the row actions', layout.actions]]) {
          if (x > VIEWPORT.width) throw new Error(`${what} ends at ${Math.round(x)} px, beyond ${VIEWPORT.width} px`)
        }
        await screenshot('orders-inbox-1280-de.png')
        // Nothing changes in the demonstration while it is watched: the list
        // was read once and every label asked for once.
        await page.waitForTimeout(9000)
        const lists = asked('/api/v1/orders', start)
        if (lists !== 1) throw new Error(`the inbox read its list ${lists} times in ${Math.round((Date.now() - start) / 1000)} s without a change`)
        const probes = answers.filter((a) => a.at >= start && a.path.startsWith('/api/v1/shipping/labels/'))
        if (new Set(probes.map((p) => p.path)).size !== probes.length) throw new Error('a label was asked for more than once')
      },
    ],
    [
      'an order’s details close from the dialog and open the demonstration’s prescription',
      async () => {
        await open('/stations?room=office')
        await shown(page.locator('[data-order-row]'), 'the inbox rows')
        await page.locator('[data-order-row] [data-order-number]').first().click()
        const details = page.locator('[data-order-details]')
        await shown(details, 'the order details')
        await page.locator('[data-details-prescription]').click()
        await shown(page.locator('[data-pdf-preview] [data-pdf-canvas]'), 'the prescription in the preview')
        await page.keyboard.press('Escape')
        await page.locator('[data-details-close]').click()
        await details.waitFor({ state: 'detached', timeout: 5000 })
      },
    ],
    [
      'a status change in the demonstration says that nothing reached the shop',
      async () => {
        const inbox = await api('/api/v1/orders?maxAgeDays=14')
        const order = inbox.orders.find((o) => o.reservationStatus === 'confirmed' && o.canProgress && !o.statusPending)
        if (!order) throw new Error('the demonstration lists no confirmed order to move on')
        await open('/stations?room=office')
        const row = page.locator(`[data-order-row="${order.orderNumber}"]`)
        await shown(row, `the row of ${order.orderNumber}`)
        await menuItem(row, de('orders.status.inprocess'))
        await page.locator('[data-status-yes]').click()
        await shown(page.getByText(de('orders.inbox.summary.simulated', { count: 1, total: 1 })), 'the test-mode notice')
        if ((await page.getByText(de('orders.inbox.summary.status', { updated: 1, total: 1 })).count()) > 0) {
          throw new Error('the inbox says the order was updated')
        }
        await shown(row.getByText(de('orders.status.confirmed')), `${order.orderNumber} still confirmed`)
      },
    ],
    [
      'the bench weighs on the simulated pan and ends a weighing out of tolerance in a destructive notice',
      async () => {
        const room = await api('/api/v1/rooms/filling/orders')
        let loaded
        for (const o of room.orders ?? []) {
          await open(`/stations?room=filling&order=${encodeURIComponent(o.orderNumber)}`)
          await shown(page.locator('[data-filling-order-card]').or(page.locator('[data-filling-hits]')), 'the loaded order')
          if ((await page.locator('[data-filling-measured]').count()) > 0) {
            loaded = o.orderNumber
            break
          }
        }
        if (!loaded) throw new Error('no order of the filling room can be weighed')
        bench.order = loaded
        // The pan holds the first position's target: accepted, it lands in
        // German form.
        const accept = page.locator('[data-scale-accept]')
        await page.waitForFunction(() => document.querySelector('[data-scale-accept]')?.disabled === false, null, { timeout: 20000 })
        await accept.click()
        const first = page.locator('[data-filling-measured]').first()
        const value = await first.inputValue()
        if (!/^\d+(,\d+)?$/.test(value)) throw new Error(`the accepted reading reads "${value}", not a German mass`)
        // Typed 20 % over its target, the first position leaves its tolerance.
        const target = Number(value.replace(',', '.'))
        await first.fill(String(Math.round(target * 1200) / 1000).replace('.', ','))
        const verdict = page.locator('[data-filling-verdict="deviating"]').first()
        await shown(verdict, 'the deviation verdict')
        if (!(await verdict.innerText()).includes('+')) throw new Error(`the verdict says "${await verdict.innerText()}", without its deviation`)
        // Every other position at its target: the bench confirms nothing
        // while a position has no weight.
        const measured = page.locator('[data-filling-measured]')
        for (let i = 1; i < (await measured.count()); i++) {
          if ((await measured.nth(i).inputValue()) !== '') continue
          const row = page.locator(`[data-filling-position="${i}"]`)
          await measured.nth(i).fill((await row.locator('td').nth(2).innerText()).trim())
        }
        const fields = page.locator('[data-filling-batch]')
        for (let i = 0; i < (await fields.count()); i++) {
          if ((await fields.nth(i).inputValue()) === '') await fields.nth(i).fill(`E2E-LOT-${i + 1}`)
        }
        await page.locator('[data-filling-finish]').click()
        await shown(page.locator('[data-filling-confirm-deviation]'), 'the deviation in the confirmation')
        if ((await page.locator('[data-status-choice]').inputValue()) !== '') throw new Error('a completion status is preselected for a deviating weighing')
        await shown(page.getByText(de('stations.filling.confirmRehearsal')), 'the test-mode confirmation')
        await page.locator('[data-status-yes]').click()
        const notice = page.locator('[data-filling-result]')
        await shown(notice, 'the filling result')
        if ((await page.locator('[data-filling-result="recorded"]').count()) > 0) throw new Error('a deviating weighing ended in the success dialog')
        await shown(notice.locator('[data-filling-result-deviation]'), 'the out-of-tolerance line')
        const red = await notice.evaluate((e) => e.className.includes('text-destructive'))
        if (!red) throw new Error('the result of a deviating weighing is not destructive')
        await screenshot('filling-deviation-de.png')
      },
    ],
    [
      'the shelf shows the shop’s stock and the Defektur store its dates',
      async () => {
        await open('/inventory?view=stock')
        const stock = page.locator('[data-product-stock]').first()
        await shown(stock, 'the stock of the first product')
        const text = (await stock.innerText()).trim()
        if (text === de('inventory.supplement.unknown')) throw new Error('the first product’s stock shows as unknown')
        await page.evaluate(() => document.querySelector('[data-product]')?.scrollIntoView({ block: 'center' }))
        await screenshot('inventory-stock-de.png')
        await open('/batch-production?view=stock')
        const row = page.locator('[data-batch-run]').first()
        await shown(row, 'a Defektur run')
        const dates = await row.locator('td').nth(5).innerText()
        if (!/\d{2}\.\d{2}\.\d{4}/.test(dates)) throw new Error(`the run's dates read "${dates.replace(/\s+/g, ' ')}"`)
        await screenshot('defektur-stock-de.png')
      },
    ],
    [
      'the balance settings agree with the bench, and the help page is in the user menu',
      async () => {
        await open('/settings?view=scale')
        await shown(main.getByText(de('settings.scaleSetupTitle')).first(), 'the balance settings')
        await page.waitForTimeout(1500)
        if ((await page.getByText(de('settings.scaleRestartNeeded')).count()) > 0) throw new Error('the settings say the running balance does not run')
        await page.locator('[data-user-menu]').click()
        await page.locator('[data-user-help]').click()
        await page.waitForURL((u) => u.pathname === '/help', { timeout: 10000 })
      },
    ],
    [
      'a toast stays with the page that raised it',
      async (expect) => {
        expect.toast(de('stations.filling.batchIsPzn'), 'the check scans the PZN into a batch field')
        expect.aborted(/^\/api\/v1\/scale(\/weight)?$/, "leaving the filling bench cancels the balance panel's pending reads")
        if (!bench.order) throw new Error('no order was weighed to scan a batch for')
        await open(`/stations?room=filling&order=${encodeURIComponent(bench.order)}`)
        // A PZN scanned into a batch field is refused with a toast.
        const field = page.locator('[data-filling-batch]').first()
        await shown(field, 'a batch field')
        const pzn = (await page.locator('[data-filling-position]').first().locator('[data-tone="outline"]').innerText()).trim()
        await field.fill(pzn)
        await field.press('Enter')
        const toast = page.locator('[data-sonner-toast]')
        await shown(toast, 'the refusal of the PZN')
        await page.getByRole('link', { name: de('nav.inventoryStock') }).first().click()
        await shown(main.locator('[data-page-title]'), 'the shelf')
        await toast.first().waitFor({ state: 'detached', timeout: 5000 }).catch(() => {
          throw new Error('the toast of the filling bench is still shown on the shelf')
        })
      },
    ],
    [
      'no answer of the day failed but what the browser’s position explains',
      async () => {
        const failed = answers.filter((a) => a.status >= 400 && !EXPECTED.some(([s, p]) => s === a.status && p === a.path))
        if (failed.length > 0) throw new Error(failed.map((a) => `${a.status} ${a.method} ${a.path}${a.query}`).join(', '))
      },
    ],
  ]
  return runCheckList(run, checks)
}
