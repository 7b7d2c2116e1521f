// The web application's files as a browser receives them from the real
// server over TLS: a cold load of the sign-in page gets its scripts and
// stylesheets compressed and still renders the form, and a reload with a
// warm cache asks the server again only for the document. Prints the bytes
// a cold load transfers.
//
//   node assets.mjs --server=BIN --prepare-database=BIN --psql=BIN --chromium=BIN
//                   --app=DIR [--timeout=SECONDS]
//
// Like run.mjs: a database and server of this run alone, skipped with status
// 77 without KALVENTO_TEST_SUPER_DATABASE_URL or the browser.

import { mkdtemp, rm } from 'node:fs/promises'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { X509Certificate, createHash } from 'node:crypto'
import tls from 'node:tls'
import { CHROMIUM_FLAGS, VIEWPORT, packagesOf } from './browser.mjs'
import { Run, parseOptions } from './harness.mjs'
import { completeDemonstration, createDatabase, dropDatabase, planDatabase } from './installation.mjs'

// What a cold load of the sign-in page may transfer at most.
const COLD_BUDGET = 220 * 1024

const opts = parseOptions(process.argv.slice(2), ['server', 'prepare-database', 'psql', 'chromium', 'app'])
const run = new Run(opts, 180)

// Every response of one page load through the DevTools protocol: address,
// status, content coding, whether the cache served it, and the bytes that
// crossed the network (headers included).
async function recordLoad(page, navigate) {
  const session = await page.context().newCDPSession(page)
  await session.send('Network.enable')
  const byId = new Map()
  session.on('Network.responseReceived', (e) => {
    const h = Object.fromEntries(Object.entries(e.response.headers).map(([k, v]) => [k.toLowerCase(), v]))
    byId.set(e.requestId, {
      url: e.response.url,
      status: e.response.status,
      encoding: h['content-encoding'] ?? '',
      cacheControl: h['cache-control'] ?? '',
      // The cache's own event may come first.
      fromCache:
        byId.get(e.requestId)?.fromCache ||
        e.response.fromDiskCache ||
        e.response.fromMemoryCache ||
        false,
      bytes: 0,
    })
  })
  session.on('Network.requestServedFromCache', (e) => {
    const r = byId.get(e.requestId)
    if (r) r.fromCache = true
    else byId.set(e.requestId, { url: '', fromCache: true, bytes: 0 })
  })
  session.on('Network.loadingFinished', (e) => {
    const r = byId.get(e.requestId)
    if (r) r.bytes = e.encodedDataLength
  })
  await navigate()
  await page.waitForLoadState('networkidle')
  await session.detach()
  return [...byId.values()].filter((r) => r.url !== '')
}

// The SHA-256 of the public key of the certificate the server presents, as
// Chromium's --ignore-certificate-errors-spki-list takes it.
function servedKeyHash(origin) {
  const { hostname, port } = new URL(origin)
  return new Promise((resolve, reject) => {
    const socket = tls.connect({ host: hostname, port: Number(port), rejectUnauthorized: false }, () => {
      const cert = new X509Certificate(socket.getPeerCertificate().raw)
      socket.end()
      const spki = cert.publicKey.export({ type: 'spki', format: 'der' })
      resolve(createHash('sha256').update(spki).digest('base64'))
    })
    socket.on('error', reject)
  })
}

// Chromium keeps nothing in its cache from a server whose certificate it
// does not trust, so the browser is told to trust this server's key instead
// of ignoring certificate errors altogether.
async function launchTrusting(origin, profile) {
  const { chromium } = packagesOf(opts.app)('playwright-core')
  return chromium.launchPersistentContext(profile, {
    executablePath: opts.chromium,
    headless: true,
    args: [...CHROMIUM_FLAGS, `--ignore-certificate-errors-spki-list=${await servedKeyHash(origin)}`],
    viewport: VIEWPORT,
    locale: 'de-DE',
    timezoneId: 'Europe/Berlin',
  })
}

async function main() {
  const dir = await mkdtemp(join(tmpdir(), 'kalvento-e2e-assets-'))
  run.onCleanUp('remove the run folder', () => rm(dir, { recursive: true, force: true }))
  const plan = planDatabase(run.superUrl, `kalvento_e2e_assets_${process.pid}`)
  run.onCleanUp('drop the database', () => dropDatabase(run.tools, plan))
  await createDatabase(run.tools, plan)
  const server = await run.serve(plan, dir)
  await completeDemonstration(server)

  const context = await launchTrusting(server.origin, join(dir, 'profile'))
  run.onCleanUp('close the browser', () => context.close())
  const page = context.pages()[0] ?? (await context.newPage())
  page.setDefaultTimeout(15000)

  const failures = []
  const check = (ok, what) => {
    console.log(`${ok ? 'ok  ' : 'FAIL'} ${what}`)
    if (!ok) failures.push(what)
  }
  const isAsset = (r) => new URL(r.url).pathname.startsWith('/assets/')
  const isApi = (r) => new URL(r.url).pathname.startsWith('/api/')

  const cold = await recordLoad(page, () => page.goto(`${server.origin}/`))
  await page.locator('input[type="email"]').first().waitFor({ state: 'visible' })
  check(true, 'the sign-in form renders from the compressed files')
  const scripts = cold.filter((r) => isAsset(r) && /\.(js|css)$/.test(new URL(r.url).pathname))
  check(scripts.length > 0, `the sign-in page loads scripts and stylesheets (${scripts.length})`)
  const plain = scripts.filter((r) => r.encoding !== 'br' && r.encoding !== 'gzip')
  check(plain.length === 0, `every script and stylesheet arrives compressed${plain.length ? `: not ${plain.map((r) => r.url).join(', ')}` : ''}`)
  const mutable = cold.filter((r) => isAsset(r) && !/\bimmutable\b/.test(r.cacheControl))
  check(mutable.length === 0, `every hashed file is kept for good${mutable.length ? `: not ${mutable.map((r) => r.url).join(', ')}` : ''}`)
  const total = cold.reduce((sum, r) => sum + r.bytes, 0)
  const files = cold.filter((r) => !isApi(r)).reduce((sum, r) => sum + r.bytes, 0)
  console.log(`cold load: ${cold.length} responses, ${(total / 1024).toFixed(1)} kB transferred ` +
    `(${(files / 1024).toFixed(1)} kB of files, the rest API answers)`)
  check(total <= COLD_BUDGET, `a cold load transfers at most ${COLD_BUDGET / 1024} kB`)

  const warm = await recordLoad(page, () => page.reload())
  await page.locator('input[type="email"]').first().waitFor({ state: 'visible' })
  // The browser's own icon probe is not part of the page (the sign-in
  // document names no icon).
  const fetched = warm
    .filter((r) => !r.fromCache && !isApi(r) && new URL(r.url).pathname !== '/favicon.ico')
    .map((r) => new URL(r.url).pathname)
  console.log(`warm reload: files fetched from the server: ${fetched.join(', ') || 'none'}`)
  check(
    fetched.length === 1 && !fetched[0].startsWith('/assets/'),
    'a warm reload fetches only the document',
  )
  check(warm.some((r) => isAsset(r) && r.fromCache), 'a warm reload takes the files from the cache')

  console.log(failures.length === 0 ? 'all checks passed' : `${failures.length} checks failed`)
  return failures.length === 0 ? 0 : 1
}

run.main(main)
