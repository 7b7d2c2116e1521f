// Probes of the rule that every event handler is a function, linted with
// the web application's own configuration, types included (the probes are
// components of the project's compiler options outside its sources). Run from the application's build copy, where its
// packages are installed: node --test eslint/handlerIsFunction.test.mjs

import assert from 'node:assert/strict'
import { test } from 'node:test'
import { probeLinter } from './probeLinter.mjs'

const RULE = 'kalvento/handler-is-function'

// One component: the script defines the helpers the handlers use, the
// template holds one probe a line.
const component = (probes) => `<script setup lang="ts">
import { ref } from 'vue'
const value = ref('')
const setFlag = (member: string) => (on: boolean) => { value.value = member + on }
function setText(member: string) {
  return (v: string) => { value.value = member + v }
}
const set = (member: string, v: unknown) => { value.value = member + String(v) }
function makeEditor(): { set(member: string): (v: unknown) => void; save(): Promise<void>; onSaved: () => void } {
  return { set: () => () => {}, save: async () => {}, onSaved: () => {} }
}
const editor = makeEditor()
const choices = ['a', 'b']
</script>
<template><div>
${probes.join('\n')}
</div></template>
`
// The line of the first probe.
const FIRST_PROBE_LINE = 16

const cases = [
  // Refused: the handler computes a function.
  { name: 'a curried arrow, called', probe: `<input @change="setFlag('x')" />`, refused: 1 },
  { name: 'a function that returns one', probe: `<input @update:model-value="setText('x')" />`, refused: 1 },
  { name: 'a composable member that answers a function', probe: `<input @change="editor.set('statuses')" />`, refused: 1 },
  { name: 'a function named after a call', probe: `<input @click="set('x', 1); editor.onSaved" />`, refused: 1 },
  { name: 'a choice of functions', probe: `<input @click="value ? setFlag('a') : setText('b')" />`, refused: 1 },
  // Taken: the handler is a function, or a call for its effect.
  { name: 'the function itself', probe: `<input @change="editor.onSaved" />`, refused: 0 },
  { name: 'an arrow that calls', probe: `<input @change="(v: unknown) => set('x', v)" />`, refused: 0 },
  { name: 'an arrow around the curried form', probe: `<input @change="(on: boolean) => setFlag('x')(on)" />`, refused: 0 },
  { name: 'a call for its effect', probe: `<input @click="set('x', $event)" />`, refused: 0 },
  { name: 'a promise left to the composable', probe: `<button @click="void editor.save()" />`, refused: 0 },
  { name: 'a name of the template scope', probe: `<button v-for="setFlag in choices" :key="setFlag" @click="set(setFlag, 1)" />`, refused: 0 },
]

test('a handler whose value is a function is refused; a function or a call for its effect is not', async () => {
  const eslint = probeLinter()
  const [result] = await eslint.lintText(component(cases.map((c) => c.probe)), { filePath: 'eslint/probe/HandlerProbe.vue' })
  assert.deepEqual(result.messages.filter((m) => m.fatal), [], 'the probe does not parse')
  const refusals = result.messages.filter((m) => m.ruleId === RULE)
  for (const [i, c] of cases.entries()) {
    const line = FIRST_PROBE_LINE + i
    const here = refusals.filter((m) => m.line === line)
    assert.equal(here.length, c.refused, `${c.name}: ${JSON.stringify(here.map((m) => m.message))}`)
  }
  assert.equal(refusals.length, cases.reduce((n, c) => n + c.refused, 0), `refusals outside the probes: ${JSON.stringify(refusals)}`)
})
