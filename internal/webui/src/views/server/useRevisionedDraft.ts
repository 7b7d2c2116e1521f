// An editor of one stored record that carries a revision: the draft the
// user edits, rebased whenever a newer record arrives, and a save that
// names the revision it was based on. A save without a clear answer (none,
// status 0, 500 and above) may or may not have happened: the editor calls
// it uncertain and reconciles with the stored record before another save.
// A stale revision (409) wrote nothing: the editor takes the newer record,
// keeps the user's edits on it and offers to save them there
// (`conflict`). Editors of one page (draftSiblings.ts) take each other's
// saves at once, so a save right after another one on the same page is
// based on what that one wrote.

import { computed, getCurrentInstance, onBeforeUnmount, ref, shallowRef, watch, type Ref, type ShallowRef } from 'vue'
import { ApiFailure, isUnauthorized, type Fault } from '../../api/fault'
import { notify } from '../../api/notices'
import { reloadOnDataChange, type ReloadOptions } from '../../frame/dataChanges'
import { usePageState, type LoadOptions } from '../../frame/pageState'
import { useAction } from '../../lib/action'
import { applyDifference, deepCopy, deepDifference, hasMembers, type Json } from '../../lib/deepDiff'
import { injectDraftSiblings } from './draftSiblings'

export interface RevisionedDraftOptions<S extends { revision: string }, D, C> {
  read: (options: LoadOptions) => Promise<S>
  write: (revision: string, changes: C, signal: AbortSignal) => Promise<S>
  draftOf: (stored: S) => D
  changes: (storedDraft: D, draft: D) => C
  // The new draft with the user's pending edits on it.
  rebase?: (next: D, oldStored: D, current: D) => D
  // The draft after a save (new stored draft, the stored draft before, the
  // draft that was sent, the changes sent).
  savedDraft?: (next: D, previous: D, sent: D, changes: C) => D
  enabled: () => boolean
  blocked?: () => boolean
  refreshState: () => void
  topics: string[]
  feed?: ReloadOptions['feed']
  dataRuns?: ReloadOptions['dataRuns']
  // The toast after a save; none when empty.
  savedNotice?: string
}

// The pending edits (what the current draft changed against the old stored
// one) written over the new draft.
export function defaultRebase<D>(next: D, oldStored: D, current: D): D {
  return applyDifference(next, deepDifference(oldStored as Json, current as Json))
}

// No answer, a failed transport, a stale revision or a server fault: the
// save may have taken effect.
export function unclearOutcome(err: unknown): boolean {
  const status = err instanceof ApiFailure ? err.status : 0
  return status === 0 || status === 409 || status >= 500
}

// A save refused because the record changed since it was read.
const staleRevision = (err: unknown) => err instanceof ApiFailure && err.status === 409
const REFUSED_AS_STALE = Symbol('stale revision')

