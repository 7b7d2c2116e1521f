// Mounts one staff view as the frame would: catalogue, session store,
// router, the API client over a fake transport, the gate and a data-change
// feed whose topics the test announces itself.

import { flushPromises, mount } from '@vue/test-utils'
import { createPinia } from 'pinia'
import { defineComponent, h, type Component } from 'vue'
import { createMemoryHistory, createRouter } from 'vue-router'
import { vi } from 'vitest'
import { API_KEY, createApiClient, resetWriteTracking } from '../api/client'
import { setNoticeTranslator, setToastSink, type ToastKind } from '../api/notices'
import { DATA_CHANGES_KEY, type ChangeListener, type DataChangeFeed } from '../frame/dataChanges'
import { GATE_KEY, type Gate } from '../frame/gate'
import { createCatalogue, translatorOf } from '../i18n/catalogue'
import { useSession } from '../session/store'
import { fakeFetch, type Handler } from './fakeFetch'

export interface Toast {
  kind: ToastKind
  message: string
}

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
    announce(topic: string) {
      for (const s of [...subscribers]) if (s.topics.includes(topic)) s.callback({ background: true, signal: controller.signal })
    },
  }
}

export async function mountView(
  view: Component,
  handler: Handler,
  options: { address?: string; demo?: boolean; props?: Record<string, unknown> } = {},
) {
  resetWriteTracking()
  const toasts: Toast[] = []
  setToastSink((kind, message) => toasts.push({ kind, message }))
  const catalogue = createCatalogue('de')
  const t = translatorOf(catalogue)
  setNoticeTranslator(t)
  const server = fakeFetch(handler)
  const blank = defineComponent({ render: () => h('div') })
  const router = createRouter({ history: createMemoryHistory(), routes: [{ path: '/:rest(.*)*', component: blank }] })
  await router.push(options.address ?? '/')
  const pinia = createPinia()
  const store = useSession(pinia)
  store.applySession({ user: { id: 'u1', displayName: 'Erika Muster', avatarUrl: '', role: 'admin' } })
  store.demo = options.demo ?? false
  const gate: Gate = { resolve: vi.fn(), adopt: vi.fn(), invalidate: vi.fn() }
  const changes = manualFeed()
  const wrapper = mount(view, {
    attachTo: document.body,
    props: options.props,
    global: {
      plugins: [catalogue, router, pinia],
      provide: {
        [API_KEY as symbol]: createApiClient({ fetch: server.fetch }),
        [GATE_KEY as symbol]: gate,
        [DATA_CHANGES_KEY as symbol]: changes.feed,
      },
    },
  })
  await flushPromises()
  return { wrapper, server, router, store, gate, toasts, t, announce: changes.announce }
}

// The calls of one method to paths that begin with a prefix.
export function callsTo(server: ReturnType<typeof fakeFetch>, prefix: string, method = 'GET') {
  return server.calls.filter((c) => c.path.startsWith(prefix) && (c.init.method ?? 'GET') === method)
}
