// The editors of one console page that write related records: a save of
// one changes the revision the others hold (the rooms' revisions carry the
// settings' revision), so each of them takes the newer record at once, and
// a save that follows right after saves on top of what its own page wrote.

import { getCurrentInstance, inject, provide, type InjectionKey } from 'vue'

export interface DraftSiblings {
  // An editor of the page saved; every other editor reloads.
  saved(from: object): void
  // Calls `reload` whenever another editor saved; returns the unsubscription.
  listen(self: object, reload: () => void): () => void
}

export const DRAFT_SIBLINGS_KEY: InjectionKey<DraftSiblings> = Symbol('draftSiblings')

export function createDraftSiblings(): DraftSiblings {
  const listeners = new Map<object, () => void>()
  return {
    saved(from) {
      for (const [self, reload] of [...listeners]) if (self !== from) reload()
    },
    listen(self, reload) {
      listeners.set(self, reload)
      return () => listeners.delete(self)
    },
  }
}

export function provideDraftSiblings(): DraftSiblings {
  const siblings = createDraftSiblings()
  provide(DRAFT_SIBLINGS_KEY, siblings)
  return siblings
}

export function injectDraftSiblings(): DraftSiblings | undefined {
  return getCurrentInstance() ? inject(DRAFT_SIBLINGS_KEY, undefined) : undefined
}
