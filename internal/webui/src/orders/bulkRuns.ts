// The status and cancel runs over orders: chunks of 20 that stop at the
// first chunk not wholly confirmed; what is uncertain is never retried.

import type { ApiClient } from '../api/client'
import { CODE_PATTERN, faultOf, type Fault } from '../api/fault'
import { cancelOrders, changeOrderStatus, changeOrderStatuses } from '../api/orders'
import { MalformedAnswer } from '../api/resource'
import type { MailChoice } from '../components/mail/mailText'
import { checkBatchResult } from './batchCheck'
import { mailOptionsToSend } from './mailOptions'
import { isRecord, type OrderRow } from './rows'

export const CHUNK = 20

export interface RunResult {
  kind: 'status' | 'cancel'
  updated: number
  total: number
  notAttempted: number
  uncertain: number
  failures: Array<{ orderNumber: string; reason: string }>
  accepted: string[]
  // Accepted orders whose write was only acknowledged (test mode): nothing
  // changed in the shop, and the screen must not say otherwise.
  simulated: string[]
}

export interface RunOutcome {
  result: RunResult
  // The fault that ended the run early, if any.
  fault?: Fault
  // True when the run got no answer at all: nothing of it stands.
  raised: boolean
}

export type ReasonText = (fault: Fault) => string

function reasonOf(error: unknown, describe: ReasonText): string {
  if (isRecord(error) && typeof error.code === 'string') return describe(error as unknown as Fault)
  if (typeof error === 'string' && CODE_PATTERN.test(error)) return describe({ code: error })
  return typeof error === 'string' ? error : describe({ code: 'internal.error' })
}

// A chunk answer that fails the check ends the run as an internal error: its
// orders are uncertain, the chunks before it stand.
class CheckFailure extends Error {}

interface ChunkAnswer {
  results: Array<{ orderNumber: string; flag: boolean; error?: unknown; simulated?: boolean }>
  count: number
  notAttempted: number
}

async function runChunks(
  kind: RunResult['kind'],
  numbers: string[],
  send: (chunk: string[]) => Promise<ChunkAnswer>,
  describe: ReasonText,
): Promise<RunOutcome> {
  const result: RunResult = { kind, updated: 0, total: numbers.length, notAttempted: 0, uncertain: 0, failures: [], accepted: [], simulated: [] }
  let reported = 0
  let remaining = 0
  let fault: Fault | undefined
  let answered = false
  let checkFailed = false
  for (let at = 0; at < numbers.length; at += CHUNK) {
    const chunk = numbers.slice(at, at + CHUNK)
    let answer: ChunkAnswer
    try {
      answer = await send(chunk)
    } catch (err) {
      checkFailed = err instanceof CheckFailure || err instanceof MalformedAnswer
      fault = faultOf(err)
      remaining = numbers.length - at
      break
    }
    answered = true
    result.updated += answer.count
    reported += answer.notAttempted
    for (const r of answer.results) {
      if (r.flag) result.accepted.push(r.orderNumber)
      if (r.flag && r.simulated) result.simulated.push(r.orderNumber)
      if (r.error !== undefined) result.failures.push({ orderNumber: r.orderNumber, reason: reasonOf(r.error, describe) })
    }
    if (answer.notAttempted > 0 || answer.results.some((r) => !r.flag || r.error !== undefined)) {
      remaining = numbers.length - at - chunk.length
      break
    }
  }
  result.uncertain = fault ? Math.min(CHUNK, remaining) : 0
  result.notAttempted = remaining - result.uncertain + reported
  return { result, fault, raised: fault !== undefined && !answered && !checkFailed }
}


export async function runStatusChange(
  api: ApiClient,
  rows: OrderRow[],
  target: string,
  mail: MailChoice,
  describe: ReasonText,
): Promise<RunOutcome> {
  const options = mailOptionsToSend(mail)
  if (rows.length === 1) {
    const row = rows[0]
    const result: RunResult = { kind: 'status', updated: 0, total: 1, notAttempted: 0, uncertain: 0, failures: [], accepted: [], simulated: [] }
    try {
      const answer = await changeOrderStatus(api, {
        room: 'office', orderNumber: row.orderNumber, status: target, shopId: row.shopId ?? '', mail: options,
      })
      if (answer.updated) {
        result.updated = 1
        result.accepted.push(row.orderNumber)
        if (answer.simulated) result.simulated.push(row.orderNumber)
      }
      const error = answer.error
      if (error !== undefined && error !== null && error !== '') {
        result.failures.push({ orderNumber: row.orderNumber, reason: reasonOf(error, describe) })
      }
      return { result, raised: false }
    } catch (err) {
      // An answer that does not fit leaves the write uncertain, not undone.
      return { result, fault: faultOf(err), raised: !(err instanceof MalformedAnswer) }
    }
  }
  return runChunks(
    'status',
    rows.map((r) => r.orderNumber),
    async (chunk) => {
      const answer = await changeOrderStatuses(api, { room: 'office', orderNumbers: chunk, targetStatus: target, mail: options })
      return checked(() => {
        const results = checkBatchResult(chunk, answer.results, answer.updated, 'updated', answer.notAttempted)
        return { results, count: answer.updated, notAttempted: answer.notAttempted }
      })
    },
    describe,
  )
}

export async function runCancel(api: ApiClient, rows: OrderRow[], mail: MailChoice, describe: ReasonText): Promise<RunOutcome> {
  const byNumber = new Map(rows.map((r) => [r.orderNumber, r]))
  const options = { ...mailOptionsToSend(mail), sendMail: mail.sendMail }
  return runChunks(
    'cancel',
    rows.map((r) => r.orderNumber),
    async (chunk) => {
      const entries = chunk.map((orderNumber) => {
        const shopId = byNumber.get(orderNumber)?.shopId
        return shopId ? { orderNumber, shopId } : { orderNumber }
      })
      const answer = await cancelOrders(api, { entries, mail: options })
      return checked(() => {
        // The shop may answer for fewer entries than were sent.
        const results = checkBatchResult(chunk, answer.results, answer.cancelled, 'cancelled', chunk.length)
        return { results, count: answer.cancelled, notAttempted: Math.max(0, chunk.length - results.length) }
      })
    },
    describe,
  )
}

function checked(read: () => ChunkAnswer): ChunkAnswer {
  try {
    return read()
  } catch {
    throw new CheckFailure()
  }
}
