// Mounts one staff view as the frame would: what `mountWith` gives, plus a
// router at an address, a signed-in session, the gate and a data-change
// feed whose topics the test announces itself.

import { flushPromises } from '@vue/test-utils'
import { defineComponent, h, type Component } from 'vue'
import { createMemoryHistory, createRouter } from 'vue-router'
import { vi } from 'vitest'
import { DATA_CHANGES_KEY, type ChangeListener, type DataChangeFeed } from '../frame/dataChanges'
import { GATE_KEY, type Gate } from '../frame/gate'
import type { fakeFetch, Handler } from './fakeFetch'
import { mountWith } from './mountWith'

// A feed the test drives: `announce` calls every subscriber of the topic.
export function manualFeed() {
  const subscribers: Array<{ topics: string[]; callback: ChangeListener }> = []
  const controller = new AbortController()
  const feed: DataChangeFeed = {
    subscribe(topics, callback) {
      const s = { topics, callback }
      subscribers.push(s)
      return () => subscribers.splice(subscribers.indexOf(s), 1)
    },
    stop: () => undefined,
    signal: () => controller.signal,
  }
  return {
    feed,
    announce: (topic: string) => {
      for (const s of [...subscribers]) if (s.topics.includes(topic)) s.callback({ background: true, signal: controller.signal })
    },
  }
}

export async function mountView(
  view: Component,
  handler: Handler,
  options: {
    address?: string
    demo?: boolean
    props?: Record<string, unknown>
    // Anything else the signed-in session holds (a station, a workstation program).
    session?: (store: ReturnType<typeof mountWith>['session']) => void
  } = {},
) {
  const blank = defineComponent({ render: () => h('div') })
  const router = createRouter({ history: createMemoryHistory(), routes: [{ path: '/:rest(.*)*', component: blank }] })
  await router.push(options.address ?? '/')
  const gate: Gate = { resolve: vi.fn(), adopt: vi.fn(), invalidate: vi.fn() }
  const changes = manualFeed()
  const mounted = mountWith(view, {
    handler,
    props: options.props,
    router,
    provide: { [GATE_KEY as symbol]: gate, [DATA_CHANGES_KEY as symbol]: changes.feed },
    session: (store) => {
      store.applySession({ user: { id: 'u1', displayName: 'Erika Muster', avatarUrl: '', role: 'admin' } })
      store.demo = options.demo ?? false
      options.session?.(store)
    },
  })
  await flushPromises()
  return { ...mounted, router, store: mounted.session, gate, announce: changes.announce }
}

// The calls of one method to paths that begin with a prefix.
export function callsTo(server: ReturnType<typeof fakeFetch>, prefix: string, method = 'GET') {
  return server.calls.filter((c) => c.path.startsWith(prefix) && (c.init.method ?? 'GET') === method)
}
