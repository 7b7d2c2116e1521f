// The shared settings form's editor: the settings routes through the
// revisioned draft editor, blocked while a data refresh runs.

import type { ApiClient } from '../../../api/client'
import { readSharedSettings, saveSharedSettings, type SharedSettings } from '../../../api/sharedSettings'
import { useRevisionedDraft } from '../useRevisionedDraft'
import { numericChanges, settingsChanges, settingsFormOf, type SettingsForm } from './settingsForm'

export function useServerSettings(
  api: ApiClient,
  o: { enabled: () => boolean; refreshing: () => boolean; refreshState: () => void },
) {
  return useRevisionedDraft<SharedSettings, SettingsForm, Record<string, unknown>>({
    read: (load) => readSharedSettings(api, load),
    write: async (revision, changes, signal) =>
      saveSharedSettings(api, { revision, settings: numericChanges(changes) }, { signal }),
    draftOf: (stored) => settingsFormOf(stored.settings),
    changes: settingsChanges,
    enabled: o.enabled,
    blocked: o.refreshing,
    refreshState: o.refreshState,
    topics: ['settings'],
  })
}
