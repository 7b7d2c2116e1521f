// The print run of the print dialog: the selected documents of each order,
// then, only for orders whose every document printed, the status change.
// A document the installation's printer simulator printed counts as printed
// (the pharmacy chose that printer) and says that no paper came of it;
// pending, test-mode, deduplicated and unconfirmed outputs never change a
// status.

import type { ApiClient } from '../api/client'
import { faultOf, isApiFailure, type Fault } from '../api/fault'
import { changeOrderStatus, changeOrderStatuses } from '../api/orders'
import { printBatch, printDocument, type BatchRun, type DocumentPrint, type PrintJob } from '../api/printing'
import { MalformedAnswer } from '../api/resource'
import type { MailChoice } from '../components/mail/mailText'
import { CHUNK } from '../orders/bulkRuns'
import { checkBatchResult } from '../orders/batchCheck'
import { mailOptionsToSend } from '../orders/mailOptions'
import { isRecord } from '../orders/rows'

export type DocumentOutcome = 'notAttempted' | 'printed' | 'simulator' | 'simulated' | 'pending' | 'unconfirmed' | 'failed'

// Printed on paper or by the printer simulator: the run goes on and the
// status may change.
export const donePrinting = (outcome: DocumentOutcome): boolean => outcome === 'printed' || outcome === 'simulator'
export type StatusOutcome = 'none' | 'skipped' | 'updated' | 'refused' | 'uncertain'

export interface SelectedDocument {
  doctype: string
  copies: number
}

export interface OrderRunResult {
  orderNumber: string
  documents: Array<{ doctype: string; outcome: DocumentOutcome; fault?: Fault }>
  status: StatusOutcome
  statusFault?: Fault
}

export interface PrintRunRequest {
  mode: 'single' | 'batch'
  orderNumbers: string[]
  documents: SelectedDocument[]
  // The status to set after printing ('' none) and the orders that may not
  // change status.
  status: string
  blocked: ReadonlySet<string>
  mail: MailChoice
  runId: () => string
  // False once the dialog closed, the session changed or the station moved.
  current: () => boolean
  submitted: (orderNumber: string) => void
}

const INTERNAL: Fault = { code: 'internal.error' }
const isFault = (v: unknown): v is Fault => isRecord(v) && typeof v.code === 'string'

function singleOutcome(a: PrintJob, orderNumber: string, doc: SelectedDocument): { outcome: DocumentOutcome; fault?: Fault } {
  // The stored label always prints as one copy.
  const copies = doc.doctype === 'shipping-label' ? 1 : doc.copies
  if (a.orderNumber !== orderNumber || a.doctype !== doc.doctype || a.copies !== copies || typeof a.printed !== 'boolean' || typeof a.simulated !== 'boolean') {
    return { outcome: 'unconfirmed', fault: INTERNAL }
  }
  // A simulator prints; test mode asks no printer at all.
  if (a.simulated) return { outcome: a.printed && a.pending !== true ? 'simulator' : 'simulated' }
  if (a.pending === true) return { outcome: 'pending' }
  if (a.deduplicated === true) return { outcome: 'unconfirmed' }
  if (a.printed) return { outcome: 'printed' }
  return { outcome: 'failed' }
}

function batchOutcome(answer: BatchRun, orderNumber: string, doc: SelectedDocument): { outcome: DocumentOutcome; fault?: Fault } {
  const bad = { outcome: 'unconfirmed' as const, fault: INTERNAL }
  if (answer.total !== 1 || answer.results.length !== 1) return bad
  const result = answer.results[0]
  if (result.orderNumber !== orderNumber) return bad
  const resultCode = result.code
  let entry: BatchRun['results'][number]['documents'][number] | undefined
  if (!(resultCode !== '' && result.documents.length === 0)) {
    const [d] = result.documents
    if (result.documents.length !== 1 || d.doctype !== doc.doctype || d.copies !== doc.copies) return bad
    entry = d
  }
  const docCode = entry?.code ?? ''
  if (answer.simulated) return { outcome: entry?.ok === true && entry.printed === true && docCode === '' ? 'simulator' : 'simulated' }
  if (resultCode === 'print.pending' || docCode === 'print.pending') return { outcome: 'pending' }
  const code = docCode || resultCode
  if (code !== '') {
    const params = entry?.params ?? result.params
    return { outcome: 'failed', fault: params ? { code, params } : { code } }
  }
  if (entry?.ok === true && entry.printed === true) return { outcome: 'printed' }
  if (entry?.ok === true) return { outcome: 'unconfirmed' }
  return { outcome: 'failed' }
}

