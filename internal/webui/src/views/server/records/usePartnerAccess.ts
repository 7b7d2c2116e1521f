// The stored access to the partner platform: the record shows host and
// address, never the secrets; a save puts what was typed, empty secrets
// keeping the stored ones. The card has no rebase: a newer record replaces
// the form.

import { computed, getCurrentInstance, onBeforeUnmount, ref, watch } from 'vue'
import type { ApiClient } from '../../../api/client'
import { isUnauthorized } from '../../../api/fault'
import { notify } from '../../../api/notices'
import type { PartnerConnection } from '../../../api/serverConsole'
import { readPartnerAccess, savePartnerAccess, type PartnerAccess } from '../../../api/serverRecords'
import { reloadOnDataChange } from '../../../frame/dataChanges'
import { usePageState } from '../../../frame/pageState'
import { serialLoads } from '../../../frame/serialLoads'
import { useAction } from '../../../lib/action'
import { emptyPartner, type ProbeStatuses } from '../../../setup/partner'
import { unclearOutcome } from '../useRevisionedDraft'

export function usePartnerAccess(api: ApiClient, o: { enabled: () => boolean; refreshState: () => void }) {
  const reads = serialLoads((load) => readPartnerAccess(api, load))
  const page = usePageState<PartnerAccess>(reads.load)
  const form = ref<PartnerConnection>(emptyPartner())
  const save = useAction()
  const succeeded = ref(false)

  function resetFrom(record: PartnerAccess | undefined): void {
    form.value = { apiKey: '', interim: { host: record?.host ?? '', email: record?.email ?? '', password: '' } }
  }
  watch(page.data, (record) => resetFrom(record), { immediate: true })

  const dirty = computed(() => {
    const r = page.data.value
    const f = form.value
    return f.apiKey !== '' || f.interim.password !== '' || f.interim.host !== (r?.host ?? '') || f.interim.email !== (r?.email ?? '')
  })
  const disabled = computed(() => !o.enabled() || save.pending.value || page.loading.value || !page.data.value)
  const status = computed<ProbeStatuses>(() => {
    if (save.pending.value) return { api: 'testing', interim: 'testing' }
    if (succeeded.value) return { api: 'success', interim: 'success' }
    return { api: 'idle', interim: 'idle' }
  })

  reloadOnDataChange(
    ({ signal }) => page.reload({ background: true, signal }),
    () => o.enabled() && !save.pending.value && !dirty.value,
    ['settings'],
  )

  function update(next: PartnerConnection): void {
    if (disabled.value) return
    form.value = next
    succeeded.value = false
    save.reset()
  }

  async function submit(): Promise<void> {
    const record = page.data.value
    if (!record || disabled.value) return
    let failure: unknown = null
    const done = await save.run(async () => {
      try {
        await savePartnerAccess(api, { revision: record.revision, partner: form.value })
        return true
      } catch (err) {
        failure = err
        throw err
      }
    })
    if (done) {
      succeeded.value = true
      notify({ kind: 'success', key: 'serverPartner.saved' })
      resetFrom(record)
      void page.reload({ background: true })
    } else if (isUnauthorized(failure)) {
      o.refreshState()
    } else if (unclearOutcome(failure)) {
      void page.reload({ background: true })
    }
  }

  if (getCurrentInstance()) {
    onBeforeUnmount(() => {
      reads.cancel()
      form.value = emptyPartner()
    })
  }
  return { page, form, dirty, disabled, status, save, update, submit }
}
