// The partner connection as the set-up forms hold it: its probe statuses,
// an empty value, and the fields left blank.

import type { FieldFault } from '../api/faultText'
import type { PartnerConnection } from '../api/serverConsole'

export type ProbeStatus = 'idle' | 'testing' | 'waiting' | 'success' | 'failed'
export interface ProbeStatuses {
  api: ProbeStatus
  interim: ProbeStatus
}

export function emptyPartner(): PartnerConnection {
  return { apiKey: '', interim: { host: '', email: '', password: '' } }
}

// The partner fields left blank, in the form's order.
export function missingPartnerFields(p: PartnerConnection): FieldFault[] {
  const values: Array<[string, string]> = [
    ['partner.apiKey', p.apiKey],
    ['partner.interim.host', p.interim.host],
    ['partner.interim.email', p.interim.email],
    ['partner.interim.password', p.interim.password],
  ]
  return values.filter(([, v]) => v.trim() === '').map(([field]) => ({ field, code: 'validation.required' }))
}

export function validationFault(fields: FieldFault[]): { code: 'validation.failed'; params: { fields: FieldFault[] } } {
  return { code: 'validation.failed', params: { fields } }
}