export async function runPrint(api: ApiClient, req: PrintRunRequest): Promise<OrderRunResult[]> {
  const results: OrderRunResult[] = req.orderNumbers.map((orderNumber) => ({
    orderNumber,
    documents: req.documents.map((d) => ({ doctype: d.doctype, outcome: 'notAttempted' })),
    status: req.status ? 'skipped' : 'none',
  }))

  if (req.mode === 'single') {
    const r = results[0]
    if (!req.current()) return results
    req.submitted(r.orderNumber)
    for (const [i, doc] of req.documents.entries()) {
      if (!req.current()) return results
      const body: DocumentPrint = { orderNumber: r.orderNumber, doctype: doc.doctype }
      if (doc.doctype === 'shipping-label') body.existingLabelOnly = true
      else body.copies = doc.copies
      try {
        const answer = await printDocument(api, body)
        r.documents[i] = { doctype: doc.doctype, ...singleOutcome(answer, r.orderNumber, doc) }
      } catch (err) {
        r.documents[i] = { doctype: doc.doctype, outcome: 'unconfirmed', fault: faultOf(err) }
      }
    }
  } else {
    outer: for (const r of results) {
      for (const [i, doc] of req.documents.entries()) {
        if (!req.current()) return results
        req.submitted(r.orderNumber)
        let got: { outcome: DocumentOutcome; fault?: Fault }
        try {
          const answer = await printBatch(api, {
            orderNumbers: [r.orderNumber],
            channel: 'versand',
            documents: [{ doctype: doc.doctype, copies: doc.copies }],
            runId: req.runId(),
          })
          got = batchOutcome(answer, r.orderNumber, doc)
        } catch (err) {
          got = { outcome: 'unconfirmed', fault: faultOf(err) }
        }
        r.documents[i] = { doctype: doc.doctype, ...got }
        if (!donePrinting(got.outcome)) break outer
      }
    }
  }

  if (req.status && req.current()) await changeStatus(api, req, results)
  return results
}

async function changeStatus(api: ApiClient, req: PrintRunRequest, results: OrderRunResult[]): Promise<void> {
  const eligible = results.filter((r) => !req.blocked.has(r.orderNumber) && r.documents.every((d) => donePrinting(d.outcome)))
  const byNumber = new Map(results.map((r) => [r.orderNumber, r]))
  const options = mailOptionsToSend(req.mail)
  for (let at = 0; at < eligible.length; at += CHUNK) {
    if (!req.current()) return
    const chunk = eligible.slice(at, at + CHUNK).map((r) => r.orderNumber)
    let entries: Array<{ orderNumber: string; updated: boolean; attempted: boolean; error?: unknown; status?: unknown }>
    try {
      entries = await sendStatus(api, req, chunk, options)
    } catch (err) {
      const fault = err instanceof CheckMismatch || err instanceof MalformedAnswer ? INTERNAL : faultOf(err)
      const status: StatusOutcome = refusedForCertain(err) ? 'refused' : 'uncertain'
      for (const n of chunk) Object.assign(byNumber.get(n)!, { status, statusFault: fault })
      return
    }
    let allUpdated = true
    for (const n of chunk) {
      const r = byNumber.get(n)!
      const e = entries.find((x) => x.orderNumber === n)
      if (!e || !e.attempted) r.status = 'skipped'
      else r.status = e.updated ? 'updated' : 'refused'
      if (e?.error !== undefined) r.statusFault = isFault(e.error) ? e.error : typeof e.error === 'string' ? { code: e.error } : INTERNAL
      if (r.status !== 'updated') allUpdated = false
    }
    if (!allUpdated) return
  }
}

// The shop's answers that it did not take the status: it said so, named the
// key as wrong, refused the pharmacy or asked it to wait.
const SHOP_REFUSALS = new Set([
  'partner.upstream',
  'partner.forbidden',
  'partner.key_rejected',
  'partner.locked_out',
  'partner.rate_limited',
  'partner.not_configured',
])

// A failed status write whose answer says that nothing changed: the server
// refused the request itself, or passed on the shop's refusal. A lost
// connection, a time-out, the server's own failure or a garbled answer
// leave it open whether the status changed.
function refusedForCertain(err: unknown): boolean {
  if (!isApiFailure(err) || err.status === 408) return false
  return err.status < 500 || SHOP_REFUSALS.has(err.error.code)
}

class CheckMismatch extends Error {}

async function sendStatus(api: ApiClient, req: PrintRunRequest, chunk: string[], options: Record<string, unknown>) {
  const target = req.status
  if (req.mode === 'single') {
    const a = await changeOrderStatus(api, { orderNumber: chunk[0], status: target, room: 'quick-print', mail: options })
    // One order: the answer must name it and confirm its target when updated.
    const results = [{ orderNumber: a.orderNumber, updated: a.updated, error: a.error }]
    verify(chunk, results, a.updated ? 1 : 0, 0)
    if (a.updated && a.status !== target) throw new CheckMismatch()
    const error = a.error === '' ? undefined : a.error
    return [{ orderNumber: chunk[0], updated: a.updated, attempted: true, error }]
  }
  const a = await changeOrderStatuses(api, { orderNumbers: chunk, targetStatus: target, room: 'batch-print', mail: options })
  const checked = verify(chunk, a.results, a.updated, a.notAttempted)
  return checked.map((c) => {
    const source = a.results.find((x) => x.orderNumber === c.orderNumber)!
    if (c.flag && source.status !== target) throw new CheckMismatch()
    return { orderNumber: c.orderNumber, updated: c.flag, attempted: source.attempted !== false, error: c.error }
  })
}

function verify(chunk: string[], results: unknown, count: unknown, notAttempted: unknown) {
  try {
    return checkBatchResult(chunk, results, count, 'updated', notAttempted)
  } catch {
    throw new CheckMismatch()
  }
}
