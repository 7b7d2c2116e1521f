// Signing releases with the health-professional card at this workstation:
// the station status, the card's identity and the ticket flow that signs one
// item after another (prepare, sign, finish) through the server.

import { reactive } from 'vue'
import {
  finishCardSignature, identifyStationCard, prepareCardSignature, readCardStation, signAtStation,
  type AgentAnswer, type SignedKind, type StationStatus,
} from '../api/cardStation'
import type { ApiClient } from '../api/client'
import { isApiFailure } from '../api/fault'
import { notify, showFault } from '../api/notices'

export type { SignedKind, StationStatus } from '../api/cardStation'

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


const UNREACHABLE: StationStatus = {
  ok: false,
  ready: false,
  simulated: false,
  dryRun: true,
  code: 'signature.agent_unreachable',
}

export function stationUsable(status: StationStatus | null | undefined): boolean {
  return status?.ready === true && !status.simulated
}

export async function readStationStatus(api: ApiClient, signal?: AbortSignal): Promise<StationStatus> {
  try {
    return await readCardStation(api, { background: true, signal })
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

// The agent's answer when it is ready; its failure, of any kind, is the
// agent's.
async function agentCall(call: () => Promise<AgentAnswer>): Promise<AgentAnswer> {
  let answer: AgentAnswer
  try {
    answer = await call()
  } catch {
    throw new AgentFailure()
  }
  if (!answer.ok || !answer.ready) throw new AgentFailure(answer.code || undefined)
  return answer
}

export async function identifyCard(api: ApiClient): Promise<CardIdentity> {
  const answer = await agentCall(() => identifyStationCard(api))
  const subject = answer.certSubject
  return { name: commonName(subject), subject, serial: answer.certSerial, chain: answer.certChain }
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
  const answer = await agentCall(() => signAtStation(api, { payload: encodeText(value) }))
  if (answer.value === '') throw new AgentFailure(answer.code || undefined)
  return { value: answer.value, algorithm: answer.alg }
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
    step: 'idle',
    current: null as string | null,
    signed: [] as string[],
    pending: [] as string[],
  })

  async function signOne(id: string, kind: SignedKind): Promise<void> {
    state.current = id
    state.step = 'identifying'
    const card = await identifyCard(api)
    if (card.name.trim() === '') throw new AgentFailure('card.unreadable')
    state.step = 'preparing'
    const ticket = await prepareCardSignature(api, { kind, id, certificateName: card.name })
    state.step = 'signing'
    const signature = await signWithCard(api, decodeText(ticket.payload))
    state.step = 'filing'
    await finishCardSignature(api, {
      kind,
      id,
      filing: {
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
    kind: SignedKind = 'batch-production',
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
          await signOne(ids[i], kind)
          signed.push(ids[i])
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
