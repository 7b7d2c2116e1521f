// The first-run set-up wizard at /setup on the development server with its
// set-up left open: the wizard's first step, and its demonstration dialog
// with the one-way warning.
// Run by run.mjs with --checks=setupWizard (MODE "open-setup").

import { Skipped, runCheckList, stepsOf, visible, waitForAddress } from './steps.mjs'

export const MODE = 'open-setup'
export const SCREENSHOTS = ['setup-wizard-de.png']

export async function runChecks(run) {
  const { page, origin } = run
  const { de, screenshot } = stepsOf(run)
  const checks = [
    [
      '"/" leads to the wizard at /setup, which shows its first step in German',
      async () => {
        await page.goto(`${origin}/`)
        await waitForAddress(page, (u) => u.pathname === '/setup', 'the set-up wizard at /setup')
        const title = de('setup.title')
        await visible(page.locator('[data-page-title]').filter({ hasText: title }), `the heading "${title}"`, 15000)
        await visible(page.locator('[data-setup-step]'), 'the first step')
        await screenshot('setup-wizard-de.png')
      },
    ],
    [
      'the demonstration dialog explains the one-way switch and marks the wizard as a demonstration',
      async () => {
        // The wizard runs only where the installation manages its database
        // on a server-role installation; a state without both is refused.
        const refused = page.getByRole('alert').filter({ hasText: de('setup.stateUnavailable') })
        await visible(page.locator('[data-demo-open]').or(refused), 'the demonstration button or the refused state')
        if (await refused.count()) {
          const state = await (await page.request.get(`${origin}/api/v1/setup/state`)).json()
          throw new Skipped(
            `the development server's set-up state has storageManaged ${state.storageManaged} and installationRole ${state.installationRole}, so the wizard refuses it (internal.error) and offers no demonstration`,
          )
        }
        await page.locator('[data-demo-open]').click()
        const dialog = page.locator('[data-demo-dialog]')
        await visible(dialog, 'the demonstration dialog')
        await visible(dialog.getByText(de('setup.demo.oneWayTitle')), 'the one-way warning')
        await dialog.locator('[data-demo-switch]').check()
        await visible(page.locator('[data-demo-badge]'), 'the demonstration badge')
        await visible(page.locator('[data-demo-notice]'), 'the demonstration notice')
      },
    ],
  ]
  return runCheckList(run, checks)
}
