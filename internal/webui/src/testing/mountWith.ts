// Mounts a component as the frame would: the catalogue, the API client over
// a fake transport, the session store and the toasts collected.

import { mount } from '@vue/test-utils'
import { createPinia, setActivePinia } from 'pinia'
import type { Component } from 'vue'
import type { Router } from 'vue-router'
import { API_KEY, createApiClient, resetWriteTracking } from '../api/client'
import { setNoticeTranslator, setToastSink, type ToastKind } from '../api/notices'
import { createCatalogue, translatorOf } from '../i18n/catalogue'
import { useSession } from '../session/store'
import { fakeFetch, type Handler } from './fakeFetch'

export interface Toast {
  kind: ToastKind
  message: string
}

// The document views make object addresses for their previews.
let objectUrls = 0
if (typeof URL.createObjectURL !== 'function') {
  URL.createObjectURL = () => `blob:test/${++objectUrls}`
  URL.revokeObjectURL = () => undefined
}

export function mountWith(
  component: Component,
  options: {
    props?: Record<string, unknown>
    handler: Handler
    router?: Router
    provide?: Record<symbol, unknown>
    // Sets up the session before the component starts.
    session?: (session: ReturnType<typeof useSession>) => void
  },
) {
  const catalogue = createCatalogue('de')
  const t = translatorOf(catalogue)
  setNoticeTranslator(t)
  const toasts: Toast[] = []
  setToastSink((kind, message) => toasts.push({ kind, message }))
  resetWriteTracking()
  const server = fakeFetch(options.handler)
  const api = createApiClient({ fetch: server.fetch })
  const pinia = createPinia()
  setActivePinia(pinia)
  const session = useSession(pinia)
  options.session?.(session)
  const wrapper = mount(component, {
    attachTo: document.body,
    props: options.props,
    global: {
      plugins: [catalogue, pinia, ...(options.router ? [options.router] : [])],
      provide: { [API_KEY as symbol]: api, ...(options.provide ?? {}) },
    },
  })
  return { wrapper, server, api, toasts, t, session, catalogue }
}

// The elements of the page (dialogs render outside the component).
export const inPage = <T extends Element = HTMLElement>(selector: string) => document.body.querySelector<T>(selector)
export const allInPage = <T extends Element = HTMLElement>(selector: string) => [
  ...document.body.querySelectorAll<T>(selector),
]
