// Boot: language, outside links, application and store, gate, catalogue,
// router with its guards and the failure handling; mounted once the first
// address is resolved. The root component creates the application's API
// client; the gate has a plain one of its own.

import { createApp } from 'vue'
import { createPinia } from 'pinia'
import { createRouter, createWebHistory } from 'vue-router'
import 'vue-sonner/style.css'
import './styles/main.css'
import App from './App.vue'
import { createApiClient } from './api/client'
import { setNoticeTranslator } from './api/notices'
import { installFailureHandling } from './failures/capture'
import { frontendReporter } from './failures/report'
import { createGate, GATE_KEY } from './frame/gate'
import { guardRoutes, navigateForLanguageSwitch } from './frame/guards'
import { loadLayout } from './frame/layoutLoader'
import { leaveToastsWithPage } from './frame/pageToasts'
import { adoptPharmacyLanguage } from './frame/languageAdoption'
import { takeTokenFromAddress } from './frame/qesAgent'
import { installExternalLinks } from './frame/reload'
import { buildRoutes } from './frame/routes'
import { createCatalogue, setLanguageSwitchHooks, translatorOf } from './i18n/catalogue'
import { addressWithLanguage, DEFAULT_LANGUAGE, languageFromQuery } from './i18n/languages'
import { useSession } from './session/store'

const named = languageFromQuery(window.location.search)
const language = named ?? DEFAULT_LANGUAGE
document.documentElement.lang = language
takeTokenFromAddress(window)
installExternalLinks(window)

const app = createApp(App)
const pinia = createPinia()
app.use(pinia)
const store = useSession(pinia)
store.setLocale(language, named !== undefined)

const gate = createGate(createApiClient(), (session, options) => store.applySession(session, options))
app.provide(GATE_KEY, gate)

const catalogue = createCatalogue(language)
app.use(catalogue)
const t = translatorOf(catalogue)
setNoticeTranslator(t)
adoptPharmacyLanguage(store, catalogue)

const router = createRouter({ history: createWebHistory(), routes: buildRoutes() })
guardRoutes(router, gate)
leaveToastsWithPage(router)
// A page inside the layout shows once the layout's chunk is there; a chunk
// that does not load leaves the layout to report it.
router.beforeResolve(async (to) => {
  if (to.meta.chrome === true) await loadLayout().catch(() => undefined)
})
app.use(router)
setLanguageSwitchHooks({
  onSwitch: (next) => {
    store.setLocale(next, true)
    void navigateForLanguageSwitch(router, addressWithLanguage(router.currentRoute.value.fullPath, next))
  },
})

installFailureHandling(app, t, window, frontendReporter())

void router.isReady().then(() => app.mount('#app'))
