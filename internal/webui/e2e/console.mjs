// The server edition's window in the browser, through the window stand-in:
// the installation view prepares the server on a database of the run's own
// and activates it in place, the console's first set-up as a permanent
// demonstration, the sign-in, every section of the shell, a documents
// setting and a room card saved, the operating sections, and the password
// change that ends the session.
// Run by run.mjs with --checks=console (MODE "window").

import { assertWithinViewport, compareWith, editEvery } from './formWalk.mjs'
import { runCheckList, stepsOf, visible, waitForAddress } from './steps.mjs'

export const MODE = 'window'

export const SCREENSHOTS = [
  'installation-database-de.png',
  'installation-network-de.png',
  'console-setup-de.png',
  'console-sign-in-de.png',
  'console-settings-de.png',
  'console-workflows-de.png',
  'console-security-de.png',
  'console-pharmacy-de.png',
  'console-pairing-de.png',
  'console-clients-de.png',
  'console-locks-de.png',
  'console-backups-de.png',
  'console-statistics-de.png',
  'console-purchasing-de.png',
  'console-sync-de.png',
]

const FIRST_PASSWORD = 'Erstes-Passwort-2026'
const SECOND_PASSWORD = 'Zweites-Passwort-2026'

export async function runChecks(run) {
  const { page, origin, database, workstationPort } = run
  const steps = stepsOf(run)
  const { de } = steps
  // Screenshots without the toasts of earlier steps over the page.
  async function screenshot(name) {
    await page.evaluate(() => document.querySelectorAll('[data-sonner-toast] [data-close-button]').forEach((b) => b.click()))
    await page
      .waitForFunction(() => document.querySelectorAll('[data-sonner-toast]').length === 0, undefined, { timeout: 5000 })
      .catch(() => {})
    await steps.screenshot(name)
  }
  const shown = (locator, what, timeout = 15000) => visible(locator, what, timeout)
  let password = FIRST_PASSWORD
  // The console's state reads over the whole run: a feed or reload loop
  // shows as hundreds of them.
  let stateReads = 0
  page.on('request', (r) => {
    if (new URL(r.url()).pathname === '/api/v1/server-management/state') stateReads++
  })

  // The section's button in the console's navigation, and its panel shown.
  async function openSection(key, labelKey) {
    const button = page.locator(`[data-console-nav] [data-section="${key}"]`)
    await shown(button, `the section "${key}" in the navigation`)
    await button.click()
    const label = de(labelKey)
    await shown(page.locator('[data-breadcrumb]').filter({ hasText: label }), `the breadcrumb "${label}"`)
  }

  // Waits for the save's answer; it must succeed and raise no error notice.
  async function saved(click, path, method, what) {
    const [answer] = await Promise.all([
      page.waitForResponse((r) => new URL(r.url()).pathname.startsWith(path) && r.request().method() === method),
      click(),
    ])
    const status = answer.status()
    if (status < 200 || status >= 300) throw new Error(`${what} answered ${status}`)
    // Two frames after the answer the page has rendered what it made of it,
    // a notice included.
    await page.evaluate(() => new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done))))
    const errors = await page.locator('[data-sonner-toast][data-type="error"]').allInnerTexts()
    if (errors.length) throw new Error(`${what} showed an error notice: ${errors.join(' | ')}`)
  }

  // The console loaded afresh, signed in, at a section.
  async function reloadAt(key, labelKey) {
    await page.reload()
    await openSection(key, labelKey)
  }

  async function signIn(withPassword) {
    const form = page.locator('[data-console-sign-in]')
    await shown(form, 'the console sign-in')
    await page.locator('#server-sign-in-password').fill(withPassword)
    const answer = page.waitForResponse((r) => new URL(r.url()).pathname === '/api/v1/server-management/login')
    await form.locator('button[type="submit"]').click()
    return (await answer).status()
  }

  // The pharmacy set up here has no logo yet; the console asks for it and
  // is answered 404, then shows none.
  const noLogoYet = (expect) =>
    expect.answer(404, '/api/v1/server-management/pharmacy/logo', 'a pharmacy without a logo yet')

  const checks = [
    [
      'the installation view checks the database, takes the network address and activates the server in place',
      async () => {
        await page.goto(`${origin}/`)
        const card = page.locator('[data-card="server-installation"]')
        await shown(card, 'the server installation card', 20000)
        await page.locator('#installation-database-host').fill(database.host)
        await page.locator('#installation-database-user').fill(database.user)
        await page.locator('#installation-database-password').fill(database.password)
        await page.locator('[data-database-discover]').click()
        const select = page.locator('[data-database-name]')
        await page.waitForFunction(
          (name) => [...document.querySelectorAll('[data-database-name] option')].some((o) => o.value === name),
          database.name,
          { timeout: 15000 },
        )
        await select.selectOption(database.name)
        await screenshot('installation-database-de.png')
        await page.locator('[data-database-next]').click()
        const verified = de('installation.databaseVerified', { name: database.name })
        await shown(page.getByText(verified), `"${verified}"`)
        // A port out of range says so at the field and holds the step.
        await page.locator('#installation-listen').fill('127.0.0.1:99999')
        const portFault = de('errors.setup.port_out_of_range', { field: de('fields.listenAddr'), min: 1, max: 65535 })
        await shown(page.locator('#field-fault-listenAddr').filter({ hasText: portFault }), `"${portFault}"`)
        if (await page.locator('[data-installation-prepare]').isEnabled()) throw new Error('the network step goes on with port 99999')
        await page.locator('#installation-listen').fill(`127.0.0.1:${workstationPort}`)
        await page.locator('#installation-origin').fill(`https://127.0.0.1:${workstationPort}`)
        await screenshot('installation-network-de.png')
        await page.locator('[data-installation-prepare]').click()
        await waitForAddress(page, (u) => u.pathname === '/server', 'the console at /server after the activation')
      },
    ],
    [
      'the first set-up as a permanent demonstration with the preset "shipping" and a new password',
      async () => {
        await shown(page.locator('[data-server-setup]'), 'the console set-up', 30000)
        await page.locator('[data-preset="shipping"]').click()
        await page.locator('[data-demo-switch]').check()
        await screenshot('console-setup-de.png')
        await page.locator('[data-setup-next]').click()
        await shown(page.getByText(de('serverManagement.adminTitle')), 'the administrator step')
        // The open password step is not done yet.
        const progress = await page.locator('[data-server-setup] [role="progressbar"]').getAttribute('aria-valuenow')
        if (progress === '100') throw new Error('the set-up stands at 100 % while its password step is open')
        await page.locator('#server-password').fill(password)
        await page.locator('#server-confirmation').fill(password)
        const done = page.waitForResponse((r) => new URL(r.url()).pathname === '/api/v1/server-management/setup')
        await page.locator('[data-setup-complete]').click()
        const status = (await done).status()
        if (status >= 300) throw new Error(`the set-up answered ${status}`)
      },
    ],
    [
      'the sign-in refuses a wrong password and takes the right one',
      async (expect) => {
        expect.answer(401, '/api/v1/server-management/login', 'the check signs in with a wrong password')
        expect.toast(de('errors.auth.wrong_password'), 'the check signs in with a wrong password')
        // The set-up signs the administrator in; signing out shows the form.
        await page.goto(`${origin}/server`)
        const form = page.locator('[data-console-sign-in]')
        const nav = page.locator('[data-console-nav]')
        await shown(form.or(nav), 'the console or its sign-in after the set-up')
        if (!(await form.count())) {
          await page.locator('[data-user-menu]').click()
          await page.locator('[data-sign-out]').click()
        }
        await screenshot('console-sign-in-de.png')
        const wrong = await signIn('Falsches-Passwort-1')
        if (wrong !== 401) throw new Error(`a wrong password answered ${wrong}, not 401`)
        await shown(page.getByRole('alert'), 'the refusal of a wrong password')
        // The form asked for the password alone, and the refusal says so.
        const said = (await page.locator('[data-fault-alert]').first().innerText()).trim()
        if (said !== de('errors.auth.wrong_password')) throw new Error(`a wrong password is refused with "${said}"`)
        const right = await signIn(password)
        if (right < 200 || right >= 300) throw new Error(`the right password answered ${right}`)
        await shown(page.locator('[data-console-nav]'), 'the console after signing in')
      },
    ],
    [
      'every section of the shell opens with its heading',
      async (expect) => {
        noLogoYet(expect)
        const sections = await page.locator('[data-console-nav] [data-section]').evaluateAll((buttons) =>
          buttons.filter((b) => !b.disabled).map((b) => b.getAttribute('data-section')),
        )
        if (sections.length < 14) throw new Error(`the navigation offers ${sections.length} sections: ${sections.join(', ')}`)
        for (const key of sections) {
          await page.locator(`[data-console-nav] [data-section="${key}"]`).click()
          await shown(page.locator(`[data-console-nav] [data-section="${key}"][aria-current="page"]`), `the section "${key}" as current`)
          await shown(page.locator('main [data-page-title]'), `the heading of "${key}"`)
        }
      },
    ],
    [
      'a documents setting saves and survives a reload',
      async (expect) => {
        // Its reload reads the pharmacy's logo again, which it has none of.
        noLogoYet(expect)
        await openSection('documents', 'serverNavigation.documents')
        const field = page.locator('#settings-haNumber')
        await shown(field, 'the HA number field')
        const value = `HA-${Date.now() % 100000}`
        await field.fill(value)
        await screenshot('console-settings-de.png')
        const saved = page.waitForResponse(
          (r) => new URL(r.url()).pathname === '/api/v1/server-management/settings' && r.request().method() === 'PUT',
        )
        await page.locator('[data-settings-save]').click()
        const status = (await saved).status()
        if (status !== 200) throw new Error(`the settings save answered ${status}`)
        await page.reload()
        await openSection('documents', 'serverNavigation.documents')
        await shown(page.locator('#settings-haNumber'), 'the HA number field after the reload')
        await page.waitForFunction((v) => document.querySelector('#settings-haNumber')?.value === v, value, { timeout: 10000 })
      },
    ],
    [
      'every control of the settings sections is edited, saved and shown again from the stored document',
      async (expect) => {
        // Its reload reads the pharmacy's logo again, which it has none of.
        noLogoYet(expect)
        const form = page.locator('[data-settings-form]')
        const tabs = form.locator('[data-card="templates"] [role="tab"]')
        const done = new Set()
        const views = []
        const walk = async (key, labelKey, tab) => {
          if (tab === undefined) await openSection(key, labelKey)
          else await tabs.nth(tab).click()
          const where = `the section "${key}"${tab === undefined ? '' : `, template tab ${tab + 1}`}`
          views.push({ key, labelKey, tab, where, values: await editEvery(page, form, { done, where }) })
        }
        await walk('documents', 'serverNavigation.documents')
        await shown(tabs.first(), 'the template tabs')
        for (let tab = 1; tab < (await tabs.count()); tab++) await walk('documents', 'serverNavigation.documents', tab)
        await walk('operations', 'serverNavigation.operations')
        await walk('privacy', 'serverNavigation.privacy')
        await saved(() => page.locator('[data-settings-save]').click(), '/api/v1/server-management/settings', 'PUT', 'the settings save')
        await reloadAt('documents', 'serverNavigation.documents')
        for (const view of views) {
          if (view.tab === undefined) await openSection(view.key, view.labelKey)
          else await tabs.nth(view.tab).click()
          await shown(form, `the settings form of ${view.where}`)
          await compareWith(form, view.values, view.where)
        }
      },
    ],
    [
      'every rule and room of the workflows is edited, saved and shown again from the stored records',
      async () => {
        await openSection('workflows', 'serverNavigation.workflows')
        // The preset first: it sets every rule and room at once.
        const preset = page.locator('#workflow-preset')
        await shown(preset, 'the workflow preset')
        await page.waitForFunction(() => !document.querySelector('#workflow-preset')?.disabled, undefined, { timeout: 15000 })
        const chosen = await preset.evaluate((e) => [...e.options].find((o) => !o.disabled && o.value !== e.value)?.value)
        if (!chosen) throw new Error('the preset offers no other choice')
        await preset.selectOption(chosen)
        const dialog = page.getByRole('alertdialog')
        await shown(dialog, 'the preset confirmation')
        await saved(
          () => dialog.getByRole('button', { name: de('workflow.preset.apply') }).click(),
          '/api/v1/server-management/workflow-presets/apply',
          'POST',
          'the preset',
        )
        await page.waitForFunction((v) => document.querySelector('#workflow-preset')?.value === v, chosen, { timeout: 10000 })
        const tabs = page.locator('[data-workflow-tab]')
        await shown(tabs.first(), 'the workflow tabs')
        const keys = await tabs.evaluateAll((all) => all.map((t) => t.getAttribute('data-workflow-tab')))
        const views = []
        for (const key of keys) {
          await page.locator(`[data-workflow-tab="${key}"]`).click()
          const rules = page.locator('[data-card="workflow-rules"]')
          const room = page.locator('[data-card^="room-"]').filter({ visible: true })
          await shown(rules.or(room), `the workflow tab "${key}"`)
          await page.waitForFunction(() => !document.querySelector('main [aria-busy="true"]'), undefined, { timeout: 15000 })
          const card = (await room.count()) ? room.first() : null
          const roomKey = card ? (await card.getAttribute('data-card')).slice('room-'.length) : ''
          if (await rules.isVisible()) {
            const where = `the rules of "${key}"`
            views.push({ key, scope: rules, where, values: await editEvery(page, rules, { where }) })
            // The rules' save changes the room's revision too: its card
            // reloads on the settings' change before a person gets to it.
            const reloaded = card
              ? page.waitForResponse(
                  (r) =>
                    new URL(r.url()).pathname === `/api/v1/server-management/rooms/${encodeURIComponent(roomKey)}/config` &&
                    r.request().method() === 'GET',
                  { timeout: 15000 },
                )
              : null
            await saved(() => rules.locator('[data-rules-save]').click(), '/api/v1/server-management/settings', 'PUT', where)
            await reloaded
          }
          if (card) {
            const where = `the room of "${key}"`
            views.push({ key, scope: card, where, values: await editEvery(page, card, { where }) })
            await saved(() => card.locator('[data-room-save]').click(), '/api/v1/server-management/rooms/', 'PUT', where)
          }
        }
        await reloadAt('workflows', 'serverNavigation.workflows')
        for (const view of views) {
          await page.locator(`[data-workflow-tab="${view.key}"]`).click()
          await shown(view.scope, view.where)
          await compareWith(view.scope, view.values, view.where)
        }
      },
    ],
    [
      'every field of the pharmacy record and the session policy is edited, saved and shown again',
      async (expect) => {
        noLogoYet(expect)
        const records = [
          ['pharmacy', 'serverNavigation.pharmacy', '[data-pharmacy-form]', '[data-pharmacy-save]', '/api/v1/server-management/pharmacy'],
          ['security', 'serverNavigation.security', '[data-card="session-policy"]', '[data-policy-save]', '/api/v1/server-management/session-policy'],
        ]
        const views = []
        for (const [key, labelKey, selector, save, path] of records) {
          await openSection(key, labelKey)
          const scope = page.locator(selector)
          await shown(scope, `the form of "${key}"`)
          const where = `the section "${key}"`
          views.push({ key, labelKey, scope, where, values: await editEvery(page, scope, { where }) })
          await saved(() => scope.locator(save).click(), path, 'PUT', where)
        }
        for (const view of views) {
          await reloadAt(view.key, view.labelKey)
          await shown(view.scope, view.where)
          await compareWith(view.scope, view.values, view.where)
        }
      },
    ],
    [
      'a refused idle sign-out limit says why at its field',
      async (expect) => {
        noLogoYet(expect)
        await openSection('security', 'serverNavigation.security')
        const minutes = page.locator('#session-policy-minutes')
        await shown(minutes, 'the idle sign-out limit')
        const stored = await minutes.inputValue()
        const said = de('errors.validation.whole_number_range', { field: de('sessionPolicy.label'), min: 1, max: 120 })
        for (const typed of ['0', '999', '5.5']) {
          await minutes.fill(typed)
          await shown(page.locator('#field-fault-idleTimeoutMinutes').filter({ hasText: said }), `"${said}" for ${typed}`)
        }
        await minutes.fill(stored)
        await page.locator('#field-fault-idleTimeoutMinutes').waitFor({ state: 'detached', timeout: 5000 })
      },
    ],
    [
      'every section fits the window at 1280×800',
      async (expect) => {
        noLogoYet(expect)
        const sections = await page.locator('[data-console-nav] [data-section]').evaluateAll((all) => all.map((b) => b.getAttribute('data-section')))
        for (const key of sections) {
          await page.locator(`[data-console-nav] [data-section="${key}"]`).click()
          await shown(page.locator(`[data-console-nav] [data-section="${key}"][aria-current="page"]`), `the section "${key}" as current`)
          await page.waitForFunction(() => !document.querySelector('main [aria-busy="true"]'), undefined, { timeout: 15000 })
          await assertWithinViewport(page, `the section "${key}"`)
        }
      },
    ],
    [
      'a failure report of the page reaches the program',
      async () => {
        const status = await page.evaluate(async () => {
          const r = await fetch('/api/v1/diagnostics/frontend', {
            method: 'POST',
            credentials: 'omit',
            headers: { 'Content-Type': 'application/json', 'X-Kalvento-Diagnostic': '1' },
            body: JSON.stringify({ source: 'error', category: 'Unknown' }),
          })
          return r.status
        })
        if (status !== 204) throw new Error(`the report answered ${status}, not 204`)
      },
    ],
    [
      'a room card saves',
      async () => {
        await openSection('workflows', 'serverNavigation.workflows')
        await shown(page.locator('[data-workflow-tab="shipping"]'), 'the shipping tab')
        await page.locator('[data-workflow-tab="shipping"]').click()
        // The shipping room's own card: the cards of rooms opened before
        // stay in the page, hidden.
        const card = page.locator('[data-card="room-shipping"]')
        const save = card.locator('[data-room-save]')
        await shown(save, 'a room card')
        const box = card.locator('input[type="checkbox"]:not([disabled])').first()
        await box.click()
        await screenshot('console-workflows-de.png')
        const saved = page.waitForResponse(
          (r) => /\/api\/v1\/server-management\/rooms\//.test(new URL(r.url()).pathname) && r.request().method() === 'PUT',
        )
        await save.click()
        const status = (await saved).status()
        if (status !== 200) throw new Error(`the room save answered ${status}`)
      },
    ],
    [
      'the pharmacy record shows its form and logo',
      async (expect) => {
        noLogoYet(expect)
        await openSection('pharmacy', 'serverNavigation.pharmacy')
        await shown(page.locator('[data-pharmacy-form]'), 'the pharmacy form')
        await screenshot('console-pharmacy-de.png')
      },
    ],
    [
      'the workstations and the order locks show their empty states',
      async () => {
        await openSection('clients', 'serverNavigation.clients')
        await shown(page.getByText(de('serverAdmin.noClients')), 'the empty workstation list')
        await screenshot('console-clients-de.png')
        await openSection('locks', 'serverNavigation.orderLocks')
        await shown(page.getByText(de('serverAdmin.orderLocks.empty')), 'the empty lock list')
        await screenshot('console-locks-de.png')
      },
    ],
    [
      'a manual backup is created and listed; the restore shows its fallback without the binding',
      async () => {
        await openSection('backups', 'serverNavigation.backups')
        await shown(page.locator('[data-backup-unavailable]'), 'the restore fallback without the binding')
        const create = page.locator('[data-backup-create]')
        await shown(create, 'the create button')
        const made = page.waitForResponse(
          (r) => new URL(r.url()).pathname === '/api/v1/server-management/backups' && r.request().method() === 'POST',
          { timeout: 60000 },
        )
        await create.click()
        const status = (await made).status()
        if (status >= 300) throw new Error(`the backup answered ${status}`)
        await shown(page.locator('[data-backups] [data-backup]'), 'the new backup in the list', 30000)
      },
    ],
    [
      'the recovery target discovers the test databases and saves a dedicated empty one',
      async () => {
        const card = page.locator('[data-card="recovery-target"]')
        await shown(card, 'the recovery target card')
        await page.locator('#recovery-host').fill(database.host)
        await page.locator('#recovery-user').fill(database.recoveryUser)
        await page.locator('#recovery-password').fill(database.recoveryPassword)
        await card.locator('[data-database-discover]').click()
        await page.waitForFunction(
          (name) => [...document.querySelectorAll('[data-card="recovery-target"] [data-database-name] option')].some((o) => o.value === name),
          database.recoveryName,
          { timeout: 15000 },
        )
        await card.locator('[data-database-name]').selectOption(database.recoveryName)
        await card.locator('[data-recovery-acknowledge]').check()
        await card.locator('[data-recovery-probe]').click()
        await shown(card.getByText(de('serverRecoveryTarget.verified')), 'the verified target')
        const saved = page.waitForResponse(
          (r) => new URL(r.url()).pathname === '/api/v1/server-management/recovery-target' && r.request().method() === 'PUT',
        )
        await card.locator('[data-recovery-save]').click()
        const status = (await saved).status()
        if (status >= 300) throw new Error(`the recovery target save answered ${status}`)
        await shown(card.locator('[data-recovery-configured]'), 'the configured target')
        await screenshot('console-backups-de.png')
      },
    ],
    [
      'the statistics tabs and the purchasing render',
      async () => {
        await openSection('statistics', 'serverNavigation.statistics')
        await shown(page.locator('[data-analytics]'), 'the statistics')
        for (const key of ['stations', 'operations', 'daily', 'channels', 'top-products', 'staff']) {
          await page.locator(`[data-analytics-tab="${key}"]`).click()
          await page.waitForTimeout(200)
        }
        await page.locator('[data-analytics-tab="stations"]').click()
        await screenshot('console-statistics-de.png')
        await openSection('purchasing', 'nav.inventoryPurchasing')
        await shown(page.locator('[data-purchasing]'), 'the purchasing')
        await screenshot('console-purchasing-de.png')
      },
    ],
    [
      'the refresh control runs once and the sync status lists the sources',
      async (expect) => {
        noLogoYet(expect)
        await openSection('sync', 'serverNavigation.sync')
        await shown(page.locator('[data-sync-status]'), 'the sync status')
        const refresh = page.locator('[data-freshness-refresh]')
        await shown(refresh, 'the refresh control')
        let posts = 0
        const count = (r) => {
          if (new URL(r.url()).pathname === '/api/v1/server-management/data-freshness/refresh' && r.method() === 'POST') posts++
        }
        page.on('request', count)
        await refresh.click()
        await page.waitForTimeout(1500)
        page.off('request', count)
        if (posts !== 1) throw new Error(`the refresh posted ${posts} times`)
        await shown(page.locator('[data-source]'), 'a source of the sync status', 20000)
        await screenshot('console-sync-de.png')
      },
    ],
    [
      'the pairing section downloads nothing without the window binding and shows the fault',
      async (expect) => {
        expect.toast(de('errors.internal.unavailable'), 'the check asks for a file without the window binding')
        await openSection('pairing', 'serverNavigation.pairing')
        await shown(page.locator('[data-pairing-candidates]'), 'the pairing requests')
        let downloaded = false
        const onDownload = () => (downloaded = true)
        page.on('download', onDownload)
        await page.locator('[data-connection-download]').click()
        await shown(page.getByText(de('errors.internal.unavailable')), 'the fault of the missing binding')
        page.off('download', onDownload)
        if (downloaded) throw new Error('a file was downloaded without the binding')
        await screenshot('console-pairing-de.png')
      },
    ],
    [
      'the password change ends the session and shows the sign-in',
      async (expect) => {
        // The change ends the session: the console's reads under way are
        // cancelled or refused until it signs in again.
        expect.aborted(/^\/api\/v1\/server-management\//, 'the password change ends the session')
        expect.answer(401, /^\/api\/v1\/server-management\//, 'the password change ends the session')
        await openSection('security', 'serverNavigation.security')
        await shown(page.locator('[data-password-form]'), 'the password form')
        await screenshot('console-security-de.png')
        await page.locator('#password-current').fill(password)
        await page.locator('#password-new').fill(SECOND_PASSWORD)
        await page.locator('#password-confirmation').fill(SECOND_PASSWORD)
        const changed = page.waitForResponse((r) => new URL(r.url()).pathname === '/api/v1/server-management/password')
        await page.locator('[data-password-change]').click()
        const status = (await changed).status()
        if (status >= 300) throw new Error(`the password change answered ${status}`)
        password = SECOND_PASSWORD
        await shown(page.locator('[data-console-sign-in]'), 'the sign-in after the password change')
        const right = await signIn(password)
        if (right < 200 || right >= 300) throw new Error(`the new password answered ${right}`)
      },
    ],
    [
      'the console read its state a few times, not in a loop',
      async () => {
        if (stateReads > 60) throw new Error(`the console read its state ${stateReads} times`)
      },
    ],
  ]
  return runCheckList(run, checks)
}
