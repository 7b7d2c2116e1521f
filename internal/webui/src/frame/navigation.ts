// The navigation table: one table drives the routes, the sidebar and the
// breadcrumb.

import type { Component } from 'vue'
import {
  BookCheck, Boxes, ClipboardCheck, ClipboardPen, Computer, FileCheck, FilePenLine, FileText,
  FlaskConical, House, LayoutGrid, LifeBuoy, LockKeyhole, Package, PackageOpen, PackageSearch,
  Pill, Printer, Scale, ScrollText, Settings, ShieldCheck, TestTubeDiagonal, User, Warehouse,
} from 'lucide-vue-next'

export type Section =
  | 'home' | 'operations' | 'batchProduction' | 'protocols' | 'goods' | 'devices' | 'administration'
export type Role = 'staff' | 'pharmacist' | 'tenantAdmin'

export interface NavEntry {
  key: string
  labelKey: string
  to: string
  icon: Component
  section?: Section
  view?: string
  badge?: string
  children?: NavEntry[]
  hidden?: boolean
  roles?: Role[]
  feature?: string
  target?: 'portal'
  requires?: string
}

export const SECTIONS: ReadonlyArray<{ key: Section; headingKey?: string }> = [
  { key: 'home' },
  { key: 'operations', headingKey: 'shell.sectionOperations' },
  { key: 'batchProduction', headingKey: 'nav.batchProduction' },
  { key: 'protocols', headingKey: 'nav.protocols' },
  { key: 'goods', headingKey: 'shell.sectionGoods' },
  { key: 'devices', headingKey: 'nav.settingsDevices' },
  { key: 'administration', headingKey: 'shell.sectionAdministration' },
]

// Build features; nothing in the application turns them on.
export const FEATURES: Readonly<Record<string, boolean>> = { consumables: false, printSuite: false }

export const NAVIGATION: NavEntry[] = [
  { key: 'start', labelKey: 'nav.start', to: '/', section: 'home', view: 'start/StartView', icon: House, badge: 'dailyPharmacistMissing' },
  {
    key: 'stations', labelKey: 'nav.stations', to: '/stations', section: 'operations', view: 'stations/StationsView', icon: LayoutGrid,
    children: [
      { key: 'ordersPrescriptions', labelKey: 'nav.ordersPrescriptions', to: '/orders?view=prescriptions', view: 'orders/OrdersView', icon: FileCheck },
      { key: 'stationsOffice', labelKey: 'nav.stationsOffice', to: '/stations?room=office', icon: ClipboardCheck },
      { key: 'stationsFilling', labelKey: 'nav.stationsFilling', to: '/stations?room=filling', icon: Pill },
    ],
  },
  { key: 'ordersLocks', labelKey: 'nav.ordersLocks', to: '/orders?view=locks', section: 'operations', view: 'orders/OrdersView', icon: LockKeyhole },
  { key: 'printing', labelKey: 'nav.printing', to: '/printing', section: 'protocols', view: 'printing/PrintingView', icon: Printer },
  { key: 'orders', labelKey: 'nav.orders', to: '/orders', section: 'operations', view: 'orders/OrdersView', icon: FileCheck, hidden: true },
  {
    key: 'protocols', labelKey: 'nav.protocols', to: '/protocols', section: 'protocols', view: 'protocols/ProtocolsView', icon: FilePenLine,
    children: [
      { key: 'protocolsPrescriptions', labelKey: 'nav.protocolsPrescriptions', to: '/protocols?view=prescriptions', icon: ClipboardPen },
      { key: 'protocolsBatch', labelKey: 'nav.protocolsBatch', to: '/protocols?view=batch', icon: BookCheck },
      { key: 'printingLogs', labelKey: 'nav.printLogs', to: '/printing?view=logs', view: 'printing/PrintingView', icon: ScrollText },
    ],
  },
  {
    key: 'batchProduction', labelKey: 'nav.batchProduction', to: '/batch-production', section: 'batchProduction', view: 'batch-production/BatchProductionView', icon: FlaskConical,
    children: [
      { key: 'batchProductionManufacture', labelKey: 'nav.batchProductionManufacture', to: '/batch-production?view=manufacture', icon: TestTubeDiagonal },
      { key: 'batchProductionStock', labelKey: 'nav.batchProductionStock', to: '/batch-production?view=stock', icon: PackageOpen },
      { key: 'batchProductionDocuments', labelKey: 'nav.batchProductionDocuments', to: '/batch-production?view=product-types', icon: FileText },
      { key: 'batchFulfilment', labelKey: 'nav.batchFulfilment', to: '/batch-fulfilment', view: 'batch-production/DefekturFulfillmentView', icon: PackageSearch },
    ],
  },
  {
    key: 'inventory', labelKey: 'nav.inventory', to: '/inventory', section: 'goods', view: 'inventory/InventoryView', icon: Boxes,
    children: [{ key: 'inventoryStock', labelKey: 'nav.inventoryStock', to: '/inventory?view=stock', icon: Warehouse }],
  },
  { key: 'consumables', labelKey: 'nav.consumables', to: '/consumables', section: 'goods', view: 'consumables/ConsumablesView', icon: Package, roles: ['tenantAdmin'], feature: 'consumables' },
  { key: 'administration', labelKey: 'nav.administration', to: '/users', section: 'administration', icon: ShieldCheck, target: 'portal', roles: ['pharmacist'] },
  { key: 'help', labelKey: 'nav.help', to: '/help', section: 'administration', view: 'help/HelpView', icon: LifeBuoy },
  {
    key: 'settings', labelKey: 'nav.settings', to: '/settings', section: 'devices', view: 'settings/SettingsView', icon: Settings,
    children: [
      { key: 'settingsDevices', labelKey: 'nav.settingsDevices', to: '/settings?view=devices', icon: Computer, hidden: true },
      { key: 'settingsPrinters', labelKey: 'nav.settingsPrinters', to: '/settings?view=printers', icon: Printer },
      { key: 'settingsScale', labelKey: 'settings.scaleSetupTitle', to: '/settings?view=scale', icon: Scale },
    ],
  },
]

