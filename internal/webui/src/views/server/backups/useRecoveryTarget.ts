// The database prepared as the target of a future recovery: a separate,
// empty database, checked as such, then stored. Saving counts as done only
// when the answer and the record read again agree.

import { computed, ref } from 'vue'
import type { ApiClient } from '../../../api/client'
import { faultOf, isUnauthorized, type Fault } from '../../../api/fault'
import { notify, showFault } from '../../../api/notices'
import {
  discoverRecoveryDatabases, probeRecoveryTarget, readRecoveryTarget, saveRecoveryTarget, type RecoveryTarget,
} from '../../../api/serverBackups'
import { reloadOnDataChange } from '../../../frame/dataChanges'
import { usePageState } from '../../../frame/pageState'
import { usePostgresDatabase, type DatabaseField } from '../../../setup/usePostgresDatabase'

export function useRecoveryTarget(api: ApiClient, o: { enabled: () => boolean; refreshState: () => void }) {
  const page = usePageState<RecoveryTarget>((load) => readRecoveryTarget(api, { ...load, background: true }), {
    immediate: false,
  })
  const fault = ref<Fault | null>(null)
  const saving = ref(false)
  const acknowledged = ref(false)
  let stateAsked = false

  function report(f: Fault, err: unknown): void {
    fault.value = f
    showFault(f)
    if (isUnauthorized(err)) stateAsked = true
    if (stateAsked && !busy.value) askForState()
  }
  function askForState(): void {
    stateAsked = false
    o.refreshState()
  }
  const database = usePostgresDatabase({
    enabled: () => o.enabled() && !saving.value,
    discover: (login) => discoverRecoveryDatabases(api, login),
    probe: (d) => probeRecoveryTarget(api, d),
    onFault: report,
  })
  const busy = computed(() => saving.value || database.discovering.value || database.checking.value)

  let loaded = false
  reloadOnDataChange(({ signal }) => page.reload({ background: true, signal }), () => o.enabled() && !busy.value, [
    'settings',
    'backups',
  ])
  function firstLoad(): void {
    if (!loaded && o.enabled()) {
      loaded = true
      void page.reload()
    }
  }

  function edit(field: DatabaseField, value: string): void {
    database.update(field, value)
    acknowledged.value = false
    fault.value = null
  }
  function acknowledge(on: boolean): void {
    acknowledged.value = on
    if (!on) database.dropVerification()
  }
  const canProbe = computed(() => o.enabled() && acknowledged.value && database.canCheck.value && !busy.value)
  const canSave = computed(() => o.enabled() && acknowledged.value && database.verified.value && !busy.value)

  async function probe(): Promise<void> {
    if (!canProbe.value) return
    fault.value = null
    await database.check()
    if (stateAsked) askForState()
  }

  async function save(): Promise<void> {
    if (!canSave.value) return
    const sent = { ...database.draft, host: database.draft.host.trim(), user: database.draft.user.trim() }
    saving.value = true
    fault.value = null
    let answer: RecoveryTarget | null = null
    let failure: Fault | null = null
    let unauthorized = false
    try {
      try {
        answer = await saveRecoveryTarget(api, sent)
      } catch (err) {
        failure = faultOf(err)
        unauthorized = isUnauthorized(err)
      }
      database.clear()
      acknowledged.value = false
      await page.reload({ background: true })
      const record = page.data.value
      const agreed =
        answer?.configured === true &&
        record?.configured === true &&
        answer.databaseName === sent.name &&
        record.databaseName === sent.name &&
        answer.verifiedAt === record.verifiedAt
      if (agreed) {
        notify({ kind: 'success', key: 'serverRecoveryTarget.saved', params: { name: sent.name } })
        return
      }
      fault.value = failure ?? page.error.value ?? { code: 'internal.error' }
      showFault(fault.value)
    } finally {
      saving.value = false
      if (unauthorized || stateAsked) askForState()
    }
  }
  return { page, database, fault, busy, acknowledged, canProbe, canSave, firstLoad, edit, acknowledge, probe, save }
}
