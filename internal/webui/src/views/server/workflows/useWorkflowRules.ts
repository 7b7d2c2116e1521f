// The rules card's editor: the workflow member of the shared settings, one
// area saved at a time, the other areas' unsaved edits kept across a save.

import type { Ref } from 'vue'
import type { ApiClient } from '../../../api/client'
import { ApiFailure } from '../../../api/fault'
import { readSharedSettings, saveSharedSettings, type SharedSettings } from '../../../api/sharedSettings'
import { deepCopy, isJsonObject } from '../../../lib/deepDiff'
import { useRevisionedDraft } from '../useRevisionedDraft'
import { areaChanges, rulesAfterSave, type Area, type WorkflowRules } from './workflowRules'

export function rulesOf(stored: SharedSettings): WorkflowRules {
  return deepCopy((stored.settings.workflow ?? {}) as WorkflowRules)
}

export function useWorkflowRules(
  api: ApiClient,
  area: Ref<Area>,
  o: { enabled: () => boolean; refreshing: () => boolean; refreshState: () => void },
) {
  return useRevisionedDraft<SharedSettings, WorkflowRules, Record<string, unknown>>({
    read: async (load) => {
      const stored = await readSharedSettings(api, load)
      if (!isJsonObject(stored.settings.workflow)) throw new ApiFailure(503, { code: 'internal.unavailable' })
      return stored
    },
    write: (revision, changes, signal) => saveSharedSettings(api, { revision, settings: changes }, { signal }),
    draftOf: rulesOf,
    changes: (stored, draft) => areaChanges(stored, draft, area.value),
    savedDraft: (next, previous, sent) => rulesAfterSave(next, previous, sent, area.value),
    enabled: o.enabled,
    blocked: o.refreshing,
    refreshState: o.refreshState,
    topics: ['settings', 'stations'],
  })
}
