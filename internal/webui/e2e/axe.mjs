// The accessibility engine (axe-core, a pinned development package of the
// web application) over every page and dialog a browser run meets: the
// page side scans once the page has come to rest after it was opened, after
// each change of address and after each dialog that opened, and reports
// every finding of a node once per document. Critical and serious findings
// are events the watch judges (a check declares one with its reason);
// the lesser ones are only counted.

import { readFile } from 'node:fs/promises'
import { packagesOf } from './browser.mjs'

// The findings a step fails on unless it declared them.
export const BLOCKING = ['critical', 'serious']
export const IMPACTS = ['critical', 'serious', 'moderate', 'minor']

// The engine's source from the application's build copy, where npm
// installed it.
export async function axeSource(appDir) {
  return readFile(packagesOf(appDir).resolve('axe-core/axe.min.js'), 'utf8')
}

// What a scan waits for: the page unchanged this long, its finite
// animations done; a page that never rests is scanned after the longest
// wait.
const QUIET_MS = 400
const LONGEST_MS = 4000

// The page side, run in the top document before its scripts, after the
// engine's source. Reports through the watch's binding as kind "axe".
function scanner(quietMs, longestMs) {
  // A blank page between two visits is no screen of the application.
  if (window !== window.top || !window.axe || !/^https?:$/.test(location.protocol)) return
  const axe = window.axe
  const report = (detail) => {
    try {
      window.__kalventoWatch?.('axe', detail)
    } catch {
      // a report lost while the page goes away changes nothing
    }
  }
  const seen = new Set()
  let wanted = 0
  let timer
  let running
  const waiting = []
  const idle = () => wanted === 0 && !running
  const release = () => {
    if (!idle()) return
    for (const done of waiting.splice(0)) done()
  }
  const rest = () =>
    Promise.all(
      document
        .getAnimations()
        .filter((a) => a.playState === 'running' && a.effect?.getTiming?.().iterations !== Infinity)
        .map((a) => a.finished.catch(() => {})),
    )
  async function scan() {
    timer = undefined
    wanted = 0
    if (document.readyState === 'loading' || !document.body) {
      want()
      return
    }
    running = (async () => {
      await rest()
      const address = location.pathname + location.search
      const result = await axe.run(document, {
        resultTypes: ['violations'],
        restoreScroll: true,
        iframes: false,
        // The check of a control's name against its visible words is
        // marked experimental by the engine; the screens keep it all the same.
        rules: { 'label-content-name-mismatch': { enabled: true } },
      })
      for (const rule of result.violations) {
        for (const node of rule.nodes) {
          const target = node.target.join(' ')
          const key = `${address}|${rule.id}|${target}`
          if (seen.has(key)) continue
          seen.add(key)
          const html = (node.html ?? '').replace(/\s+/g, ' ').slice(0, 160)
          report({ impact: node.impact ?? rule.impact, rule: rule.id, text: `${rule.id}: ${rule.help} at ${target} ${html}` })
        }
      }
    })()
      .catch((err) => report({ impact: 'critical', rule: 'axe-run', text: `the scan failed: ${err?.message ?? err}` }))
      .finally(() => {
        running = undefined
        if (wanted > 0) arm()
        release()
      })
  }
  let since = 0
  function arm() {
    clearTimeout(timer)
    const now = performance.now()
    timer = setTimeout(scan, now - since >= longestMs ? 0 : quietMs)
  }
  function want() {
    if (wanted === 0) since = performance.now()
    wanted++
    if (!running) arm()
  }
  // Changes of the document push the scan out until the page rests.
  new MutationObserver(() => {
    if (wanted > 0 && !running && timer !== undefined) arm()
  }).observe(document, { childList: true, subtree: true, attributes: true, characterData: true })

  // The document itself, each change of address, each dialog that opens.
  addEventListener('DOMContentLoaded', want, { once: true })
  for (const name of ['pushState', 'replaceState']) {
    const original = history[name]
    history[name] = function (...args) {
      const before = location.href
      const out = original.apply(this, args)
      if (location.href !== before) want()
      return out
    }
  }
  addEventListener('popstate', want)
  const dialogs = new WeakSet()
  new MutationObserver(() => {
    for (const el of document.querySelectorAll('[role="dialog"], [role="alertdialog"]')) {
      if (dialogs.has(el)) continue
      dialogs.add(el)
      want()
    }
  }).observe(document, { childList: true, subtree: true })

  // Resolves once no scan is wanted or running.
  window.__kalventoAxeIdle = () => new Promise((done) => (idle() ? done() : waiting.push(done)))
}

// The script the context runs in every document: the engine and the
// scanner, in the top document only.
export function initScript(source) {
  return `if (window === window.top) {\n${source}\n;(${scanner.toString()})(${QUIET_MS}, ${LONGEST_MS});\n}`
}

// Waits until the page's pending scans have reported; a page that went
// away or never rests ends the wait.
export async function settleScans(page, timeoutMs = 15000) {
  if (typeof page?.evaluate !== 'function') return
  let timer
  const limit = new Promise((done) => (timer = setTimeout(done, timeoutMs)))
  try {
    await Promise.race([page.evaluate(() => window.__kalventoAxeIdle?.()).catch(() => {}), limit])
  } finally {
    clearTimeout(timer)
  }
}

// The run's line of what the engine found, by impact, with the rules of
// the lesser findings.
export function axeLine(counts) {
  const n = (impact) => counts[impact] ?? 0
  const rules = [...(counts.lesser ?? new Map())].map(([rule, times]) => `${rule} ×${times}`).join(', ')
  return `axe: critical ${n('critical')}, serious ${n('serious')} (moderate ${n('moderate')}, minor ${n('minor')}${rules ? `: ${rules}` : ''})`
}
