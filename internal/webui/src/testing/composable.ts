// Runs a composable inside a mounted component, as a view would, with the
// catalogue, the API client over a fake transport and the toasts collected;
// the data-change feed is left out unless one is given.

import { mount } from '@vue/test-utils'
import { defineComponent, h } from 'vue'
import { API_KEY, createApiClient, resetWriteTracking, type ApiClient } from '../api/client'
import { setNoticeTranslator, setToastSink, type ToastKind } from '../api/notices'
import { DATA_CHANGES_KEY, DATA_RUNS_KEY } from '../frame/dataChanges'
import { createCatalogue, translatorOf } from '../i18n/catalogue'
import { fakeFetch, type Handler } from './fakeFetch'

export interface CollectedToast {
  kind: ToastKind
  message: string
}

export function runComposable<T>(use: (api: ApiClient) => T, options: { handler: Handler; provide?: Record<symbol, unknown> }) {
  const catalogue = createCatalogue('de')
  const t = translatorOf(catalogue)
  setNoticeTranslator(t)
  const toasts: CollectedToast[] = []
  setToastSink((kind, message) => toasts.push({ kind, message }))
  resetWriteTracking()
  const server = fakeFetch(options.handler)
  const api = createApiClient({ fetch: server.fetch })
  let result: T | undefined
  const wrapper = mount(
    defineComponent({
      setup() {
        result = use(api)
        return () => h('div')
      },
    }),
    {
      global: {
        plugins: [catalogue],
        provide: { [API_KEY as symbol]: api, [DATA_CHANGES_KEY as symbol]: null, [DATA_RUNS_KEY as symbol]: null, ...(options.provide ?? {}) },
      },
    },
  )
  return { result: result as T, server, api, toasts, t, unmount: () => wrapper.unmount() }
}
