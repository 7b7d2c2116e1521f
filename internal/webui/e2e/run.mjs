// The web application in a real browser against the real server over TLS:
// a database and server of this run alone, the demonstration set-up, the
// checks in headless Chromium, screenshots, and everything stopped and
// dropped at the end, also on failure, a signal or the time limit.
//
//   node run.mjs --server=BIN --prepare-database=BIN --psql=BIN --chromium=BIN
//                --app=DIR --screenshots=DIR [--checks=NAME] [--standin=BIN]
//                [--stand-ins=BIN] [--timeout=SECONDS]
//
// --stand-ins runs a pharmacy's own installation instead of the
// demonstration: the stand-ins of its outside services (the test-only
// program kalvento-stand-ins) start first, the server trusts them, and the
// set-up routes set it up against them; the checks sign in as the
// pharmacy's administrator.
// --checks names the module of checks beside this file (default "checks"):
// it exports runChecks and the SCREENSHOTS it takes, may export the
// WORKSTATIONS ({ id, label }) the stand-ins register as the pharmacy's
// paired workstations, and may export a MODE:
// "window" installs nothing beforehand but the server edition's own
// installation with its window served by the stand-in program
// (--standin=BIN), the checks install the server in the view and drive its
// console; "open-setup" starts the development server with its set-up left
// open; without a MODE the development server runs a demonstration.
// --app is the web application's build copy (its node_modules and the
// sources the bundle was built from). The cluster login comes from
// KALVENTO_TEST_SUPER_DATABASE_URL (scripts/test sets it); without it, or
// without the browser, the test is skipped with status 77.

import { mkdir, mkdtemp, rm } from 'node:fs/promises'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { launchBrowser, loadCatalogue } from './browser.mjs'
import { Run, parseOptions } from './harness.mjs'
import { axeSource } from './axe.mjs'
import { watchPages } from './watch.mjs'
import {
  completeDemonstration,
  completePharmacy,
  createDatabase,
  createRecoveryDatabase,
  dropDatabase,
  dropRecoveryDatabase,
  freePort,
  planDatabase,
  serverLog,
  startStandIns,
  startWindowStandin,
  stopServer,
  stopStandIns,
} from './installation.mjs'

const opts = parseOptions(process.argv.slice(2), [
  'server',
  'prepare-database',
  'psql',
  'chromium',
  'app',
  'screenshots',
])
const run = new Run(opts, 300)
const checksName = opts.checks ?? 'checks'
if (!/^[a-z][a-zA-Z0-9-]*$/.test(checksName)) throw new Error(`--checks=${checksName} is not a module name`)
const { runChecks, SCREENSHOTS, MODE, WORKSTATIONS } = await import(`./${checksName}.mjs`)
if (MODE === 'window' && !opts.standin) throw new Error(`--checks=${checksName} needs --standin`)

async function main() {
  const dir = await mkdtemp(join(tmpdir(), 'kalvento-e2e-'))
  run.onCleanUp('remove the run folder', () => rm(dir, { recursive: true, force: true }))
  await mkdir(opts.screenshots, { recursive: true })
  await Promise.all(SCREENSHOTS.map((name) => rm(join(opts.screenshots, name), { force: true })))
  await rm(join(opts.screenshots, 'failed', checksName), { recursive: true, force: true })

  const plan = planDatabase(run.superUrl, `kalvento_e2e_${process.pid}`)
  // Registered first, so a half-made database goes too.
  run.onCleanUp('drop the database', () => dropDatabase(run.tools, plan))
  await createDatabase(run.tools, plan)

  let server
  let demoEmail
  let recovery
  let standIns
  if (MODE === 'window') {
    const names = { name: `${plan.name}_recovery`, role: `${plan.name}_recovery`, superUrl: plan.superUrl }
    run.onCleanUp('drop the recovery database', () => dropRecoveryDatabase(run.tools, names))
    recovery = await createRecoveryDatabase(run.tools, plan)
    server = await startWindowStandin({ ...run.tools, standin: opts.standin }, dir)
    run.onCleanUp('stop the window stand-in', () => stopServer(server))
    console.log(`window: ${server.origin} (database ${plan.name})`)
  } else {
    if (opts['stand-ins']) {
      standIns = await startStandIns(opts['stand-ins'], dir, plan.runtime.url, WORKSTATIONS ?? [])
      run.onCleanUp('stop the stand-ins', () => stopStandIns(standIns))
    }
    server = await run.serve(plan, dir, standIns)
    if (standIns) {
      await completePharmacy(server, standIns)
      console.log(`server: ${server.origin} (database ${plan.name}), a pharmacy's own installation`)
    } else if (MODE !== 'open-setup') {
      const state = await completeDemonstration(server)
      demoEmail = state?.demo?.email
      if (typeof demoEmail !== 'string' || demoEmail === '') {
        throw new Error(`the set-up state names no demonstration account: ${JSON.stringify(state)}`)
      }
    }
    if (!standIns) console.log(`server: ${server.origin} (database ${plan.name})`)
  }

  const t = await loadCatalogue(opts.app)
  // The profile lives in the run folder and goes with it.
  const context = await launchBrowser(opts.app, opts.chromium, join(dir, 'profile'))
  run.onCleanUp('close the browser', () => context.close())
  const watch = await watchPages(context, { axe: await axeSource(opts.app) })
  const page = context.pages()[0] ?? (await context.newPage())
  page.setDefaultTimeout(10000)

  const results = await runChecks({
    context,
    page,
    origin: server.origin,
    t,
    demoEmail,
    // The database the window's installation is given: the prepared runtime
    // login, the cluster's address, and a free port for the workstation
    // listener.
    database: {
      host: new URL(run.superUrl).host,
      user: plan.runtime.role,
      password: plan.runtime.password,
      name: plan.name,
      recoveryUser: recovery?.role,
      recoveryPassword: recovery?.password,
      recoveryName: recovery?.name,
    },
    workstationPort: MODE === 'window' ? await freePort() : undefined,
    // A pharmacy's own installation: its administrator's sign-in and the
    // stand-ins' control port.
    account: standIns?.account,
    standIns,
    screenshots: opts.screenshots,
    watch,
    checks: checksName,
    app: opts.app,
    signal: run.stopping.signal,
    // The server's last log lines, for a check that fails on its answer.
    serverLog: () => serverLog(server),
  })
  if (run.stopping.signal.aborted) return 1
  if (server.exited) {
    throw new Error(`the server ended during the checks (${server.exited}):\n${await serverLog(server)}`)
  }
  const failed = results.filter((r) => !r.ok).length
  if (failed > 0) {
    // What the server refused or failed at, to tell a fault of the page
    // from one of the server.
    console.log(`server log, refusals and faults:\n${await serverLog(server, (line) => / status=(4|5)\d\d |level=ERROR/.test(line))}`)
  }
  console.log(failed === 0 ? 'all checks passed' : `${failed} of ${results.length} checks failed`)
  return failed === 0 ? 0 : 1
}

run.main(main)
