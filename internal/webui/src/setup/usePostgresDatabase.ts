// The PostgreSQL database fields' controller: the login, the databases it
// finds on the server with what each is used for, the one chosen and
// whether it passed its check. A database that is not free (another
// installation's, one a server runs on, the server's maintenance database)
// is either never offered or taken only once its warning is confirmed. Any
// edit starts a new generation; answers of an older one are dropped.

import { computed, reactive, ref } from 'vue'
import { faultOf, type Fault } from '../api/fault'
import type { DatabaseUse, FoundDatabase } from '../api/setup'

export interface DatabaseDraft {
  host: string
  user: string
  password: string
  name: string
}
export type DatabaseField = keyof DatabaseDraft

// What a database in use may be: taken after a confirmed warning, or not at all.
export type InUsePolicy = 'confirm' | 'refuse'

export interface PostgresDatabaseOptions {
  enabled: () => boolean
  discover: (login: { host: string; user: string; password: string }) => Promise<FoundDatabase[]>
  // `confirmed`: the chosen database is in use and its warning was confirmed.
  probe: (database: DatabaseDraft, confirmed: boolean) => Promise<void>
  // A failure's fault, for the owner to show.
  onFault: (fault: Fault, err: unknown) => void
  // Called when a search has found the databases, so that the owner can
  // drop the faults of earlier attempts.
  onDiscovered?: () => void
  inUse?: InUsePolicy
}

const filled = (s: string) => s.trim() !== ''

export function usePostgresDatabase(o: PostgresDatabaseOptions) {
  const policy: InUsePolicy = o.inUse ?? 'refuse'
  const draft = reactive<DatabaseDraft>({ host: '', user: '', password: '', name: '' })
  const databases = ref<FoundDatabase[]>([])
  const confirmed = ref(false)
  const verified = ref(false)
  const discovering = ref(false)
  const checking = ref(false)
  let generation = 0

  function useOf(name: string): DatabaseUse | undefined {
    return databases.value.find((d) => d.name === name)?.use
  }
  // Whether a database of the list may be chosen at all.
  function selectable(d: FoundDatabase): boolean {
    return d.use === undefined || policy === 'confirm'
  }
  const chosenUse = computed(() => useOf(draft.name))

  function update(field: DatabaseField, value: string): void {
    draft[field] = value
    if (field !== 'name') {
      databases.value = []
      draft.name = ''
    }
    confirmed.value = false
    verified.value = false
    generation++
  }

  function confirmUse(on: boolean): void {
    confirmed.value = on && chosenUse.value !== undefined
    verified.value = false
    generation++
  }

  const canDiscover = computed(
    () => o.enabled() && filled(draft.host) && filled(draft.user) && filled(draft.password) && !discovering.value,
  )
  const canCheck = computed(() => {
    const chosen = databases.value.find((d) => d.name === draft.name)
    if (!chosen || !selectable(chosen)) return false
    return canDiscover.value && (chosen.use === undefined || confirmed.value) && !checking.value
  })

  async function discover(): Promise<void> {
    if (!canDiscover.value) return
    const mine = generation
    const chosen = draft.name
    databases.value = []
    draft.name = ''
    confirmed.value = false
    discovering.value = true
    try {
      const found = await o.discover({ host: draft.host.trim(), user: draft.user.trim(), password: draft.password })
      if (mine !== generation) return
      const seen = new Set<string>()
      databases.value = found.filter((d) => !seen.has(d.name) && seen.add(d.name))
      const again = databases.value.find((d) => d.name === chosen)
      if (again && again.use === undefined) draft.name = chosen
      o.onDiscovered?.()
    } catch (err) {
      if (mine === generation) o.onFault(faultOf(err), err)
    } finally {
      discovering.value = false
    }
  }

  // Answers whether the chosen database is verified.
  async function check(): Promise<boolean> {
    if (verified.value) return true
    if (!canCheck.value) return false
    const mine = generation
    checking.value = true
    try {
      await o.probe({ ...draft }, confirmed.value)
      if (mine !== generation) return false
      verified.value = true
      return true
    } catch (err) {
      if (mine === generation) o.onFault(faultOf(err), err)
      return false
    } finally {
      checking.value = false
    }
  }

  function dropVerification(): void {
    verified.value = false
    generation++
  }

  function clear(): void {
    draft.password = ''
    databases.value = []
    confirmed.value = false
    verified.value = false
    generation++
  }

  return {
    draft, databases, confirmed, chosenUse, verified, discovering, checking, canDiscover, canCheck, policy,
    selectable, update, confirmUse, discover, check, dropVerification, clear,
  }
}

export type PostgresDatabase = ReturnType<typeof usePostgresDatabase>
