// What the order dialogs answer: how a signature is given, and the status
// with its mail that a status dialog submits.

import type { MailChoice } from '../mail/mailText'

export type SignatureMethod = 'drawn' | 'internal' | 'qes-station'

export interface StatusSubmit {
  mail: MailChoice
  status?: string
}
