// The printer bench and the test print, shared by the print dialogs and the
// device settings.

import type { ApiClient } from '../api/client'
import { listPrinters, printTestPage, type PrinterBench } from '../api/printing'
import { printOutcome, type PrintOutcome } from './vocabulary'

export type { Assessment, DetectedPrinter, Medium, PrinterBench } from '../api/printing'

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

export function loadPrinters(api: ApiClient, signal?: AbortSignal): Promise<PrinterBench> {
  return listPrinters(api, { signal })
}

// Prints a test page of a document kind and answers how it came out.
export async function testPrint(api: ApiClient, doctype: string): Promise<PrintOutcome> {
  return printOutcome(await printTestPage(api, { doctype }))
}
