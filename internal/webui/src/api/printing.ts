// Printing: an order's documents one at a time or as a batch run, the print
// log and its reprints, test pages and specimens, the printers the station
// finds and its print assignment.

import {
  array, boolean, integer, number, object, optional, record, string, unknown, withDefault, type Decoded,
} from './decode'
import { download, get, segment, send, withQuery, type ApiClient, type DocumentAnswer, type Options } from './resource'

// ---- printing documents -------------------------------------------------

const job = object({
  doctype: optional(string),
  orderNumber: optional(string),
  printer: optional(string),
  copies: optional(integer),
  printed: optional(boolean),
  pending: optional(boolean),
  deduplicated: optional(boolean),
  simulated: optional(boolean),
})
export type PrintJob = Decoded<typeof job>

export interface DocumentPrint {
  orderNumber: string
  doctype: string
  copies?: number
  printer?: string
  // A shipping label prints only when one is stored; none is bought.
  existingLabelOnly?: boolean
  serviceLevel?: string
}

export function printDocument(api: ApiClient, params: DocumentPrint, options?: Options): Promise<PrintJob> {
  return send(api, 'POST', withQuery('/api/v1/print/documents', { print: '1' }), params, job, options)
}

// The document as a file, for a preview.
export function downloadDocument(
  api: ApiClient,
  params: { doctype: string; orderNumber: string },
  options?: Options,
): Promise<DocumentAnswer> {
  return download(api, withQuery('/api/v1/print/documents', { doctype: params.doctype, orderNumber: params.orderNumber }), options)
}

const batchDocument = object({
  doctype: string,
  copies: integer,
  ok: boolean,
  printed: withDefault(boolean, false),
  code: withDefault(string, ''),
  params: optional(record(unknown)),
})
const batchRun = object({
  total: integer,
  simulated: boolean,
  results: array(
    object({
      orderNumber: string,
      code: withDefault(string, ''),
      params: optional(record(unknown)),
      documents: array(batchDocument),
    }),
  ),
})
export type BatchRun = Decoded<typeof batchRun>

export function printBatch(
  api: ApiClient,
  params: { orderNumbers: string[]; channel: string; documents: Array<{ doctype: string; copies: number }>; runId: string },
  options?: Options,
): Promise<BatchRun> {
  return send(api, 'POST', '/api/v1/print/batch', params, batchRun, options)
}

// ---- the print log ----------------------------------------------------------

const logEntry = object({
  id: string,
  at: withDefault(string, ''),
  orderNumber: withDefault(string, ''),
  doctype: withDefault(string, ''),
  printer: withDefault(string, ''),
  station: withDefault(string, ''),
  copies: optional(integer),
  itemIndex: optional(integer),
  charges: optional(record(string)),
  ok: withDefault(boolean, false),
  // The printer simulator took it: printed, and no paper came of it.
  simulated: withDefault(boolean, false),
  deviceMessage: withDefault(string, ''),
})
export type LogEntry = Decoded<typeof logEntry>

const logPage = object({
  summary: optional(object({ total: withDefault(integer, 0), ok: withDefault(integer, 0), failed: withDefault(integer, 0) })),
  entries: array(logEntry),
  nextCursor: withDefault(string, ''),
})
export type LogPage = Decoded<typeof logPage>

export function readPrintLog(api: ApiClient, params: { onlyFailed: boolean; after?: string }, options?: Options): Promise<LogPage> {
  const path = withQuery('/api/v1/print/log', { onlyFailed: params.onlyFailed ? '1' : undefined, after: params.after })
  return get(api, path, logPage, options)
}

export function reprint(api: ApiClient, params: { entryId: string; printer?: string }, options?: Options): Promise<PrintJob> {
  const path = withQuery(`/api/v1/print/log/${segment(params.entryId)}/reprint`, { printer: params.printer })
  return send(api, 'POST', path, undefined, job, options)
}

// ---- test pages and specimens ------------------------------------------------

export function printTestPage(api: ApiClient, params: { doctype: string }, options?: Options): Promise<PrintJob> {
  return send(api, 'POST', '/api/v1/print/test', { doctype: params.doctype }, job, options)
}

export function downloadTestPage(api: ApiClient, params: { doctype: string }, options?: Options): Promise<DocumentAnswer> {
  return download(api, withQuery('/api/v1/print/test', { doctype: params.doctype }), options)
}

// A specimen document; the console has its own.
export function downloadSpecimen(api: ApiClient, params: { name: string; console?: boolean }, options?: Options): Promise<DocumentAnswer> {
  const path = params.console
    ? `/api/v1/server-management/specimens/${segment(params.name)}`
    : withQuery('/api/v1/print/test', { sample: params.name })
  return download(api, path, options)
}

// ---- printers and the print assignment -------------------------------------

const assessment = object({
  paper: optional(string),
  scale: optional(string),
  legible: optional(boolean),
  fitsAtActualSize: optional(boolean),
  driverDecides: optional(boolean),
  documentWidthMm: optional(number),
  documentHeightMm: optional(number),
  paperWidthMm: optional(number),
  paperHeightMm: optional(number),
  smallestTypePt: optional(number),
  floorPt: optional(number),
})
export type Assessment = Decoded<typeof assessment>

const medium = object({
  name: string,
  widthMm: optional(number),
  heightMm: optional(number),
  labelLegibility: optional(array(assessment)),
})
export type Medium = Decoded<typeof medium>

const printer = object({
  name: string,
  default: optional(boolean),
  model: optional(string),
  capabilities: optional(
    object({ media: optional(array(medium)), defaultMedia: optional(string), readyMedia: optional(array(string)) }),
  ),
})
export type DetectedPrinter = Decoded<typeof printer>

const bench = object({
  reachable: withDefault(boolean, false),
  printers: withDefault(array(printer), []),
  problem: withDefault(string, ''),
  // The search ended before every printer answered.
  partial: withDefault(boolean, false),
  // The printers are the installation's simulator: they print no paper.
  simulated: optional(boolean),
})
export type PrinterBench = Decoded<typeof bench>

export function listPrinters(api: ApiClient, options?: Options): Promise<PrinterBench> {
  return get(api, '/api/v1/print/printers', bench, options)
}

const printConfig = object({
  printer: withDefault(string, ''),
  deviceMedia: optional(string),
  paper: withDefault(string, ''),
  scale: withDefault(string, 'printerDefault'),
  orientation: withDefault(string, 'auto'),
})
export type PrintConfig = Decoded<typeof printConfig>

const assignment = object({
  profile: withDefault(object({ default: optional(printConfig), documents: optional(record(printConfig)) }), {}),
  documents: withDefault(
    array(
      object({
        key: string,
        papers: optional(array(string)),
        legibility: optional(array(assessment)),
        paper: optional(string),
        scale: optional(string),
      }),
    ),
    [],
  ),
  paperSizes: withDefault(array(string), []),
  scales: withDefault(array(string), []),
  orientations: withDefault(array(string), []),
})
export type Assignment = Decoded<typeof assignment>
export type DocumentKind = Assignment['documents'][number]

// The workstation's print assignment: printer, paper, scale and orientation
// per document.
export function readPrintAssignment(api: ApiClient, options?: Options): Promise<Assignment> {
  return get(api, '/api/v1/workstation/print-profile', assignment, options)
}

export function savePrintAssignment(
  api: ApiClient,
  form: { default: PrintConfig; documents?: Record<string, PrintConfig> },
  options?: Options,
): Promise<Assignment> {
  return send(api, 'PUT', '/api/v1/workstation/print-profile', form, assignment, options)
}

