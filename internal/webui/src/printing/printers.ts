// The printer bench and the test print, shared by the print dialogs and the
// device settings.

import type { ApiClient } from '../api/client'
import { notify, type ToastKind } from '../api/notices'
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

// Where a test page went: the outcome of its answer, with the printer
// simulator apart from test mode (the simulator took the page and no paper
// came of it; in test mode nothing reached a printer).
export type TestPrintOutcome = PrintOutcome | 'simulator'
export interface TestPrint {
  outcome: TestPrintOutcome
  printer: string
}

const NOTICE_KINDS: Record<TestPrintOutcome, ToastKind> = {
  printed: 'success',
  simulator: 'info',
  simulated: 'info',
  pending: 'warning',
  deduplicated: 'info',
  refused: 'error',
}

// Prints a test page of a document kind and answers how it came out. The
// button may be scrolled far from where the outcome is shown, so a notice
// says where the page went as soon as the job ends.
export async function testPrint(api: ApiClient, doctype: string): Promise<TestPrint> {
  const answer = await printTestPage(api, { doctype })
  const outcome: TestPrintOutcome = answer.simulated === true && answer.printed === true ? 'simulator' : printOutcome(answer)
  const printer = answer.printer ?? ''
  notify({ kind: NOTICE_KINDS[outcome], key: `settings.printTestNotice.${outcome}`, params: { printer } })
  return { outcome, printer }
}
