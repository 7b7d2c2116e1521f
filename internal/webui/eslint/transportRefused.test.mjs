// Probes of the rule that the transport stays inside src/api: each probe is a
// view or composable outside that folder, linted with the web application's
// own configuration (types included, as in handlerIsFunction.test.mjs). Run
// from the application's build copy, where its packages are installed:
// node --test eslint/transportRefused.test.mjs

import assert from 'node:assert/strict'
import { test } from 'node:test'
import { probeLinter } from './probeLinter.mjs'

const TRANSPORT_RULES = new Set([
  'no-restricted-imports',
  'no-restricted-globals',
  'no-restricted-properties',
  'no-restricted-syntax',
  'vue/no-restricted-syntax',
])

const CLIENT = '../../src/api/client'
const view = (script, template = '<div />') => `<script setup lang="ts">
${script}
</script>
<template>${template}</template>
`

const cases = [
  // Refused: the view reaches the wire itself.
  {
    name: 'fetch on the API prefix',
    file: 'ProbeView.vue',
    source: view(`import { API_PREFIX } from '${CLIENT}'\nvoid fetch(API_PREFIX + 'orders')`),
    refused: true,
  },
  {
    name: 'the transport of the injected client',
    file: 'ProbeView.vue',
    source: view(`import { useApiClient, transportOf } from '${CLIENT}'\nvoid transportOf(useApiClient()).document('/x')`),
    refused: true,
  },
  {
    name: 'a request on the client a composable answers',
    file: 'ProbeView.vue',
    source: view(`declare function useApi(): { request(path: string): Promise<unknown> }\nvoid useApi().request('orders')`),
    refused: true,
  },
  { name: 'an XMLHttpRequest', file: 'probeComposable.ts', source: `export const x = new XMLHttpRequest()\n`, refused: true },
  { name: 'fetch held in a name', file: 'probeComposable.ts', source: `export const get = fetch\n`, refused: true },
  { name: "the window's fetch", file: 'probeComposable.ts', source: `void window.fetch('/x')\n`, refused: true },
  { name: 'a beacon', file: 'probeComposable.ts', source: `navigator.sendBeacon('/x')\n`, refused: true },
  { name: 'an API path in the template', file: 'ProbeView.vue', source: view('', '<a href="/api/v1/orders">x</a>'), refused: true },
  // Taken: the view hands the client to a resource client.
  {
    name: 'a resource client with the injected client',
    file: 'ProbeView.vue',
    source: view(`import { useApiClient } from '${CLIENT}'\nimport { listRooms } from '../../src/api/stations'\nvoid listRooms(useApiClient())`),
    refused: false,
  },
]

test('the transport is refused outside src/api; a resource client is not', async () => {
  const eslint = probeLinter()
  for (const c of cases) {
    const [result] = await eslint.lintText(c.source, { filePath: `eslint/probe/${c.file}` })
    assert.deepEqual(result.messages.filter((m) => m.fatal), [], `${c.name}: the probe does not parse`)
    const refusals = result.messages.filter((m) => TRANSPORT_RULES.has(m.ruleId))
    assert.equal(refusals.length > 0, c.refused, `${c.name}: ${JSON.stringify(result.messages.map((m) => [m.ruleId, m.message]))}`)
  }
})
