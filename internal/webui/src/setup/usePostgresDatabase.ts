// The PostgreSQL database fields' controller: the login, the databases it
// finds on the server, the one chosen and whether it passed its check. Any
// edit starts a new generation; answers of an older one are dropped.

import { computed, reactive, ref } from 'vue'
import { faultOf, type Fault } from '../api/fault'

export interface DatabaseDraft {
  host: string
  user: string
  password: string
  name: string
}
export type DatabaseField = keyof DatabaseDraft

export interface PostgresDatabaseOptions {
  enabled: () => boolean
  discover: (login: { host: string; user: string; password: string }) => Promise<string[]>
  probe: (database: DatabaseDraft) => Promise<void>
  // A failure's fault, for the owner to show.
  onFault: (fault: Fault, err: unknown) => void
}

const filled = (s: string) => s.trim() !== ''

export function usePostgresDatabase(o: PostgresDatabaseOptions) {
  const draft = reactive<DatabaseDraft>({ host: '', user: '', password: '', name: '' })
  const databases = ref<string[]>([])
  const verified = ref(false)
  const discovering = ref(false)
  const checking = ref(false)
  let generation = 0

  function update(field: DatabaseField, value: string): void {
    draft[field] = value
    if (field !== 'name') {
      databases.value = []
      draft.name = ''
    }
    verified.value = false
    generation++
  }

  const canDiscover = computed(
    () => o.enabled() && filled(draft.host) && filled(draft.user) && filled(draft.password) && !discovering.value,
  )
  const canCheck = computed(() => canDiscover.value && databases.value.includes(draft.name) && !checking.value)

  async function discover(): Promise<void> {
    if (!canDiscover.value) return
    const mine = generation
    const chosen = draft.name
    databases.value = []
    draft.name = ''
    discovering.value = true
    try {
      const found = await o.discover({ host: draft.host.trim(), user: draft.user.trim(), password: draft.password })
      if (mine !== generation) return
      databases.value = [...new Set(found)]
      if (databases.value.includes(chosen)) draft.name = chosen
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
      await o.probe({ ...draft })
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
    verified.value = false
    generation++
  }

  return { draft, databases, verified, discovering, checking, canDiscover, canCheck, update, discover, check, dropVerification, clear }
}

export type PostgresDatabase = ReturnType<typeof usePostgresDatabase>
