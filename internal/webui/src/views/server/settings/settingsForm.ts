// The shared settings document as the console's form holds it, and back:
// every field as the editor shows it (lists as lines, numbers as text), the
// protocol templates by group, and the changes a save sends.

import { ApiFailure } from '../../../api/fault'
import type { FieldFault } from '../../../api/faultText'
import { readAmount, wholeNumberWithin } from '../../../lib/amounts'
import { deepDifference, isJsonObject } from '../../../lib/deepDiff'

type Doc = Record<string, unknown>
type FieldKind = 'area' | 'text' | 'number' | 'list'
export interface TemplateField {
  key: string
  kind: FieldKind
}
export interface TemplateGroup {
  key: string
  tab: 'compounding' | 'flower' | 'extract'
  fields: TemplateField[]
  // Values kept exactly as typed (empty ones included).
  verbatim?: boolean
}

// "name" is a multi-line text; "name:text", "name:number", "name:list" say
// otherwise.
const fields = (list: string): TemplateField[] =>
  list
    .split(/\s+/)
    .filter(Boolean)
    .map((entry) => {
      const [key, kind] = entry.split(':')
      return { key, kind: (kind ?? 'area') as FieldKind }
    })

const INSPECTION = fields(`
  applikationsart:text darreichungsform:text risikoklasse:text risikoscore:number risikomenge:text farbeSoll:text
  geruchSoll:text pruefmethode sollGrenzwerte organoleptik pruefbedingungen probennahme probenanzahl:text
  durchfuehrung:list ausgangsstoff unbedenklichkeit konservierung konzentration stabilitaet stabilitaetMassnahmen
  kompatibilitaet laufzeitEinleitung laufzeit:text abschlussbeurteilung arbeitsplatz arbeitsschutz herstellungstechnik
  geraete herstellungsschritte produktionszuschlag:text primaerpackmittel:text waage:text inprozesskontrollen:list
  rechtlicherStatus:text anwendungBei verwendungszweck artDerAnwendung dosierung aufbewahrung entsorgung warnhinweise
  zulassungsnummer:text laufzeitKurz:text haltbarkeitNachAnbruch:text headingZusammensetzung:text
  headingErgebnisPlausi:text headingAbschlussbeurteilung:text headingKennzeichnung:text
  headingHerstellungsschritteHA:text headingDurchfuehrung:text headingWaegeprotokoll:text
  headingHerstellungstechnik:text headingHerstellungsschritteHP:text headingAbfuellprotokoll:text
  headingOrganoleptikTabelle:text headingFreigabe:text`)

const EXTRACT_PRODUCTION = fields(`
  herstellungsanweisung herstellungsschritte arbeitsplatz gebrauchsanweisung aufbewahrung warnhinweis ausgangsstoff
  unbedenklichkeit konservierung konzentration stabilitaet kompatibilitaet laufzeitEinleitung laufzeit:text
  abschlussbeurteilung arbeitsschutz herstellungstechnik geraete produktionszuschlag:text primaerpackmittel:text
  waage:text inprozesskontrollen:list rechtlicherStatus:text anwendungBei verwendungszweck artDerAnwendung dosierung
  entsorgung warnhinweise zulassungsnummer:text laufzeitKurz:text haltbarkeitNachAnbruch:text`)

export const TEMPLATE_GROUPS: readonly TemplateGroup[] = [
  {
    key: 'herstellung',
    tab: 'compounding',
    fields: fields('herstellungsanweisung herstellungsschritte arbeitsplatz gebrauchsanweisung aufbewahrung warnhinweis'),
  },
  {
    key: 'herstellungRezepturExtrakt',
    tab: 'compounding',
    fields: fields('primaerpackmittel:text inprozesskontrolle:text'),
    verbatim: true,
  },
  { key: 'pruef', tab: 'flower', fields: INSPECTION },
  { key: 'pruefExtrakt', tab: 'extract', fields: INSPECTION },
  { key: 'herstellungExtrakt', tab: 'extract', fields: EXTRACT_PRODUCTION },
]
export const TEMPLATE_TABS = ['compounding', 'flower', 'extract'] as const

export type Templates = Record<string, Record<string, string>>

