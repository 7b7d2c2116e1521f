// The web application in a real browser against the real server over TLS:
// a database and server of this run alone, the demonstration set-up, the
// checks in headless Chromium, screenshots, and everything stopped and
// dropped at the end, also on failure, a signal or the time limit.
//
//   node run.mjs --server=BIN --prepare-database=BIN --psql=BIN --chromium=BIN
//                --app=DIR --screenshots=DIR [--timeout=SECONDS]
//
// --app is the web application's build copy (its node_modules and the
// sources the bundle was built from). The cluster login comes from
// KALVENTO_TEST_SUPER_DATABASE_URL (scripts/test sets it); without it, or
// without the browser, the test is skipped with status 77.

import { existsSync } from 'node:fs'
import { mkdir, mkdtemp, rm } from 'node:fs/promises'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { launchBrowser, loadCatalogue, watchPages } from './browser.mjs'
import { runChecks } from './checks.mjs'
import {
  completeDemonstration,
  createDatabase,
  dropDatabase,
  freePort,
  planDatabase,
  serverLog,
  startServer,
  stopServer,
  waitUntilServing,
} from './installation.mjs'

const SKIPPED = 77
const SCREENSHOTS = [
  'sign-in-de.png',
  'sign-in-en.png',
  'sign-in-error.png',
  'signed-in-start.png',
  'sidebar.png',
  'not-found.png',
]

function options(argv) {
  const out = {}
  for (const arg of argv) {
    const m = /^--([a-z-]+)=(.*)$/s.exec(arg)
    if (!m) throw new Error(`unknown argument ${arg}`)
    out[m[1]] = m[2]
  }
  for (const name of ['server', 'prepare-database', 'psql', 'chromium', 'app', 'screenshots']) {
    if (!out[name]) throw new Error(`--${name} is required`)
  }
  return out
}

const opts = options(process.argv.slice(2))
const superUrl = process.env.KALVENTO_TEST_SUPER_DATABASE_URL
if (!superUrl) {
  console.log('KALVENTO_TEST_SUPER_DATABASE_URL is not set (scripts/test sets it): skipped')
  process.exit(SKIPPED)
}
if (!existsSync(opts.chromium)) {
  console.log(`no browser at ${opts.chromium} (scripts/setup installs chromium): skipped`)
  process.exit(SKIPPED)
}
const tools = { server: opts.server, prepareDatabase: opts['prepare-database'], psql: opts.psql }
const timeoutMs = Number(opts.timeout ?? 300) * 1000

// Clean-up steps, run last first, each bounded in time.
const cleanups = []
let cleaning
function cleanUp() {
  cleaning ??= (async () => {
    while (cleanups.length > 0) {
      const [what, step] = cleanups.pop()
      let timer
      const limit = new Promise((_, fail) => {
        timer = setTimeout(() => fail(new Error('took longer than 30 s')), 30000)
      })
      try {
        await Promise.race([step(), limit])
      } catch (err) {
        console.error(`clean-up: ${what}: ${err.message}`)
      } finally {
        clearTimeout(timer)
      }
    }
  })()
  return cleaning
}

// Ends the run once: the checks stop at the next step and everything is
// cleaned up.
const stopping = new AbortController()
function finish(code) {
  if (stopping.signal.aborted) return
  stopping.abort()
  cleanUp().then(() => process.exit(code))
}
process.on('SIGINT', () => finish(130))
process.on('SIGTERM', () => finish(143))
setTimeout(() => {
  console.error(`FAIL: the test did not finish within ${timeoutMs / 1000} s`)
  finish(1)
}, timeoutMs).unref()

// Starts the server on a free port. Another process may take the port before
// the server binds it; then another port is tried.
async function serve(plan, dir) {
  for (let attempt = 1; ; attempt++) {
    const server = await startServer(tools, plan, dir, await freePort())
    const stop = ['stop the server', () => stopServer(server)]
    cleanups.push(stop)
    try {
      await waitUntilServing(server, join(dir, 'data'), 60000)
      return server
    } catch (err) {
      if (attempt === 3 || !server.exited || !/address already in use/.test(err.message)) throw err
      cleanups.splice(cleanups.indexOf(stop), 1)
    }
  }
}

async function main() {
  const dir = await mkdtemp(join(tmpdir(), 'kalvento-e2e-'))
  cleanups.push(['remove the run folder', () => rm(dir, { recursive: true, force: true })])
  await mkdir(opts.screenshots, { recursive: true })
  await Promise.all(SCREENSHOTS.map((name) => rm(join(opts.screenshots, name), { force: true })))
  await rm(join(opts.screenshots, 'failed'), { recursive: true, force: true })

  const plan = planDatabase(superUrl, `kalvento_e2e_${process.pid}`)
  // Registered first, so a half-made database goes too.
  cleanups.push(['drop the database', () => dropDatabase(tools, plan)])
  await createDatabase(tools, plan)

  const server = await serve(plan, dir)
  const state = await completeDemonstration(server)
  const demoEmail = state?.demo?.email
  if (typeof demoEmail !== 'string' || demoEmail === '') {
    throw new Error(`the set-up state names no demonstration account: ${JSON.stringify(state)}`)
  }
  console.log(`server: ${server.origin} (database ${plan.name})`)

  const t = await loadCatalogue(opts.app)
  // The profile lives in the run folder and goes with it.
  const context = await launchBrowser(opts.app, opts.chromium, join(dir, 'profile'))
  cleanups.push(['close the browser', () => context.close()])
  const watch = await watchPages(context)
  const page = context.pages()[0] ?? (await context.newPage())
  page.setDefaultTimeout(10000)

  const results = await runChecks({
    context,
    page,
    origin: server.origin,
    t,
    demoEmail,
    screenshots: opts.screenshots,
    watch,
    signal: stopping.signal,
  })
  if (stopping.signal.aborted) return 1
  if (server.exited) {
    throw new Error(`the server ended during the checks (${server.exited}):\n${await serverLog(server)}`)
  }
  const failed = results.filter((r) => !r.ok).length
  console.log(failed === 0 ? 'all checks passed' : `${failed} of ${results.length} checks failed`)
  return failed === 0 ? 0 : 1
}

main().then(finish, (err) => {
  if (!stopping.signal.aborted) console.error(`FAIL: ${err.stack ?? err}`)
  finish(1)
})
