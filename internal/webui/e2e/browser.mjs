// Chromium driven by playwright-core and the message catalogue the bundle
// was built from; the watch over what its pages report is watch.mjs.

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