export interface SettingsForm {
  cannabis: {
    cannabisEtikettEnabled: boolean
    qrOnEtikettEnabled: boolean
    protokollEnabled: boolean
    produkttypPflicht: boolean
    autoRezeptannahme: boolean
    bovedaEnabled: boolean
    autoRezeptannahmeSendMail: boolean
    autoRezeptannahmeSendBcc: boolean
    autoRezeptannahmeMailTemplateId: string
    autoRezeptannahmeMailSubject: string | null
    autoRezeptannahmeMailText: string | null
    haNumber: string
    defaultPackmittel: string
    responsiblePharmacist: string
    packmittelOptions: string
    bovedaOptions: string
    bovedaOnProtocol: boolean
    blockStatusOnToleranceDeviation: boolean
    weighTolerancePercent: string
  }
  watermark: { enabled: boolean; text: string }
  barcodeOnPrescription: boolean
  templates: Templates
  privacy: { labelPayloadRetentionDays: string; labelMarkerRetentionDays: string; staffOperatorAnalyticsEnabled: boolean }
  wawi: { writeEnabled: boolean }
  tables: { defaultPageSize: number }
  dataRefresh: { intervalMinutes: string }
}

const obj = (v: unknown): Doc => (isJsonObject(v) ? v : {})
const bool = (v: unknown, fallback = false) => (typeof v === 'boolean' ? v : fallback)
const str = (v: unknown) => (typeof v === 'string' ? v : '')
const textOrNull = (v: unknown) => (typeof v === 'string' ? v : null)
const lines = (v: unknown) => (Array.isArray(v) ? v.filter((x) => typeof x === 'string').join('\n') : '')
const numberText = (v: unknown) => (typeof v === 'number' && Number.isFinite(v) ? String(v) : '')
const splitLines = (text: string) => text.split('\n').map((l) => l.trim()).filter((l) => l !== '')

export const PAGE_SIZE_CHOICES = [10, 20, 50, 100] as const
export const REFRESH_MIN = 5
export const REFRESH_MAX = 60

function templateText(kind: FieldKind, v: unknown): string {
  if (kind === 'list') return lines(v)
  if (kind === 'number') return numberText(v)
  return str(v)
}

export function templatesOf(doc: unknown): Templates {
  const source = obj(doc)
  const out: Templates = {}
  for (const group of TEMPLATE_GROUPS) {
    const stored = obj(source[group.key])
    out[group.key] = Object.fromEntries(group.fields.map((f) => [f.key, templateText(f.kind, stored[f.key])]))
  }
  return out
}

export function emptyTemplates(): Templates {
  return Object.fromEntries(TEMPLATE_GROUPS.map((g) => [g.key, Object.fromEntries(g.fields.map((f) => [f.key, '']))]))
}

function templateDocument(templates: Templates): Doc {
  const out: Doc = {}
  for (const group of TEMPLATE_GROUPS) {
    const values = templates[group.key] ?? {}
    out[group.key] = Object.fromEntries(
      group.fields.map((f) => {
        const text = values[f.key] ?? ''
        if (f.kind === 'list') return [f.key, splitLines(text)]
        if (f.kind === 'number') {
          const n = Number(text.trim())
          return [f.key, text.trim() !== '' && Number.isFinite(n) ? n : 0]
        }
        return [f.key, group.verbatim ? text : text.trim()]
      }),
    )
  }
  return out
}

