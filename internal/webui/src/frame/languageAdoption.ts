// Adopts the pharmacy's language after sign-in unless the user chose one.

import { watch } from 'vue'
import type { Catalogue } from '../i18n/catalogue'
import { catalogueLanguage, setCatalogueLanguage } from '../i18n/catalogue'
import { normaliseLanguage } from '../i18n/languages'
import type { useSessionStore } from '../session/store'

export function adoptPharmacyLanguage(
  store: ReturnType<typeof useSessionStore>,
  catalogue: Catalogue,
  doc: Document = document,
): () => void {
  return watch(
    () => store.pharmacyLanguage,
    (language) => {
      if (store.languageChosen || !language) return
      const next = normaliseLanguage(language)
      if (next === catalogueLanguage(catalogue)) return
      setCatalogueLanguage(catalogue, next)
      store.setLocale(next, false)
      doc.documentElement.lang = next
    },
  )
}
