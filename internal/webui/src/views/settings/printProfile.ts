// The workstation's print assignment: which printer, paper, scale and
// orientation each document prints with, and the form in which it is saved.

import type { Assignment, DocumentKind, PrintConfig } from '../../api/printing'
import { printerUnknown, type Assessment, type Medium, type PrinterBench } from '../../printing/printers'

export type { Assignment, DocumentKind, PrintConfig } from '../../api/printing'
// The printer choice that means no printer.
export const NO_PRINTER = '__kalvento_no_printer__'

export interface Draft {
  default: PrintConfig
  documents: Record<string, PrintConfig>
}

export function emptyConfig(): PrintConfig {
  return { printer: '', paper: '', scale: 'printerDefault', orientation: 'auto' }
}

function configOf(value: Partial<PrintConfig> | null | undefined): PrintConfig {
  const c: PrintConfig = { ...emptyConfig(), ...(value ?? {}) }
  if (!c.deviceMedia) delete c.deviceMedia
  return c
}

export function isEmptyConfig(c: PrintConfig): boolean {
  return c.printer.trim() === '' && !c.deviceMedia && c.paper === '' && c.scale === 'printerDefault' && c.orientation === 'auto'
}

export function draftOf(a: Assignment): Draft {
  const documents: Record<string, PrintConfig> = {}
  for (const d of a.documents) documents[d.key] = configOf(a.profile.documents?.[d.key])
  return { default: configOf(a.profile.default), documents }
}

// What is sent: the default with its printer trimmed, and the documents only
// when one of them is not empty (then only those that are not).
export function savedForm(d: Draft): { default: PrintConfig; documents?: Record<string, PrintConfig> } {
  const out: { default: PrintConfig; documents?: Record<string, PrintConfig> } = {
    default: { ...d.default, printer: d.default.printer.trim() },
  }
  const set = Object.entries(d.documents).filter(([, c]) => !isEmptyConfig(c))
  if (set.length > 0) out.documents = Object.fromEntries(set)
  return out
}

export function isDirty(draft: Draft, assignment: Assignment): boolean {
  return JSON.stringify(savedForm(draft)) !== JSON.stringify(savedForm(draftOf(assignment)))
}

// One member of a configuration changed; another printer drops the medium
// its driver reported, and a chosen medium replaces the paper.
export function withMember(c: PrintConfig, member: keyof PrintConfig, value: string): PrintConfig {
  const next: PrintConfig = { ...c, [member]: value }
  if (member === 'printer') {
    next.printer = value === NO_PRINTER ? '' : value
    delete next.deviceMedia
  }
  if (member === 'deviceMedia') {
    if (value === '') delete next.deviceMedia
    else next.paper = ''
  }
  return next
}

// The printer names to choose from: the configured one and the detected
// ones, trimmed and each once.
export function printerChoices(configured: string, bench: PrinterBench | null): string[] {
  const names = [configured, ...(bench?.printers ?? []).map((p) => p.name)].map((n) => n.trim()).filter((n) => n !== '')
  return [...new Set(names)]
}

// A configured printer that a reachable search does not list.
export function unknownPrinter(configured: string, bench: PrinterBench | null): boolean {
  return configured.trim() !== '' && bench !== null && printerUnknown(bench, configured)
}

// The media the driver of a printer reports.
export function reportedMedia(printer: string, bench: PrinterBench | null): Medium[] {
  const name = printer.trim()
  return bench?.printers?.find((p) => p.name.trim() === name)?.capabilities?.media ?? []
}

// The document allows only some papers.
export const isBounded = (doc: DocumentKind) => (doc.papers?.length ?? 0) > 0

// Paper and scale follow the document's own rule when it allows only some
// papers and its printer offers no medium to choose instead.
export function isEnforced(doc: DocumentKind, config: PrintConfig, bench: PrinterBench | null): boolean {
  return isBounded(doc) && !config.deviceMedia && reportedMedia(config.printer, bench).length === 0
}

// Whether a document's empty members may take the default's: a default
// driver medium only on the default's own printer, a default paper only
// when the document allows it.
export function canInherit(inherit: PrintConfig | null | undefined, config: PrintConfig, papers: string[]): boolean {
  if (!inherit || isEmptyConfig(inherit)) return false
  const printer = config.printer.trim()
  if (inherit.deviceMedia && printer !== '' && printer !== inherit.printer.trim()) return false
  return inherit.paper === '' || papers.includes(inherit.paper)
}

// The text of a paper, scale or orientation choice; a value the catalogue
// does not know reads as itself.
export interface Texts {
  t: (key: string) => string
  te: (key: string, locale?: string) => boolean
}
export function choiceLabel(texts: Texts, group: 'paper' | 'scale' | 'orientation', value: string): string {
  const key = `stations.${group}.${value || 'default'}`
  return texts.te(key) || texts.te(key, 'de') ? texts.t(key) : value || texts.t('settings.printPrinterDefault')
}

export function testDoctype(key: string): string {
  return key === 'dhl' ? 'shipping-label' : key
}

const mm = (v: number | undefined) => (typeof v === 'number' ? String(Math.round(v * 10) / 10) : '?')
export function mediumLabel(m: Medium): string {
  const size = sizeText(m.widthMm, m.heightMm)
  if (/^(custom_|iso_|na_|oe_)/.test(m.name) || m.name === size) return size
  return `${m.name} · ${size}`
}

export type Fit =
  | { kind: 'fine' | 'driverUnknown' }
  | { kind: 'driverEstimate'; assessment: Assessment }
  | { kind: 'mismatch'; assessment?: Assessment }

// How a document prints with its configuration: the assessment of the
// effective paper and scale, or with a driver medium the medium's own
// assessments (labels) or the document's for that medium.
export function fitOf(doc: DocumentKind, config: PrintConfig, bench: PrinterBench | null): Fit {
  const scale = config.scale === 'printerDefault' ? (doc.scale ?? config.scale) : config.scale
  const own = doc.legibility ?? []
  if (config.deviceMedia) {
    const medium = reportedMedia(config.printer, bench).find((m) => m.name === config.deviceMedia)
    const candidates = doc.key === 'label' && medium?.labelLegibility ? medium.labelLegibility : own
    const assessment = candidates.find((a) => a.scale === scale && (candidates !== own || a.paper === config.deviceMedia))
    if (!assessment) return candidates.length > 0 ? { kind: 'mismatch' } : { kind: 'driverUnknown' }
    if (!assessment.legible || !assessment.fitsAtActualSize) return { kind: 'mismatch', assessment }
    return { kind: 'driverEstimate', assessment }
  }
  const paper = config.paper || doc.paper || ''
  const assessment = own.find((a) => a.paper === paper && a.scale === scale)
  if (assessment && (!assessment.legible || !assessment.fitsAtActualSize)) return { kind: 'mismatch', assessment }
  return { kind: 'fine' }
}

export function sizeText(width: number | undefined, height: number | undefined): string {
  return `${mm(width)} × ${mm(height)} mm`
}