export function useRevisionedDraft<S extends { revision: string }, D, C>(o: RevisionedDraftOptions<S, D, C>) {
  const sessionLost = ref(false)
  const saving = ref(false)
  const reconciling = ref(false)
  const uncertain = ref(false)
  // The last save met a newer record; the draft holds the user's edits on it.
  const conflict = ref(false)
  const action = useAction()
  const siblings = injectDraftSiblings()
  const self = {}
  let reads = new AbortController()

  const page = usePageState<S>(async (load) => {
    const own = new AbortController()
    reads.signal.addEventListener('abort', () => own.abort(), { once: true })
    load.signal?.addEventListener('abort', () => own.abort(), { once: true })
    try {
      return await o.read({ ...load, signal: own.signal })
    } catch (err) {
      if (isUnauthorized(err)) {
        sessionLost.value = true
        if (!saving.value) o.refreshState()
      }
      throw err
    }
  })

  const stored: ShallowRef<S | null> = shallowRef(null)
  const storedDraft = shallowRef<D | null>(null) as Ref<D | null>
  const draft = ref<D | null>(null) as Ref<D | null>

  function adopt(record: S, rebase: boolean): void {
    const next = o.draftOf(record)
    const previous = storedDraft.value
    stored.value = record
    storedDraft.value = next
    if (rebase && previous !== null && draft.value !== null) {
      draft.value = (o.rebase ?? defaultRebase)(deepCopy(next), previous, draft.value)
    } else {
      draft.value = deepCopy(next)
    }
  }
  watch(page.data, (record) => {
    if (record && !saving.value && record !== stored.value) adopt(record, true)
  })

  const changes = computed(() =>
    storedDraft.value !== null && draft.value !== null ? o.changes(storedDraft.value, draft.value) : null,
  )
  const dirty = computed(() => hasMembers(changes.value))
  const blocked = () => o.blocked?.() === true
  const disabled = computed(
    () =>
      !o.enabled() ||
      blocked() ||
      sessionLost.value ||
      saving.value ||
      reconciling.value ||
      uncertain.value ||
      page.foregroundRefreshing.value ||
      page.state.value !== 'ready',
  )
  const canSave = computed(() => dirty.value && !disabled.value)

  function replaceDraft(next: D): void {
    if (disabled.value) return
    draft.value = next
    action.reset()
  }

  // A sibling's save changed the revision this editor holds: the newer
  // record is read at once, and a save meanwhile waits for it.
  let syncing: Promise<void> | null = null
  function sync(): void {
    if (!o.enabled() || saving.value || sessionLost.value) return
    const run = page.reload({ background: true }).then(() => {
      const record = page.data.value
      if (record && !saving.value && record !== stored.value) adopt(record, true)
    })
    const mine = run.finally(() => {
      if (syncing === mine) syncing = null
    })
    syncing = mine
  }
  if (siblings && getCurrentInstance()) onBeforeUnmount(siblings.listen(self, sync))

  let reconcileSeq = 0
  async function reconcile(): Promise<void> {
    const mine = ++reconcileSeq
    reconciling.value = true
    try {
      const ok = await page.reload({ background: true })
      if (mine !== reconcileSeq) return
      if (ok) uncertain.value = false
    } finally {
      if (mine === reconcileSeq) reconciling.value = false
    }
  }

  let save: AbortController | null = null
  async function submit(): Promise<boolean> {
    if (!canSave.value) return false
    if (syncing) await syncing.catch(() => undefined)
    if (!canSave.value || !stored.value || storedDraft.value === null || draft.value === null) return false
    reads.abort()
    reads = new AbortController()
    const revision = stored.value.revision
    const sent = deepCopy(draft.value)
    const sentChanges = deepCopy(changes.value) as C
    const previous = storedDraft.value
    const own = new AbortController()
    save = own
    saving.value = true
    let failure: unknown = null
    const answer = await action.run(async () => {
      try {
        return await o.write(revision, sentChanges, own.signal)
      } catch (err) {
        failure = err
        // Shown in place as a conflict, not as a fault that asks for a reload.
        if (staleRevision(err)) return REFUSED_AS_STALE
        throw err
      }
    })
    saving.value = false
    if (save === own) save = null
    if (answer === REFUSED_AS_STALE) {
      conflict.value = true
      uncertain.value = true
      void reconcile()
      return false
    }
    if (answer) {
      conflict.value = false
      const next = o.draftOf(answer)
      stored.value = answer
      storedDraft.value = next
      draft.value = o.savedDraft ? o.savedDraft(deepCopy(next), previous, sent, sentChanges) : deepCopy(next)
      page.data.value = answer
      if (o.savedNotice !== '') notify({ kind: 'success', key: o.savedNotice ?? 'settings.saved' })
      siblings?.saved(self)
      return true
    }
    if (isUnauthorized(failure)) {
      sessionLost.value = true
      o.refreshState()
    } else if (unclearOutcome(failure)) {
      uncertain.value = true
      void reconcile()
    }
    return false
  }

  reloadOnDataChange(
    ({ signal }) => page.reload({ background: true, signal }),
    () => o.enabled() && !saving.value && !reconciling.value && !sessionLost.value && !blocked(),
    o.topics,
    { feed: o.feed, dataRuns: o.dataRuns, protectOrderDialogs: false },
  )
  watch(
    () => blocked(),
    (now, before) => {
      if (before && !now) void reconcile()
    },
  )

  if (getCurrentInstance()) {
    onBeforeUnmount(() => {
      reads.abort()
      save?.abort()
      draft.value = null
    })
  }

  const fault = computed<Fault | null>(() => action.error.value)
  return {
    page,
    stored,
    storedDraft,
    draft,
    changes,
    action,
    fault,
    operation: saving,
    reconciling,
    uncertain,
    conflict,
    sessionLost,
    disabled,
    dirty,
    canSave,
    replaceDraft,
    reconcile,
    submit,
  }
}

export type RevisionedDraft<S extends { revision: string }, D, C> = ReturnType<typeof useRevisionedDraft<S, D, C>>
