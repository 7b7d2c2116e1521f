// How a fault becomes a text in the active language.

import type { Translate } from '../i18n/catalogue'
import type { Fault } from './fault'
import { FIELD_LABEL_KEYS } from './fieldLabels'

export interface FieldFault {
  field: string
  code: string
  params?: Record<string, unknown>
}

const SUPPORT_NUMBER = /^KV-9\d{3}$/

// A fault that names no field speaks of "an entry".
export function fieldLabel(t: Translate, name: string): string {
  if (name === '') return t('fields.entry')
  const key = FIELD_LABEL_KEYS.get(name)
  return key ? t(key) : name
}

// A wait of a minute or more reads in whole minutes (rounded up, so the
// answer never promises too early), a shorter one in seconds.
function waitWording(fault: Fault): { code: string; params: Record<string, unknown> } {
  const params = fault.params ?? {}
  if (fault.code !== 'auth.rate_limited') return { code: fault.code, params }
  const seconds = Number(params.retryAfterSeconds)
  if (!Number.isFinite(seconds) || seconds <= 0) return { code: 'auth.rate_limited_open', params }
  if (seconds === 1) return { code: 'auth.rate_limited_second', params }
  if (seconds < 60) return { code: fault.code, params: { ...params, retryAfterSeconds: Math.ceil(seconds) } }
  const minutes = Math.ceil(seconds / 60)
  return { code: minutes === 1 ? 'auth.rate_limited_minute' : 'auth.rate_limited_minutes', params: { ...params, minutes } }
}

function catalogueText(t: Translate, fault: Fault): string {
  const { code, params } = waitWording(fault)
  const key = `errors.${code}`
  let message = t(key, params)
  if (message === key) message = t('errors.unknown', { code: fault.code })
  if (fault.number && SUPPORT_NUMBER.test(fault.number)) {
    message = t('errors.withNumber', { message, number: fault.number })
  }
  return message
}

// A validation fault always reads through its field's rule, so that a
// missing limit or field never leaves a hole in the sentence.
export function faultText(t: Translate, fault: Fault): string {
  if (fault.code.startsWith('validation.')) {
    const p = fault.params ?? {}
    return fieldFaultText(t, { field: nonEmptyText(p.field) ? p.field : '', code: fault.code, params: p }, fault.number)
  }
  return catalogueText(t, fault)
}

function given(params: Record<string, unknown>, ...names: string[]): unknown {
  for (const n of names) {
    if (params[n] !== undefined && params[n] !== null) return params[n]
  }
  return undefined
}

// The catalogue code and values of a field fault (before the label is set).
function fieldFaultKey(f: FieldFault): { code: string; params: Record<string, unknown> } {
  const p = f.params ?? {}
  switch (f.code) {
    case 'validation.too_long': {
      const limit = given(p, 'limit', 'maxLength', 'max')
      return limit !== undefined
        ? { code: 'validation.too_long_limited', params: { limit } }
        : { code: 'validation.too_long', params: {} }
    }
    case 'validation.too_short': {
      const limit = given(p, 'limit', 'minLength', 'min')
      return limit !== undefined
        ? { code: 'validation.too_short_limited', params: { limit } }
        : { code: 'validation.too_short', params: {} }
    }
    case 'validation.malformed':
      return p.pattern !== undefined
        ? { code: 'validation.malformed_pattern', params: { pattern: p.pattern } }
        : { code: 'validation.malformed', params: {} }
    // A form that asked for the password alone says the password was wrong.
    case 'auth.invalid_credentials':
      return f.field === 'password' ? { code: 'auth.wrong_password', params: {} } : { code: f.code, params: { ...p } }
    case 'validation.out_of_range':
      return p.min !== undefined && p.max !== undefined
        ? { code: 'validation.out_of_range', params: { min: p.min, max: p.max } }
        : { code: 'validation.out_of_range_open', params: {} }
    default:
      return { code: f.code, params: { ...p } }
  }
}

export function fieldFaultText(t: Translate, f: FieldFault, number?: string): string {
  const { code, params } = fieldFaultKey(f)
  return catalogueText(t, { code, params: { ...params, field: fieldLabel(t, f.field) }, number })
}

function nonEmptyText(value: unknown): value is string {
  return typeof value === 'string' && value !== ''
}

export function describeFault(t: Translate, fault: Fault): string {
  const p = fault.params ?? {}
  if (nonEmptyText(p.field)) return fieldFaultText(t, { field: p.field, code: fault.code, params: p })
  if (nonEmptyText(p.parameter)) {
    return faultText(t, { ...fault, params: { ...p, parameter: fieldLabel(t, p.parameter) } })
  }
  return faultText(t, fault)
}

// The refusal of a form that asked for a password and nothing else (a
// signature's password, the console's sign-in): the server's sign-in fault
// names no field, and its text would speak of an e-mail address no one
// typed. Other faults stay as they are.
export function passwordRefusal(fault: Fault): Fault {
  const p = fault.params ?? {}
  if (fault.code !== 'auth.invalid_credentials' || nonEmptyText(p.field) || Array.isArray(p.fields)) return fault
  return { ...fault, params: { ...p, field: 'password' } }
}

export function fieldFaultsOf(fault: Fault | null | undefined): FieldFault[] {
  if (!fault) return []
  const p = fault.params ?? {}
  if (Array.isArray(p.fields)) return p.fields as FieldFault[]
  if (nonEmptyText(p.field)) return [{ field: p.field, code: fault.code, params: p }]
  return []
}
