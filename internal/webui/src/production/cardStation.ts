// Signing releases with the health-professional card at this workstation:
// the station status, the card's identity and the ticket flow that signs one
// item after another (prepare, sign, finish) through the server.

import { reactive } from 'vue'
import type { ApiClient } from '../api/client'
import { isApiFailure } from '../api/fault'
import { notify, showFault } from '../api/notices'

export interface StationStatus {
  ok: boolean
  ready: boolean
  simulated: boolean
  dryRun: boolean
  code: string
}

export interface CardIdentity {
  name: string
  subject: string
  serial: string
  chain: string[]
}

export interface CardSignature {
  value: string
  algorithm: string
}

export interface PathSet {
  prepare: (id: string) => string
  finish: (id: string) => string
}

export type FlowStep = 'idle' | 'identifying' | 'preparing' | 'signing' | 'filing'

export interface ReleaseRun {
  ok: boolean
  signed: string[]
  pending: string[]
}

// A failure of the card or its agent, carrying one fault code.
export class AgentFailure extends Error {
  readonly code: string
  constructor(code = 'signature.agent_unreachable') {
    super(code)
    this.name = 'AgentFailure'
    this.code = code
  }
}

function pathSet(base: string): PathSet {
  return {
    prepare: (id) => `${base}/${encodeURIComponent(id)}/qes/prepare`,
    finish: (id) => `${base}/${encodeURIComponent(id)}/qes/finish`,
  }
}
export const BATCH_PATHS = pathSet('/api/v1/batch-production')
export const PROTOCOL_PATHS = pathSet('/api/v1/protocols')
export const PRODUCT_TYPE_PATHS = pathSet('/api/v1/product-types')

const UNREACHABLE: StationStatus = {
  ok: false,
  ready: false,
  simulated: false,
  dryRun: true,
  code: 'signature.agent_unreachable',
}

type Answer = Record<string, unknown> | undefined

export function normaliseStatus(answer: Answer): StationStatus {
  return {
    ok: answer?.ok === true,
    ready: answer?.ready === true,
    simulated: answer?.simulated === true,
    dryRun: answer?.dryRun !== false,
    code: typeof answer?.code === 'string' ? answer.code : '',
  }
}

export function stationUsable(status: StationStatus | null | undefined): boolean {
  return status?.ready === true && !status.simulated
}

export async function readStationStatus(api: ApiClient, signal?: AbortSignal): Promise<StationStatus> {
  try {
    return normaliseStatus(await api.request<Answer>('/api/v1/qes-station', { background: true, signal }))
  } catch {
    return { ...UNREACHABLE }
  }
}

export function commonName(subject: string): string {
  const text = subject.trim()
  if (text === '') return ''
  for (const part of text.split(',')) {
    const at = part.indexOf('=')
    if (at >= 0 && part.slice(0, at).trim().toLowerCase() === 'cn') return part.slice(at + 1).trim()
  }
  return text.includes('=') ? '' : text
}

const text = (value: unknown) => (typeof value === 'string' ? value : '')

function agentAnswer(answer: Answer): Record<string, unknown> {
  if (answer?.ok !== true || answer.ready !== true) throw new AgentFailure(text(answer?.code) || undefined)
  return answer
}

async function agentCall(api: ApiClient, path: string, body?: unknown): Promise<Record<string, unknown>> {
  let answer: Answer
  try {
    answer = await api.request<Answer>(path, body === undefined ? {} : { method: 'POST', body })
  } catch {
    throw new AgentFailure()
  }
  return agentAnswer(answer)
}

export async function identifyCard(api: ApiClient): Promise<CardIdentity> {
  const answer = await agentCall(api, '/api/v1/qes-station/identify')
  const subject = text(answer.certSubject)
  const chain = Array.isArray(answer.certChain) ? answer.certChain.filter((c): c is string => typeof c === 'string') : []
  return { name: commonName(subject), subject, serial: text(answer.certSerial), chain }
}

export function encodeText(value: string): string {
  let binary = ''
  for (const byte of new TextEncoder().encode(value)) binary += String.fromCharCode(byte)
  return btoa(binary)
}

export function decodeText(base64: string): string {
  const binary = atob(base64)
  const bytes = new Uint8Array(binary.length)
  for (let i = 0; i < binary.length; i++) bytes[i] = binary.charCodeAt(i)
  return new TextDecoder().decode(bytes)
}

export async function signWithCard(api: ApiClient, value: string): Promise<CardSignature> {
  const answer = await agentCall(api, '/api/v1/qes-station/sign', { payload: encodeText(value) })
  const signature = text(answer.value)
  if (signature === '') throw new AgentFailure(text(answer.code) || undefined)
  return { value: signature, algorithm: text(answer.alg) }
}

interface Ticket {
  payload?: string
  signedAt?: string
  ticket?: string
}

export function presentFailure(err: unknown): void {
  if (isApiFailure(err)) showFault(err.error)
  else if (err instanceof AgentFailure && err.code === 'card.unreadable')
    notify({ kind: 'error', key: 'batchProduction.qes.cardUnreadable' })
  else if (err instanceof AgentFailure) showFault({ code: err.code })
  else notify({ kind: 'error', key: 'errors.internal.surface' })
}

// One flow belongs to one release dialog.
export function createCardFlow(api: ApiClient) {
  const state = reactive({
    busy: false,
    step: 'idle' as FlowStep,
    current: null as string | null,
    signed: [] as string[],
    pending: [] as string[],
  })

  async function signOne(id: string, paths: PathSet): Promise<void> {
    state.current = id
    state.step = 'identifying'
    const card = await identifyCard(api)
    if (card.name.trim() === '') throw new AgentFailure('card.unreadable')
    state.step = 'preparing'
    const ticket =
      (await api.request<Ticket>(paths.prepare(id), { method: 'POST', body: { certificateName: card.name } })) ?? {}
    state.step = 'signing'
    const signature = await signWithCard(api, decodeText(ticket.payload ?? ''))
    state.step = 'filing'
    await api.request(paths.finish(id), {
      method: 'POST',
      body: {
        signedAt: ticket.signedAt,
        payload: ticket.payload,
        ticket: ticket.ticket,
        signature: {
          value: signature.value,
          algorithm: signature.algorithm,
          certificate: { subject: card.subject, serial: card.serial, chain: card.chain },
        },
      },
    })
  }

  async function release(
    identifiers: string[],
    paths: PathSet = BATCH_PATHS,
    successKey = 'batchProduction.qes.signed',
  ): Promise<ReleaseRun> {
    if (state.busy) return { ok: false, signed: [...state.signed], pending: [...state.pending] }
    const ids = identifiers.map((id) => id.trim()).filter((id) => id !== '')
    if (ids.length === 0) return { ok: false, signed: [], pending: [] }
    state.busy = true
    const signed: string[] = []
    let failure: { err: unknown } | undefined
    try {
      for (let i = 0; i < ids.length; i++) {
        try {
          await signOne(ids[i]!, paths)
          signed.push(ids[i]!)
        } catch (err) {
          failure = { err }
          state.pending = ids.slice(i)
          break
        }
      }
      if (!failure) state.pending = []
    } finally {
      state.busy = false
      state.step = 'idle'
      state.current = null
      state.signed = signed
    }
    if (!failure) {
      notify({ kind: 'success', key: successKey, params: { count: signed.length } })
      return { ok: true, signed: [...signed], pending: [] }
    }
    presentFailure(failure.err)
    return { ok: false, signed: [...signed], pending: [...state.pending] }
  }

  return { state, release }
}

export type CardFlow = ReturnType<typeof createCardFlow>
