// The printer bench and the test print, shared by the print dialogs and the
// device settings.

import type { ApiClient } from '../api/client'
import { isRecord } from '../orders/rows'
import { printOutcome, type PrintOutcome } from './vocabulary'

export const PRINT_TEST_PATH = '/api/v1/print/test'
export const PRINTERS_PATH = '/api/v1/print/printers'

// How a document comes out on a paper at a scale, as the server judges it.
export interface Assessment {
  paper?: string
  scale?: string
  legible?: boolean
  fitsAtActualSize?: boolean
  driverDecides?: boolean
  documentWidthMm?: number
  documentHeightMm?: number
  paperWidthMm?: number
  paperHeightMm?: number
  smallestTypePt?: number
  floorPt?: number
}

// A medium a printer's driver reports.
export interface Medium {
  name: string
  widthMm?: number
  heightMm?: number
  labelLegibility?: Assessment[]
}

export interface DetectedPrinter {
  name: string
  default?: boolean
  model?: string
  capabilities?: { media?: Medium[]; defaultMedia?: string; readyMedia?: string[] }
}

export interface PrinterBench {
  reachable: boolean
  printers: DetectedPrinter[]
  problem: string
  // The search ended before every printer answered.
  partial: boolean
}

const strings = (v: unknown) => (Array.isArray(v) ? v.filter((x): x is string => typeof x === 'string') : undefined)

const size = (v: unknown) => (typeof v === 'number' ? v : undefined)

function readMedium(m: Record<string, unknown>): Medium {
  const out: Medium = { name: m.name as string, widthMm: size(m.widthMm), heightMm: size(m.heightMm) }
  if (Array.isArray(m.labelLegibility)) out.labelLegibility = m.labelLegibility.filter(isRecord) as Assessment[]
  return out
}

function readCapabilities(raw: unknown): DetectedPrinter['capabilities'] {
  if (!isRecord(raw)) return undefined
  const out: NonNullable<DetectedPrinter['capabilities']> = {}
  if (Array.isArray(raw.media)) out.media = raw.media.filter(isRecord).filter((m) => typeof m.name === 'string').map(readMedium)
  if (typeof raw.defaultMedia === 'string') out.defaultMedia = raw.defaultMedia
  const ready = strings(raw.readyMedia)
  if (ready) out.readyMedia = ready
  return out
}

function readPrinter(p: Record<string, unknown>): DetectedPrinter {
  const out: DetectedPrinter = { name: p.name as string }
  if (p.default === true) out.default = true
  if (typeof p.model === 'string' && p.model !== '') out.model = p.model
  const capabilities = readCapabilities(p.capabilities)
  if (capabilities) out.capabilities = capabilities
  return out
}

export function readPrinters(raw: unknown): PrinterBench {
  const r = isRecord(raw) ? raw : {}
  const printers = Array.isArray(r.printers)
    ? r.printers.filter(isRecord).filter((p) => typeof p.name === 'string').map(readPrinter)
    : []
  return {
    reachable: r.reachable === true,
    printers,
    problem: typeof r.problem === 'string' ? r.problem : '',
    partial: r.partial === true,
  }
}

// The printer names offered for a choice: only from a reachable bench.
export const printerNames = (bench: PrinterBench) => (bench.reachable ? bench.printers.map((p) => p.name) : [])

const fold = (s: string) => s.trim().toLowerCase()
export function printerUnknown(bench: PrinterBench, configured: string): boolean {
  return bench.reachable && !bench.printers.some((p) => fold(p.name) === fold(configured))
}

const oneDecimal = (n: number) => String(Math.round(n * 10) / 10)
export function paperSizeText(paper: { name?: string; width?: number; height?: number }): string {
  const { width, height } = paper
  if (typeof width === 'number' && typeof height === 'number' && width > 0 && height > 0) {
    return `${oneDecimal(width)} × ${oneDecimal(height)} mm`
  }
  return paper.name ?? ''
}

export async function loadPrinters(api: ApiClient, signal?: AbortSignal): Promise<PrinterBench> {
  return readPrinters(await api.request(PRINTERS_PATH, { signal }))
}

// Prints a test page of a document kind and answers how it came out.
export async function testPrint(api: ApiClient, doctype: string): Promise<PrintOutcome> {
  const answer = await api.request(PRINT_TEST_PATH, { method: 'POST', body: { doctype } })
  return printOutcome(answer)
}
