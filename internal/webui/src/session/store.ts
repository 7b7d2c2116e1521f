// The session store every view reads: who is signed in, at which pharmacy and
// workstation, the public info of the installation, the interface language
// and the documents captured in test mode.

import { defineStore } from 'pinia'
import type { PublicInfo, Session } from '../api/session'
import { rolesOf, type Role } from '../frame/navigation'
import { DEFAULT_LANGUAGE, normaliseLanguage, type Language } from '../i18n/languages'

export const DEFAULT_IDLE_TIMEOUT_MS = 900000

export interface SessionUser {
  displayName: string
  avatarUrl: string
  role: string
}

export interface TestDocument {
  [member: string]: unknown
}

function text(value: unknown): string {
  return typeof value === 'string' ? value : ''
}

function orNothing(value: unknown): string | null {
  return typeof value === 'string' && value !== '' ? value : null
}

export const useSession = defineStore('session', {
  state: () => ({
    roles: ['staff'] as Role[],
    flags: { testMode: false },
    portalUrl: '',
    programVersion: '',
    databaseBackend: '',
    networkClient: false,
    demo: false,
    inventoryExpiryAvailable: undefined as boolean | undefined,
    locale: DEFAULT_LANGUAGE,
    localeChosen: false,
    pharmacyLanguage: '',
    user: null as SessionUser | null,
    accountId: null as string | null,
    pharmacy: null as { name: string } | null,
    hostname: null as string | null,
    station: null as string | null,
    stationName: null as string | null,
    idleTimeoutMs: DEFAULT_IDLE_TIMEOUT_MS,
    sessionVersion: 0,
    sessionEpoch: 0,
    signInCount: 0,
    testDocuments: [] as TestDocument[],
  }),
  getters: {
    canManagePharmacy: (s) => s.roles.includes('tenantAdmin'),
    testCount: (s) => s.testDocuments.length,
    signedIn: (s) => s.user !== null && s.accountId !== null,
    pharmacyName: (s) => s.pharmacy?.name ?? '',
    // The station as staff know it: its name, the id where none is known.
    stationTitle: (s) => s.stationName ?? s.station,
    // The session pollers restart whenever this changes.
    owner: (s) => `${s.accountId ?? ''}:${s.sessionVersion}:${s.sessionEpoch}`,
  },
  actions: {
    applySession(session: Session | null | undefined, options: { greet?: boolean } = {}) {
      if (!session) {
        if (this.user !== null || this.accountId !== null) this.sessionEpoch++
        this.user = null
        this.accountId = null
        this.pharmacy = null
        this.hostname = null
        this.station = null
        this.stationName = null
        this.pharmacyLanguage = ''
        this.roles = ['staff']
        this.idleTimeoutMs = DEFAULT_IDLE_TIMEOUT_MS
        this.sessionVersion = 0
        this.testDocuments = []
        return
      }
      const accountId = orNothing(session.user?.id)
      if (this.accountId === null || this.accountId !== accountId || options.greet) this.sessionEpoch++
      this.user = {
        displayName: text(session.user?.displayName),
        avatarUrl: text(session.user?.avatarUrl),
        role: text(session.user?.role),
      }
      this.accountId = accountId
      this.pharmacy = { name: text(session.pharmacy?.name) }
      this.pharmacyLanguage = text(session.pharmacy?.language)
      this.hostname = orNothing(session.workstation?.hostname)
      this.station = orNothing(session.workstation?.id)
      this.stationName = this.station === null ? null : orNothing(session.workstation?.label)
      this.roles = rolesOf(session.user?.role)
      const seconds = session.session?.idleTimeoutSeconds
      if (typeof seconds === 'number' && Number.isFinite(seconds) && seconds > 0) {
        this.idleTimeoutMs = seconds * 1000
      }
      const version = session.session?.sessionVersion
      if (Number.isSafeInteger(version) && (version as number) > 0) this.sessionVersion = version as number
      if (options.greet) this.signInCount++
    },
    applyAccountProfile(profile: { displayName?: unknown; avatarUrl?: unknown }) {
      if (!this.user) return
      this.user = {
        ...this.user,
        displayName: text(profile.displayName),
        avatarUrl: text(profile.avatarUrl),
      }
    },
    applyInfo(info: PublicInfo) {
      const demo = info.demo === true
      this.setTestMode(demo)
      this.demo = demo
      this.programVersion = text(info.version)
      this.databaseBackend = text(info.storage)
      this.networkClient = info.networkClient === true
      if (typeof info.inventoryExpiryAvailable === 'boolean') {
        this.inventoryExpiryAvailable = info.inventoryExpiryAvailable
      }
      this.portalUrl = text(info.portalUrl)
    },
    setTestMode(on: boolean) {
      this.flags = { ...this.flags, testMode: on }
      if (!on) this.testDocuments = []
    },
    captureTestDocument(document: TestDocument) {
      this.testDocuments = [document, ...this.testDocuments]
    },
    clearTestDocuments() {
      this.testDocuments = []
    },
    setLocale(language: Language, chosen: boolean) {
      this.locale = normaliseLanguage(language)
      if (chosen) this.localeChosen = true
    },
  },
})

export type SessionStore = ReturnType<typeof useSession>

// The name the frame's first modules use.
export const useSessionStore = useSession