export const USER_MENU: NavEntry[] = [
  { key: 'account', labelKey: 'user.account', to: '/account', view: 'account/AccountView', icon: User, hidden: true },
]

// Parents become hidden entries without children; each child takes its
// parent's properties where it has none of its own. Help and the portal link
// are hidden, so the sidebar shows single links only.
const PARENTS = new Set(['stations', 'printing', 'protocols', 'batchProduction', 'settings', 'inventory'])

export function flatten(entries: NavEntry[]): NavEntry[] {
  const out: NavEntry[] = []
  for (const entry of entries) {
    const { children, ...own } = entry
    if (PARENTS.has(entry.key) || (children && children.length > 0)) {
      out.push({ ...own, hidden: true })
      for (const child of children ?? []) {
        out.push({
          ...child,
          section: child.section ?? entry.section,
          view: child.view ?? entry.view,
          roles: child.roles ?? entry.roles,
          feature: child.feature ?? entry.feature,
          icon: child.icon ?? entry.icon,
        })
      }
      continue
    }
    out.push({ ...own, hidden: own.hidden || own.key === 'help' || own.key === 'administration' })
  }
  return out
}

export const FLAT_NAVIGATION: NavEntry[] = flatten(NAVIGATION)

export function rolesOf(role: unknown): Role[] {
  switch (role) {
    case 'admin':
      return ['staff', 'pharmacist', 'tenantAdmin']
    case 'pharmacist':
      return ['staff', 'pharmacist']
    default:
      return ['staff']
  }
}

export interface VisibilityContext {
  roles: Role[]
  flags?: Record<string, boolean | undefined>
  portalUrl?: string
}

function portalBase(portalUrl: string | undefined): string {
  return (portalUrl ?? '').trim().replace(/\/+$/, '')
}

export function portalHref(entry: NavEntry, ctx: VisibilityContext): string | undefined {
  if (entry.target !== 'portal') return undefined
  const base = portalBase(ctx.portalUrl)
  return base === '' ? undefined : base + entry.to
}

function shown(entry: NavEntry, ctx: VisibilityContext): boolean {
  if (entry.hidden) return false
  if (entry.target && portalBase(ctx.portalUrl) === '') return false
  if (entry.feature && !FEATURES[entry.feature]) return false
  if (entry.requires && ctx.flags?.[entry.requires] !== true) return false
  if (entry.roles && !entry.roles.some((r) => ctx.roles.includes(r))) return false
  return true
}

export function visibleSections(entries: NavEntry[], ctx: VisibilityContext) {
  return SECTIONS.map((section) => ({
    ...section,
    entries: entries.filter((e) => e.section === section.key && shown(e, ctx)),
  })).filter((s) => s.entries.length > 0)
}

function splitAddress(address: string): { path: string; query: URLSearchParams } {
  const noHash = address.split('#')[0]
  const at = noHash.indexOf('?')
  return {
    path: at >= 0 ? noHash.slice(0, at) : noHash,
    query: new URLSearchParams(at >= 0 ? noHash.slice(at + 1) : ''),
  }
}

export function pathOf(key: string): string | undefined {
  const entry = [...FLAT_NAVIGATION, ...USER_MENU].find((e) => e.key === key)
  return entry ? splitAddress(entry.to).path : undefined
}

// The active entries for an address: shown entries first, then hidden ones.
export function activeKeys(entries: NavEntry[], address: string, ctx?: VisibilityContext): string[] {
  const { path, query } = splitAddress(address)
  if (path === '/settings') {
    const view = query.get('view')
    let normal = 'printers'
    if (view === 'printers' || view === 'scale') normal = view
    else if (view === 'devices') normal = query.get('device') === 'scale' ? 'scale' : 'printers'
    query.set('view', normal)
  }
  const context = ctx ?? { roles: ['staff', 'pharmacist', 'tenantAdmin'], portalUrl: 'x' }
  const ordered = [...entries.filter((e) => shown(e, context)), ...entries.filter((e) => !shown(e, context))]
  const match = ordered.find((e) => {
    if (e.target) return false
    const to = splitAddress(e.to)
    if (to.path !== path) return false
    for (const [name, value] of to.query) if (query.get(name) !== value) return false
    return true
  })
  return match ? [match.key] : []
}

// The entry an address shows, as the sidebar marks it: its label heads the
// breadcrumb and names the view.
export function activeEntry(entries: NavEntry[], address: string, ctx?: VisibilityContext): NavEntry | undefined {
  const key = activeKeys(entries, address, ctx)[0]
  return key === undefined ? undefined : entries.find((e) => e.key === key)
}

// Each path with roles (entries with a target left out).
export function restrictedPaths(): Array<{ path: string; roles: Role[] }> {
  return FLAT_NAVIGATION.filter((e) => e.roles && !e.target).map((e) => ({
    path: splitAddress(e.to).path,
    roles: e.roles!,
  }))
}
