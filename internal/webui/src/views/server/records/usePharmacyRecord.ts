// The pharmacy's master data: the nine editable members under the rules of
// the revisioned draft editor; a save sends all nine.

import { computed, ref, watch } from 'vue'
import type { ApiClient } from '../../../api/client'
import {
  PHARMACY_EDITABLE, readPharmacy, savePharmacy, type PharmacyDraft, type PharmacyRecord,
} from '../../../api/serverRecords'
import { deepDifference, hasMembers } from '../../../lib/deepDiff'
import { useRevisionedDraft } from '../useRevisionedDraft'

export function pharmacyDraftOf(record: PharmacyRecord): PharmacyDraft {
  return Object.fromEntries(PHARMACY_EDITABLE.map((m) => [m, record.pharmacy[m]])) as PharmacyDraft
}

export function usePharmacyRecord(
  api: ApiClient,
  o: { enabled: () => boolean; refreshing: () => boolean; refreshState: () => void },
) {
  const editor = useRevisionedDraft<PharmacyRecord, PharmacyDraft, Partial<PharmacyDraft>>({
    read: (load) => readPharmacy(api, load),
    write: (revision, draft, signal) => savePharmacy(api, { revision, pharmacy: draft as PharmacyDraft }, { signal }),
    draftOf: pharmacyDraftOf,
    // Any difference sends the whole draft.
    changes: (stored, draft) => (hasMembers(deepDifference(stored, draft)) ? { ...draft } : {}),
    enabled: o.enabled,
    blocked: o.refreshing,
    refreshState: o.refreshState,
    topics: ['settings'],
  })
  // Each record received loads the logo afresh.
  const logoVersion = ref(0)
  watch(editor.stored, () => logoVersion.value++)
  const logoFailed = ref(false)
  watch(logoVersion, () => (logoFailed.value = false))
  const record = computed(() => editor.stored.value)
  return { editor, logoVersion, logoFailed, record }
}
