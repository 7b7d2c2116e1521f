// The customer mail of an order write: the room's defaults per step, the
// options that follow changed defaults while untouched, and what is sent.

import { ref, shallowRef, watch, type Ref, type WatchSource } from 'vue'
import type { ApiClient } from '../api/client'
import { readRoomConfig } from '../api/stations'
import { MAIL_OFF, type MailChoice } from '../components/mail/mailText'

export type MailDefaults = Record<string, { sendMail?: unknown; sendBcc?: unknown }>

export const MAIL_ON: Readonly<MailChoice> = Object.freeze({ sendMail: true, sendBcc: true, mailTemplateId: '' })

export function mailDefaultFor(defaults: MailDefaults | null | undefined, step: string, fallback: MailChoice = MAIL_OFF): MailChoice {
  const entry = defaults?.[step]
  if (!entry || typeof entry !== 'object') return { ...fallback }
  const send = entry.sendMail === true
  return { sendMail: send, sendBcc: send && entry.sendBcc === true, mailTemplateId: '' }
}

// The members of a write's mail options that differ from the default the
// server applies itself.
export function mailOptionsToSend(choice: MailChoice, base: MailChoice = MAIL_OFF): Record<string, unknown> {
  const out: Record<string, unknown> = {}
  const baseBcc = base.sendMail && base.sendBcc
  const bcc = choice.sendMail && choice.sendBcc
  if (choice.sendMail !== base.sendMail) out.sendMail = choice.sendMail
  if ((choice.sendMail && !baseBcc) || bcc !== baseBcc) out.sendBcc = bcc
  if (choice.sendMail && choice.mailTemplateId !== '') out.mailTemplateId = choice.mailTemplateId
  if (choice.sendMail && choice.mailSubject !== undefined) out.mailSubject = choice.mailSubject
  if (choice.sendMail && choice.mailText !== undefined) out.mailText = choice.mailText
  return out
}

const copy = (c: MailChoice | undefined): MailChoice => ({ ...(c ?? MAIL_OFF) })

// The mail options of a dialog: they start from the defaults, start again on
// every reset source, and take changed defaults while the staff left the
// send and blind-copy choices as the previous defaults had them.
export function useMailChoice(defaults: () => MailChoice | undefined, resetOn: WatchSource[]): Ref<MailChoice> {
  const choice = ref<MailChoice>(copy(defaults()))
  let base = copy(defaults())
  watch(resetOn, () => {
    base = copy(defaults())
    choice.value = copy(base)
  })
  watch(
    () => JSON.stringify(defaults() ?? null),
    () => {
      const next = copy(defaults())
      const untouched = choice.value.sendMail === base.sendMail && choice.value.sendBcc === base.sendBcc
      if (untouched) choice.value = { ...choice.value, sendMail: next.sendMail, sendBcc: next.sendBcc }
      base = next
    },
  )
  return choice
}

// The office room's mail defaults, fetched on first use; a failure leaves
// the callers' fallbacks in force.
export function useOfficeMailDefaults(api: ApiClient) {
  const defaults = shallowRef<MailDefaults | null>(null)
  let asked: Promise<void> | null = null
  function ensure(): Promise<void> {
    asked ??= readRoomConfig(api, { room: 'office' }, { background: true })
      .then((answer) => {
        if (answer.room === 'office' && answer.mailDefaults) defaults.value = answer.mailDefaults
      })
      .catch(() => {
        asked = null
      })
    return asked
  }
  return { defaults, ensure }
}
