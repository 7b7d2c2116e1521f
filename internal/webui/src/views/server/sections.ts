// The console's sections: their groups, labels and icons, and which panels
// live how long.

import type { Component } from 'vue'
import {
  Activity, BarChart3, Building2, DatabaseBackup, FileText, Handshake, LifeBuoy, Link2, Lock, MonitorSmartphone,
  Settings, ShieldCheck, ShoppingBag, UserLock, Workflow,
} from 'lucide-vue-next'

export type SectionKey =
  | 'sync' | 'statistics' | 'pharmacy' | 'purchasing' | 'workflows' | 'documents' | 'operations'
  | 'pairing' | 'clients' | 'locks' | 'privacy' | 'partner' | 'security' | 'backups'
export type ConsoleSection = SectionKey | 'recovery'
export type SectionGroup = 'overview' | 'pharmacy' | 'workstations' | 'administration'

export interface SectionEntry {
  key: ConsoleSection
  labelKey: string
  icon: Component
}
export interface SectionGroupEntry {
  key: SectionGroup | 'recovery'
  labelKey: string
  entries: SectionEntry[]
}

export const SECTION_GROUPS: readonly SectionGroupEntry[] = [
  {
    key: 'overview',
    labelKey: 'serverNavigation.groupOverview',
    entries: [
      { key: 'sync', labelKey: 'serverNavigation.sync', icon: Activity },
      { key: 'statistics', labelKey: 'serverNavigation.statistics', icon: BarChart3 },
    ],
  },
  {
    key: 'pharmacy',
    labelKey: 'serverNavigation.groupPharmacy',
    entries: [
      { key: 'pharmacy', labelKey: 'serverNavigation.pharmacy', icon: Building2 },
      { key: 'purchasing', labelKey: 'nav.inventoryPurchasing', icon: ShoppingBag },
      { key: 'workflows', labelKey: 'serverNavigation.workflows', icon: Workflow },
      { key: 'documents', labelKey: 'serverNavigation.documents', icon: FileText },
      { key: 'operations', labelKey: 'serverNavigation.operations', icon: Settings },
    ],
  },
  {
    key: 'workstations',
    labelKey: 'serverNavigation.groupWorkstations',
    entries: [
      { key: 'pairing', labelKey: 'serverNavigation.pairing', icon: Link2 },
      { key: 'clients', labelKey: 'serverNavigation.clients', icon: MonitorSmartphone },
      { key: 'locks', labelKey: 'serverNavigation.orderLocks', icon: Lock },
    ],
  },
  {
    key: 'administration',
    labelKey: 'serverNavigation.groupAdministration',
    entries: [
      { key: 'privacy', labelKey: 'serverNavigation.privacy', icon: UserLock },
      { key: 'partner', labelKey: 'serverNavigation.partner', icon: Handshake },
      { key: 'security', labelKey: 'serverNavigation.security', icon: ShieldCheck },
      { key: 'backups', labelKey: 'serverNavigation.backups', icon: DatabaseBackup },
    ],
  },
]

export const RECOVERY_GROUPS: readonly SectionGroupEntry[] = [
  {
    key: 'recovery',
    labelKey: 'serverNavigation.title',
    entries: [{ key: 'recovery', labelKey: 'serverRecoveryStatus.title', icon: LifeBuoy }],
  },
]

export const DEFAULT_SECTION: SectionKey = 'sync'
export const SETTINGS_SECTIONS = ['documents', 'operations', 'privacy'] as const
export type SettingsSection = (typeof SETTINGS_SECTIONS)[number]
// Mounted the first time they are chosen and kept while hidden.
export const LAZY_KEPT = ['pharmacy', 'workflows', 'settings'] as const
export type LazyPanel = (typeof LAZY_KEPT)[number]
// Whose table pages follow the shared settings' page size.
export const PAGED_SECTIONS: readonly ConsoleSection[] = ['clients', 'locks', 'statistics']

export function labelKeyOf(section: ConsoleSection): string {
  for (const group of [...SECTION_GROUPS, ...RECOVERY_GROUPS]) {
    const entry = group.entries.find((e) => e.key === section)
    if (entry) return entry.labelKey
  }
  return 'serverManagement.title'
}

export function lazyPanelOf(section: ConsoleSection): LazyPanel | undefined {
  if (section === 'pharmacy' || section === 'workflows') return section
  if ((SETTINGS_SECTIONS as readonly string[]).includes(section)) return 'settings'
  return undefined
}
