// Chromium driven by playwright-core, a watch over what its pages report,
// and the message catalogue the bundle was built from.

import { createRequire } from 'node:module'
import { join } from 'node:path'

export const CHROMIUM_FLAGS = [
  '--headless',
  '--no-sandbox',
  '--disable-gpu',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
  '--no-first-run',
  '--disable-quic',
]

export const VIEWPORT = { width: 1280, height: 800 }

// Packages resolve from the web application's build copy, where npm
// installed them.
export function packagesOf(appDir) {
  return createRequire(join(appDir, 'package.json'))
}

// A browser on a fresh profile directory. The context accepts the server's
// certificate without its CA; the harness's own calls check the chain.
export function launchBrowser(appDir, executablePath, profile) {
  const { chromium } = packagesOf(appDir)('playwright-core')
  return chromium.launchPersistentContext(profile, {
    executablePath,
    headless: true,
    args: CHROMIUM_FLAGS,
    ignoreHTTPSErrors: true,
    viewport: VIEWPORT,
    locale: 'de-DE',
    timezoneId: 'Europe/Berlin',
  })
}

// Failed loads the browser reports as console errors although nothing is
// wrong, by status and path: the settings document, whose route is not
// served yet; the workstation's print profile, which belongs to a workstation
// and which a server, being none, answers internal.unavailable (the device
// settings show the fault); the session read while signed out and the refused
// sign-in, which answer 401 by design; and the browser's own icon request,
// since the sign-in document carries no icon link.
const EXPECTED_FAILED_LOADS = [
  [503, '/api/v1/workstation/print-profile'],
  // The filling profile, which a browser that is no registered station is
  // refused.
  [400, '/api/v1/stations/filling-profile'],
  [401, '/api/v1/auth/session'],
  [401, '/api/v1/auth/login'],
  [404, '/favicon.ico'],
  // The console: a refused sign-in, a read that finds the session ended by
  // the password change, and the logo of a pharmacy that has none yet.
  [401, /^\/api\/v1\/server-management\/[a-z/-]+$/],
  [404, '/api/v1/server-management/pharmacy/logo'],
]

// The status and path of an expected failed load, or nothing.
function expectedFailedLoad(message) {
  const status = /^Failed to load resource: .* status of (\d{3})\b/.exec(message.text)
  if (!status) return undefined
  let path
  try {
    path = new URL(message.url).pathname
  } catch {
    return undefined
  }
  const known = EXPECTED_FAILED_LOADS.find(
    ([code, p]) => code === Number(status[1]) && (typeof p === 'string' ? p === path : p.test(path)),
  )
  if (!known) return undefined
  return `${status[1]} ${typeof known[1] === 'string' ? path : known[1].source.replaceAll('\\', '')}`
}

// Collects console errors, page errors and policy violations of every page
// of the context; `faults` lists those the test does not allow.
export function watchPages(context) {
  const seen = { console: [], pageErrors: [], violations: [], allowed: new Map() }
  const watch = (page) => {
    page.on('console', (msg) => {
      if (msg.type() !== 'error') return
      const entry = { text: msg.text(), url: msg.location()?.url ?? '', at: page.url() }
      const expected = expectedFailedLoad(entry)
      if (/Content Security Policy/i.test(entry.text)) seen.violations.push(entry)
      else if (expected) seen.allowed.set(expected, (seen.allowed.get(expected) ?? 0) + 1)
      else seen.console.push(entry)
    })
    page.on('pageerror', (err) => {
      seen.pageErrors.push({ text: String(err?.stack ?? err), at: page.url() })
    })
  }
  context.pages().forEach(watch)
  context.on('page', watch)
  // Violations reported to the page itself, also those the console misses.
  return context
    .addInitScript(() => {
      document.addEventListener('securitypolicyviolation', (e) => {
        const blocked = e.blockedURI || '(inline)'
        console.error(`Content Security Policy violation: ${e.violatedDirective} blocked ${blocked}`)
      })
    })
    .then(() => ({
      seen,
      faults() {
        return [
          ...seen.violations.map((e) => `policy violation at ${e.at}: ${e.text}`),
          ...seen.pageErrors.map((e) => `page error at ${e.at}: ${e.text}`),
          ...seen.console.map((e) => `console error at ${e.at}: ${e.text} (${e.url || 'no address'})`),
        ]
      },
      allowed() {
        return [...seen.allowed].map(([load, count]) => `${load} ×${count}`).join(', ')
      },
    }))
}

// Both catalogues, compiled from the sources the bundle was built from.
export async function loadCatalogue(appDir) {
  const esbuild = packagesOf(appDir)('esbuild')
  const trees = {}
  for (const language of ['de', 'en']) {
    const built = await esbuild.build({
      entryPoints: [join(appDir, 'src', 'i18n', 'messages', `${language}.ts`)],
      bundle: true,
      format: 'esm',
      platform: 'neutral',
      write: false,
      logLevel: 'silent',
    })
    const code = Buffer.from(built.outputFiles[0].text).toString('base64')
    trees[language] = (await import(`data:text/javascript;base64,${code}`)).default
  }
  // The text of a key with its values filled in; a key without a text is a
  // fault of the test's expectations, named as such.
  return (language, key, values = {}) => {
    let node = trees[language]
    for (const part of key.split('.')) node = node?.[part]
    if (typeof node !== 'string') throw new Error(`the catalogue has no ${language} text "${key}"`)
    return node.replace(/\{(\w+)\}/g, (all, name) => (name in values ? String(values[name]) : all))
  }
}
