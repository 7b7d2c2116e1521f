// The printer bench and the test print, shared by the print dialogs and the
// device settings.

import type { ApiClient } from '../api/client'
import { isRecord } from '../orders/rows'
import { printOutcome, type PrintOutcome } from './vocabulary'

export const PRINT_TEST_PATH = '/api/v1/print/test'
export const PRINTERS_PATH = '/api/v1/print/printers'

export interface PrinterBench {
  reachable: boolean
  printers: Array<{ name: string }>
  problem: string
}

export function readPrinters(raw: unknown): PrinterBench {
  const r = isRecord(raw) ? raw : {}
  const printers = Array.isArray(r.printers)
    ? r.printers.filter(isRecord).filter((p) => typeof p.name === 'string').map((p) => ({ name: p.name as string }))
    : []
  return { reachable: r.reachable === true, printers, problem: typeof r.problem === 'string' ? r.problem : '' }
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
