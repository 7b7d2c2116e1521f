// The frame's view of the signed-in session: the session itself, the
// interface language and whether the user chose it.

import { defineStore } from 'pinia'
import type { Session } from '../frame/gate'
import { DEFAULT_LANGUAGE, normaliseLanguage, type Language } from '../i18n/languages'

export const useSessionStore = defineStore('session', {
  state: () => ({
    session: undefined as Session | undefined,
    // Counts sessions: a new session restarts what belongs to the old one.
    epoch: 0,
    greet: false,
    locale: DEFAULT_LANGUAGE as Language,
    languageChosen: false,
  }),
  getters: {
    signedIn: (s) => s.session !== undefined,
    accountId: (s) => s.session?.user?.id ?? '',
    pharmacyName: (s) => s.session?.pharmacy?.name ?? '',
    pharmacyLanguage: (s) => s.session?.pharmacy?.language ?? '',
  },
  actions: {
    applySession(session: Session | undefined, options: { greet: boolean }) {
      if (session !== this.session) this.epoch++
      this.session = session
      this.greet = options.greet
    },
    setLocale(language: Language, chosen: boolean) {
      this.locale = normaliseLanguage(language)
      if (chosen) this.languageChosen = true
    },
  },
})
