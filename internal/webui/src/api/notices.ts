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

type ToastSink = (kind: ToastKind, message: string, description?: string) => void
const sonnerSink: ToastSink = (kind, message, description) => {
  toast[kind](message, { description, duration: TOAST_DURATION_MS[kind] })
}
let sink: ToastSink = sonnerSink
// For tests: where toasts go.
export function setToastSink(next: ToastSink | null): void {
  sink = next ?? sonnerSink
}

export function showToast(kind: ToastKind, message: string, description?: string): void {
  sink(kind, message, description)
}

export function notify(notice: Notice): void {
  showToast(
    notice.kind,
    translate(notice.key, notice.params ?? {}),
    notice.description ? translate(notice.description, notice.params ?? {}) : undefined,
  )
}

export function showFieldFaults(faults: FieldFault[]): void {
  const texts = faults.map((f) => fieldFaultText(translate, f))
  if (texts.length === 0) return
  if (texts.length === 1) {
    showToast('error', texts[0]!)
    return
  }
  showToast('error', translate('fields.faultCount', texts.length), texts.join(' · '))
}

export function showFault(fault: Fault): void {
  if (heldLockOf(fault) && showHeldLock(fault)) return
  const fields = fieldFaultsOf(fault)
  if (fields.length > 0) {
    showFieldFaults(fields)
    return
  }
  showToast('error', describeFault(translate, fault))
}