export function settingsFormOf(settings: unknown): SettingsForm {
  const doc = obj(settings)
  const c = obj(doc.cannabis)
  const size = obj(doc.tables).defaultPageSize
  const interval = obj(doc.dataRefresh).intervalMinutes
  return {
    cannabis: {
      cannabisEtikettEnabled: bool(c.cannabisEtikettEnabled),
      qrOnEtikettEnabled: bool(c.qrOnEtikettEnabled),
      protokollEnabled: bool(c.protokollEnabled),
      produkttypPflicht: bool(c.produkttypPflicht),
      autoRezeptannahme: bool(c.autoRezeptannahme),
      bovedaEnabled: bool(c.bovedaEnabled),
      autoRezeptannahmeSendMail: bool(c.autoRezeptannahmeSendMail, true),
      autoRezeptannahmeSendBcc: bool(c.autoRezeptannahmeSendBcc, true),
      autoRezeptannahmeMailTemplateId: str(c.autoRezeptannahmeMailTemplateId),
      autoRezeptannahmeMailSubject: textOrNull(c.autoRezeptannahmeMailSubject),
      autoRezeptannahmeMailText: textOrNull(c.autoRezeptannahmeMailText),
      haNumber: str(c.haNumber),
      defaultPackmittel: str(c.defaultPackmittel),
      responsiblePharmacist: str(c.responsiblePharmacist),
      packmittelOptions: lines(c.packmittelOptions),
      bovedaOptions: lines(c.bovedaOptions),
      bovedaOnProtocol: bool(c.bovedaOnProtocol, true),
      blockStatusOnToleranceDeviation: bool(c.blockStatusOnToleranceDeviation, true),
      weighTolerancePercent: numberText(c.weighTolerancePercent),
    },
    watermark: { enabled: bool(obj(doc.watermark).enabled), text: str(obj(doc.watermark).text) },
    barcodeOnPrescription: bool(doc.barcodeOnPrescription),
    templates: templatesOf(doc.protokollVorlagen),
    privacy: {
      labelPayloadRetentionDays: numberText(obj(doc.privacy).labelPayloadRetentionDays),
      labelMarkerRetentionDays: numberText(obj(doc.privacy).labelMarkerRetentionDays),
      staffOperatorAnalyticsEnabled: bool(obj(doc.privacy).staffOperatorAnalyticsEnabled),
    },
    wawi: { writeEnabled: bool(obj(doc.wawi).writeEnabled) },
    tables: { defaultPageSize: (PAGE_SIZE_CHOICES as readonly unknown[]).includes(size) ? (size as number) : 10 },
    dataRefresh: {
      intervalMinutes:
        Number.isInteger(interval) && (interval as number) >= REFRESH_MIN && (interval as number) <= REFRESH_MAX
          ? String(interval)
          : '10',
    },
  }
}

// The form in the document's shape; the numeric fields stay text until a
// save turns them into numbers.
export function documentOf(form: SettingsForm): Doc {
  const { packmittelOptions, bovedaOptions, ...cannabis } = form.cannabis
  return {
    cannabis: { ...cannabis, packmittelOptions: splitLines(packmittelOptions), bovedaOptions: splitLines(bovedaOptions) },
    watermark: { ...form.watermark },
    barcodeOnPrescription: form.barcodeOnPrescription,
    protokollVorlagen: templateDocument(form.templates),
    privacy: { ...form.privacy },
    wawi: { ...form.wawi },
    tables: { ...form.tables },
    dataRefresh: { ...form.dataRefresh },
  }
}

export function settingsChanges(stored: SettingsForm, draft: SettingsForm): Doc {
  return deepDifference(documentOf(stored), documentOf(draft))
}

const NUMERIC_FIELDS = [
  ['cannabis', 'weighTolerancePercent'],
  ['privacy', 'labelPayloadRetentionDays'],
  ['privacy', 'labelMarkerRetentionDays'],
  ['dataRefresh', 'intervalMinutes'],
] as const

// The changes with their numeric fields as numbers (a comma read as the
// decimal point); a text that is no number refuses the save at its field.
export function numericChanges(changes: Doc): Doc {
  const out: Doc = JSON.parse(JSON.stringify(changes)) as Doc
  const invalid: FieldFault[] = []
  for (const [group, member] of NUMERIC_FIELDS) {
    const holder = out[group]
    if (!isJsonObject(holder) || !(member in holder)) continue
    const raw = holder[member]
    const value = readAmount(typeof raw === 'string' || typeof raw === 'number' ? String(raw) : '')
    if (value === undefined) invalid.push({ field: `${group}.${member}`, code: 'validation.number_expected' })
    else holder[member] = value
  }
  if (invalid.length > 0) throw new ApiFailure(422, { code: 'validation.failed', params: { fields: invalid } })
  return out
}

// The refresh interval field: whole minutes from 5 to 60.
export function intervalValid(text: string): boolean {
  return wholeNumberWithin(text, REFRESH_MIN, REFRESH_MAX)
}

// The retention of label data the server keeps (days): outside these it
// would store its defaults (7 and 180) instead of what was typed. Blank
// leaves the default.
export const RETENTION_DAYS = {
  labelPayloadRetentionDays: { min: 1, max: 30 },
  labelMarkerRetentionDays: { min: 30, max: 365 },
} as const
export type RetentionField = keyof typeof RETENTION_DAYS

export function retentionFaults(form: SettingsForm): FieldFault[] {
  return (Object.keys(RETENTION_DAYS) as RetentionField[]).flatMap((member) => {
    const text = form.privacy[member]
    const { min, max } = RETENTION_DAYS[member]
    if (text.trim() === '' || wholeNumberWithin(text, min, max)) return []
    return [{ field: `privacy.${member}`, code: 'validation.out_of_range', params: { min, max } }]
  })
}
