// Toast notices and how a fault is shown.

import { toast } from 'vue-sonner'
import type { Translate, Values } from '../i18n/catalogue'
import type { Fault } from './fault'
import { describeFault, fieldFaultText, fieldFaultsOf, type FieldFault } from './faultText'
import { heldLockOf, showHeldLock } from './orderLocks'

export type ToastKind = 'success' | 'info' | 'warning' | 'error'

export const TOAST_DURATION_MS: Record<ToastKind, number> = {
  success: 6000,
  info: 10000,
  warning: 15000,
  error: 15000,
}

export interface Notice {
  kind: ToastKind
  key: string
  description?: string
  params?: Values
}

// The text lookup the notices use, set by the frame at boot.
let translate: Translate = (key) => key
export function setNoticeTranslator(t: Translate): void {
  translate = t
}

// A toast shown under an id replaces the one shown before under the same id,
// and can be taken away again by it.
type ToastSink = (kind: ToastKind, message: string, description?: string, id?: string) => void
type ToastDismisser = (id: string) => void
const sonnerSink: ToastSink = (kind, message, description, id) => {
  toast[kind](message, { description, duration: TOAST_DURATION_MS[kind], id })
}
const sonnerDismisser: ToastDismisser = (id) => {
  toast.dismiss(id)
}
let sink: ToastSink = sonnerSink
let dismisser: ToastDismisser = sonnerDismisser
// For tests: where toasts go, and where their dismissals go.
export function setToastSink(next: ToastSink | null, dismiss: ToastDismisser | null = null): void {
  sink = next ?? sonnerSink
  dismisser = dismiss ?? (next ? () => {} : sonnerDismisser)
}

// Every toast carries an id, so that the page that raised it can take it
// away again when it is left (`leavePage`).
let shown = new Set<string>()
let counter = 0

export function showToast(kind: ToastKind, message: string, description?: string, id?: string): void {
  const own = id ?? `notice-${++counter}`
  shown.add(own)
  sink(kind, message, description, own)
}

export function dismissToast(id: string): void {
  shown.delete(id)
  dismisser(id)
}

// A toast belongs to the page that raised it: leaving the page takes every
// toast shown so far away, a fault of the last page included.
export function leavePage(): void {
  const gone = shown
  shown = new Set()
  for (const id of gone) dismisser(id)
}

export function notify(notice: Notice): void {
  showToast(
    notice.kind,
    translate(notice.key, notice.params ?? {}),
    notice.description ? translate(notice.description, notice.params ?? {}) : undefined,
  )
}

export function showFieldFaults(faults: FieldFault[], id?: string): void {
  const texts = faults.map((f) => fieldFaultText(translate, f))
  if (texts.length === 0) return
  if (texts.length === 1) {
    showToast('error', texts[0], undefined, id)
    return
  }
  showToast('error', translate('fields.faultCount', texts.length), texts.join(' · '), id)
}

// With an id, the fault's toast replaces the last one of that id (a form
// shows one fault toast at a time) and `dismissToast` takes it away.
export function showFault(fault: Fault, id?: string): void {
  if (heldLockOf(fault) && showHeldLock(fault)) return
  const fields = fieldFaultsOf(fault)
  if (fields.length > 0) {
    showFieldFaults(fields, id)
    return
  }
  showToast('error', describeFault(translate, fault), undefined, id)
}
