// Adopts the pharmacy's language after sign-in unless the user chose one.

import { watch } from 'vue'
import type { Catalogue } from '../i18n/catalogue'
import { catalogueLanguage, setCatalogueLanguage } from '../i18n/catalogue'
import { normaliseLanguage } from '../i18n/languages'
import type { SessionStore } from '../session/store'

export function adoptPharmacyLanguage(
  store: SessionStore,
  catalogue: Catalogue,
  doc: Document = document,
): () => void {
  return watch(
    () => store.pharmacyLanguage,
    (language) => {
      if (store.localeChosen || !language) return
      const next = normaliseLanguage(language)
      if (next === catalogueLanguage(catalogue)) return
      setCatalogueLanguage(catalogue, next)
      store.setLocale(next, false)
      doc.documentElement.lang = next
    },
  )
}
