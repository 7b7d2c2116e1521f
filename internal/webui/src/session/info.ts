// The public info of the installation and the document title.

import { watchEffect } from 'vue'
import type { ApiClient } from '../api/client'
import { readPublicInfo } from '../api/session'
import type { Translate } from '../i18n/catalogue'
import type { SessionStore } from './store'

// Reads the public info into the store; a failure keeps what is known.
export async function loadPublicInfo(client: ApiClient, store: SessionStore): Promise<void> {
  try {
    store.applyInfo(await readPublicInfo(client, { background: true }))
  } catch {
    // the info is a nicety; nothing depends on it arriving
  }
}

export function documentTitle(t: Translate, demo: boolean, pharmacyName: string): string {
  const name = demo ? t('app.nameDemo') : t('app.name')
  return pharmacyName ? `${pharmacyName} · ${name}` : name
}

// Keeps the document title in step with the store and the language.
export function useDocumentTitle(store: SessionStore, t: Translate, doc: Document = document): () => void {
  return watchEffect(() => {
    doc.title = documentTitle(t, store.demo, store.pharmacyName)
  })
}
