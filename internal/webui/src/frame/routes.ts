// The client routes, built from the navigation table and the fixed routes.

import type { Component } from 'vue'
import type { RouteRecordRaw } from 'vue-router'
import SignInView from '../views/signin/SignInView.vue'
import { FEATURES, FLAT_NAVIGATION, USER_MENU, type NavEntry } from './navigation'

export type ViewLoader = () => Promise<Component | { default: Component }>

const placeholder: ViewLoader = () => import('../views/placeholder/PlaceholderView.vue')
// The sign-in view is part of the first chunk: it is what a signed-out
// window shows first.
const signIn: ViewLoader = () => Promise.resolve(SignInView)

// The print log and the Defektur fulfilment, which replace their placeholders.
const PRINTING_VIEWS: Readonly<Record<string, ViewLoader>> = {
  'printing/PrintingView': () => import('../views/printing/PrintingView.vue'),
  'batch-production/DefekturFulfillmentView': () => import('../views/batch-production/DefekturFulfillmentView.vue'),
}

// The view modules by name. Views whose screens have not arrived yet show the
// placeholder view inside the page shell; each view swaps its own entry.
const VIEW_LIST: Record<string, ViewLoader> = {
  SetupView: () => import('../views/setup/SetupView.vue'),
  SignInView: signIn,
  'account/AccountView': placeholder,
  'batch-production/BatchProductionView': () => import('../views/batch-production/BatchProductionView.vue'),
  'batch-production/DefekturFulfillmentView': placeholder,
  'consumables/ConsumablesView': placeholder,
  'help/HelpView': placeholder,
  'installation/InstallationView': () => import('../views/installation/InstallationView.vue'),
  'inventory/InventoryView': placeholder,
  'notfound/NotFoundView': () => import('../views/notfound/NotFoundView.vue'),
  'orders/OrdersView': () => import('../views/orders/OrdersView.vue'),
  'placeholder/PlaceholderView': placeholder,
  'printing/PrintingView': placeholder,
  'protocols/ProtocolsView': () => import('../views/protocols/ProtocolsView.vue'),
  'server/ServerManagementView': () => import('../views/server/ServerManagementView.vue'),
  'settings/SettingsView': placeholder,
  'setup/SetupEntryView': () => import('../views/setup/SetupEntryView.vue'),
  'start/StartView': placeholder,
  'stations/StationsView': () => import('../views/stations/StationsView.vue'),
  'test-mode/TestModeView': placeholder,
  ...PRINTING_VIEWS,
}

// The staff's side pages.
const STAFF_PAGE_VIEWS: Record<string, ViewLoader> = {
  'account/AccountView': () => import('../views/account/AccountView.vue'),
  'consumables/ConsumablesView': () => import('../views/consumables/ConsumablesView.vue'),
  'help/HelpView': () => import('../views/help/HelpView.vue'),
  'inventory/InventoryView': () => import('../views/inventory/InventoryView.vue'),
  'settings/SettingsView': () => import('../views/settings/SettingsView.vue'),
  'start/StartView': () => import('../views/start/StartView.vue'),
}

export const VIEWS: Readonly<Record<string, ViewLoader>> = { ...VIEW_LIST, ...STAFF_PAGE_VIEWS }

function viewOf(views: Record<string, ViewLoader>, name: string, key: string): ViewLoader {
  const view = views[name]
  if (!view) throw new Error(`The navigation view ${name} for ${key} is missing.`)
  return view
}

export function buildRoutes(
  entries: NavEntry[] = [...FLAT_NAVIGATION, ...USER_MENU],
  views: Record<string, ViewLoader> = VIEWS,
): RouteRecordRaw[] {
  const routes: RouteRecordRaw[] = []
  const seen = new Set<string>()
  for (const entry of entries) {
    if (entry.target) continue
    if (entry.feature && !FEATURES[entry.feature]) continue
    const path = entry.to.split('?')[0]
    if (seen.has(path)) continue
    if (!entry.view) throw new Error(`The navigation entry ${entry.key} has no view.`)
    seen.add(path)
    routes.push({
      path,
      name: path,
      component: viewOf(views, entry.view, entry.key),
      meta: { chrome: true, labelKey: entry.labelKey },
    })
  }
  routes.push(
    { path: '/setup', name: 'setup', component: views['setup/SetupEntryView'], meta: { chrome: false } },
    { path: '/installation', name: 'installation', component: views['setup/SetupEntryView'], meta: { chrome: false } },
    { path: '/server', name: 'server', component: views['server/ServerManagementView'], meta: { chrome: false } },
    { path: '/sign-in', name: 'signIn', component: views['SignInView'], meta: { chrome: false } },
    { path: '/:rest(.*)*', name: 'notFound', component: views['notfound/NotFoundView'], meta: { chrome: true } },
  )
  return routes
}
