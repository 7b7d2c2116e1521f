// A form walked as a person edits it: every enabled field typed into, every
// box ticked or unticked and every choice changed, also those that an edit
// reveals, each with a value the form takes; then, after the save and a
// fresh load of the page, every control read again and compared with what
// the form showed when it was saved. A control outside the window fails
// the walk.

import { readFile } from 'node:fs/promises'
import { dirname, join } from 'node:path'
import { fileURLToPath } from 'node:url'

const CONTROLS = 'input:not([type="hidden"]):not([type="file"]):not([readonly]), textarea:not([readonly]), select'

const viewportBody = await readFile(join(dirname(fileURLToPath(import.meta.url)), 'viewport.js'), 'utf8')

// The controls outside the window, as lines (none when everything fits).
export function outsideViewport(page) {
  return page.evaluate(`(() => {${viewportBody}\n})()`)
}

export async function assertWithinViewport(page, where) {
  // Notices coming or going are judged once they stand.
  await page
    .waitForFunction(() => [...document.querySelectorAll('[data-sonner-toast]')].every((t) => t.getAnimations().length === 0), undefined, {
      timeout: 5000,
    })
    .catch(() => {})
  const outside = await outsideViewport(page)
  if (outside.length) throw new Error(`${where}: controls outside the window:\n  ${outside.join('\n  ')}`)
}

// A selector that finds the control again after a reload: its id, else its
// name within the scope, else its place among the scope's controls of its
// card.
function keysOf(scope) {
  return scope.evaluate((root, selector) => {
    const shown = [...root.querySelectorAll(selector)].filter((e) => e.getClientRects().length > 0)
    return shown.map((e) => {
      if (e.id) return `#${CSS.escape(e.id)}`
      const name = e.getAttribute('name')
      if (name && root.querySelectorAll(`[name="${CSS.escape(name)}"]`).length === 1) return `[name="${CSS.escape(name)}"]`
      const found = e.closest('[data-card]')
      const card = found && found !== root && root.contains(found) ? found : null
      const within = card ? `[data-card="${CSS.escape(card.getAttribute('data-card'))}"] ` : ''
      const all = [...(card ?? root).querySelectorAll(selector)]
      return `${within}:is(${selector}) >> nth=${all.indexOf(e)}`
    })
  }, CONTROLS)
}

// What a control shows: its value, or whether it is ticked.
async function stateOf(control) {
  return control.evaluate((e) => (e.type === 'checkbox' || e.type === 'radio' ? (e.checked ? 'ticked' : 'unticked') : e.value))
}

// Gives the control a value it takes that differs from what it holds, by
// its kind; false when it has no other (a choice of one).
class NoOtherValue extends Error {}

async function edit(control, n) {
  try {
    await change(control, n)
    return true
  } catch (err) {
    if (err instanceof NoOtherValue) return false
    throw err
  }
}

async function change(control, n) {
  const facts = await control.evaluate((e) => ({
    tag: e.tagName.toLowerCase(),
    type: e.type,
    mode: e.getAttribute('inputmode') ?? '',
    min: e.getAttribute('min'),
    max: e.getAttribute('max'),
    value: e.value,
    checked: e.checked,
    autocomplete: e.getAttribute('autocomplete') ?? '',
    options: e.tagName === 'SELECT' ? [...e.options].filter((o) => !o.disabled).map((o) => o.value) : [],
  }))
  if (facts.type === 'checkbox') return control.setChecked(!facts.checked)
  if (facts.type === 'radio') {
    if (facts.checked) throw new NoOtherValue()
    return control.check()
  }
  if (facts.tag === 'select') {
    const other = facts.options.find((v) => v !== facts.value)
    if (other === undefined) throw new NoOtherValue()
    return control.selectOption(other)
  }
  if (facts.tag === 'textarea') return control.fill(`Zeile ${n} a\nZeile ${n} b`)
  if (facts.type === 'number') {
    const min = Number(facts.min ?? 1)
    const max = Number(facts.max ?? min + 100)
    const value = Number(facts.value) === min + 10 ? min + 11 : Math.min(min + 10, max)
    return control.fill(String(value))
  }
  if (facts.type === 'email') return control.fill(`pruefung${n}@apotheke.example`)
  if (facts.type === 'tel') return control.fill(`+49 30 5550${n}`)
  if (facts.type === 'url') return control.fill(`https://apotheke.example/${n}`)
  // A German postal code: five digits.
  if (facts.autocomplete === 'postal-code') return control.fill(String(10000 + (n % 90000)))
  if (facts.mode === 'decimal') return control.fill(facts.value === '3.5' ? '4.5' : '3.5')
  if (facts.mode === 'numeric') return control.fill(facts.value === '45' ? '46' : '45')
  return control.fill(`Prüfwert ${n}`)
}

let edits = 0

// Edits every shown control of the scope once, those revealed by an edit
// too, leaving out those `done` names (edited in an earlier view of the
// same form; the edited ones are added) and those whose key holds one of
// `skip`. Answers what each control edited here showed once all were.
export async function editEvery(page, scope, { skip = [], done = new Set(), where }) {
  const before = new Map()
  for (let round = 0; round < 6; round++) {
    let progressed = false
    for (const key of await keysOf(scope)) {
      if (before.has(key) || done.has(key) || skip.some((s) => key.includes(s))) continue
      const control = scope.locator(key)
      // Hidden by an edit made since the controls were listed.
      if (!(await control.count()) || !(await control.isVisible())) continue
      try {
        if (!(await control.isEnabled({ timeout: 2000 }))) continue
        before.set(key, await stateOf(control))
        done.add(key)
        await edit(control, ++edits)
      } catch (err) {
        throw new Error(`${where}: the control ${key}: ${err.message.split('\n')[0]}`)
      }
      progressed = true
    }
    if (!progressed) break
  }
  if (before.size === 0) throw new Error(`${where}: no control to edit`)
  await assertWithinViewport(page, where)
  const after = new Map()
  for (const key of before.keys()) {
    const control = scope.locator(key)
    // Gone again with an edit that hid it.
    if (!(await control.count()) || !(await control.isVisible())) continue
    const now = await stateOf(control)
    after.set(key, now)
  }
  // A later edit may undo an earlier one (unticking a status clears the
  // defaults that named it, not sending a mail clears its blind copy): such
  // a control is edited once more where the form lets it be.
  const unchanged = []
  for (const [key, now] of after) {
    if (before.get(key) !== now) continue
    const control = scope.locator(key)
    if (!(await control.isEnabled()) || !(await edit(control, ++edits))) continue
    const again = await stateOf(control)
    if (again === now) unchanged.push(key)
    else after.set(key, again)
  }
  if (unchanged.length) throw new Error(`${where}: edits the form did not take: ${unchanged.join(', ')}`)
  console.log(`      ${where}: ${after.size} controls edited`)
  return after
}

// Compares what the controls show with what they showed when saved.
export async function compareWith(scope, saved, where) {
  const differ = []
  for (const [key, want] of saved) {
    const control = scope.locator(key)
    if (!(await control.count())) {
      differ.push(`${key}: gone`)
      continue
    }
    const got = await stateOf(control)
    if (got !== want) differ.push(`${key}: ${JSON.stringify(got)} instead of ${JSON.stringify(want)}`)
  }
  if (differ.length) throw new Error(`${where}: the stored form differs from the saved one:\n  ${differ.join('\n  ')}`)
}
