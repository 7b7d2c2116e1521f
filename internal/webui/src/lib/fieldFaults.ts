// Field faults under their inputs: which text, which paragraph id, and the
// invalid mark of each field.

import { useI18n } from 'vue-i18n'
import { fieldFaultText, type FieldFault } from '../api/faultText'
import type { Translate } from '../i18n/catalogue'

export function fieldFaultId(field: string): string {
  return `field-fault-${field.replaceAll('.', '-')}`
}

export interface FieldFaultReport {
  messageFor(field: string): string
  describedBy(field: string): string | undefined
  invalid(field: string): true | undefined
}

// Reads its source on every question, so it always answers for the current
// faults; the first fault of a field wins.
export function fieldFaultReport(
  source: () => readonly FieldFault[] | null | undefined,
  lookup?: Translate,
): FieldFaultReport {
  const t: Translate = lookup ?? globalLookup()
  const faultOf = (field: string) => (source() ?? []).find((f) => f.field === field)
  return {
    messageFor(field) {
      const fault = faultOf(field)
      return fault ? fieldFaultText(t, fault) : ''
    },
    describedBy(field) {
      return faultOf(field) ? fieldFaultId(field) : undefined
    },
    invalid(field) {
      return faultOf(field) ? true : undefined
    },
  }
}

function globalLookup(): Translate {
  const { t } = useI18n({ useScope: 'global' })
  return (key, values) => (typeof values === 'number' ? t(key, values) : t(key, values ?? {}))
}
