// The customer mail's text forms: the plain text staff edit, the HTML the
// shop sends, and the checks a mail must pass before it may go out.

export interface MailChoice {
  sendMail: boolean
  sendBcc: boolean
  mailTemplateId: string
  mailSubject?: string
  mailText?: string
}

export interface MailTemplate {
  id: string
  key: string
  name: string
  subject: string
  text: string
}

export type MailType = 'reservation' | 'partnerprescription'

export const MAIL_OFF: Readonly<MailChoice> = Object.freeze({ sendMail: false, sendBcc: false, mailTemplateId: '' })

const DEFAULT_KEYS: Record<string, Record<string, string>> = {
  reservation: {
    complete: 'ORDER_STATUS_COMPLETE',
    canceled: 'ORDER_STATUS_CANCELLED',
    manufactured: 'ORDER_STATUS_PREPARED',
    pickupready: 'ORDER_DELIVERY_PICKUPREADY',
    inprocess: 'ORDER_STATUS_INPROGRESS',
    onhold_feedback: 'ORDER_STATUS_WAITINGPRESCRIPTION',
    onhold_doc_feedback: 'ORDER_STATUS_WAITINGDOCTOR',
    onhold_missing_goods: 'ORDER_STATUS_DELIVERYDELAY',
  },
  partnerprescription: {
    confirmed: 'PRESCRIPTION_STATUS_CONFIRMED',
    canceled: 'PRESCRIPTION_STATUS_CANCELLED',
    inprocess: 'PRESCRIPTION_STATUS_INPROGRESS',
    onhold_feedback: 'PRESCRIPTION_STATUS_WAITINGCUSTOMER',
    onhold_doc_feedback: 'PRESCRIPTION_STATUS_WAITINGDOCTOR',
    onhold_missing_goods: 'PRESCRIPTION_STATUS_WAITINGPRODUCT',
  },
}

export function defaultTemplateKey(type: string, status: string | undefined): string | undefined {
  return status ? DEFAULT_KEYS[type]?.[status] : undefined
}

// The templates a prescription's status change may send: the shop's own
// mail of another status (the acceptance mail in a rejection) would tell the
// patient the opposite, so it is not offered; the pharmacy's other templates
// are. An order's status mails stay free to choose: many statuses have no
// mail of their own, and a neighbouring one is what staff send then.
export function templatesForStatus<T extends { key: string }>(type: string, status: string | undefined, templates: T[]): T[] {
  if (!status || type !== 'partnerprescription') return templates
  const own = defaultTemplateKey(type, status)
  const others = new Set(Object.values(DEFAULT_KEYS[type] ?? {}).filter((k) => k !== own))
  return templates.filter((x) => !others.has(x.key))
}

// Elements whose content is never text of the mail.
const DROPPED = new Set(['SCRIPT', 'STYLE', 'IFRAME', 'OBJECT', 'EMBED', 'NOSCRIPT'])
const BLOCKS = new Set(['P', 'DIV', 'LI', 'TR', 'H1', 'H2', 'H3', 'H4', 'BLOCKQUOTE'])
const LINK_TARGET = /^(?:https?:|mailto:|\{\{)/i

function textOf(node: Node): string {
  if (node.nodeType === Node.TEXT_NODE) {
    const value = node.nodeValue ?? ''
    // Source formatting between tags is not text of the mail.
    if (/^\s*$/.test(value) && value.includes('\n')) return ''
    return value.replace(/\s+/g, ' ')
  }
  if (node.nodeType !== Node.ELEMENT_NODE) return ''
  const element = node as Element
  const tag = element.tagName.toUpperCase()
  if (DROPPED.has(tag)) return ''
  if (tag === 'BR') return '\n'
  let inner = ''
  for (const child of Array.from(element.childNodes)) inner += textOf(child)
  if (tag === 'A') {
    const target = element.getAttribute('href') ?? ''
    if (LINK_TARGET.test(target) && target !== inner.trim()) inner += ` (${target})`
  }
  if (BLOCKS.has(tag)) inner += '\n\n'
  return inner
}

// The HTML with every event-handler attribute of its tags renamed. The
// parsed document never runs them, but the browser still reports each one
// to the page's content policy as a refused inline script.
export function withoutEventHandlers(html: string): string {
  let out = ''
  let i = 0
  while (i < html.length) {
    const open = html.indexOf('<', i)
    if (open < 0 || open === html.length - 1) return out + html.slice(i)
    out += html.slice(i, open + 1)
    i = open + 1
    if (!/[A-Za-z]/.test(html[i])) continue
    // Inside a start tag: names outside quoted values that begin with "on".
    let quote = ''
    let before = ''
    for (; i < html.length; i++) {
      const c = html[i]
      if (quote) {
        if (c === quote) quote = ''
      } else if (c === '"' || c === "'") {
        quote = c
      } else if (c === '>') {
        out += c
        i++
        break
      } else if ((/\s/.test(before) || before === '/') && /^on/i.test(html.slice(i, i + 2))) {
        out += 'data-inert-'
      }
      out += c
      before = c
    }
  }
  return out
}

// The plain text of a template's HTML. The HTML is parsed into an inert
// document: nothing of it runs or loads, and none of it enters the page.
export function htmlToPlainText(html: string): string {
  if (html === '') return ''
  const doc = new DOMParser().parseFromString(withoutEventHandlers(html), 'text/html')
  return textOf(doc.body)
    .replace(/[ \t\u00a0]+\n/g, '\n')
    .replace(/\n{3,}/g, '\n\n')
    .trim()
}

function escapeHtml(text: string): string {
  return text.replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;')
}

// The HTML of staff-typed text: escaped, one paragraph per block of lines,
// single line breaks as BR.
export function plainTextToHtml(text: string): string {
  const lines = escapeHtml(text.replace(/\r\n?/g, '\n'))
  return lines
    .split(/\n(?:[ \t]*\n)+/)
    .filter((paragraph) => paragraph.trim() !== '')
    .map((paragraph) => `<p>${paragraph.split('\n').join('<br>')}</p>`)
    .join('')
}

const bytes = (text: string) => new TextEncoder().encode(text).length

export const SUBJECT_MAX_BYTES = 1000
export const TEXT_MAX_BYTES = 100000
const MIN_CHARACTERS = 10

// The catalogue key of what is wrong with a mail's subject and HTML text,
// or nothing when it may be sent.
export function mailContentFault(subject: string, html: string): string | undefined {
  if (bytes(subject) > SUBJECT_MAX_BYTES || bytes(html) > TEXT_MAX_BYTES) return 'mail.contentTooLong'
  if ([...subject.trim()].length < MIN_CHARACTERS || [...html.trim()].length < MIN_CHARACTERS) {
    return 'mail.contentRequired'
  }
  if (htmlToPlainText(html) === '') return 'mail.contentRequired'
  return undefined
}

// The placeholders the shop fills in a customer mail; any other name between
// double braces makes the shop refuse the whole mail.
export const MAIL_PLACEHOLDERS: ReadonlySet<string> = new Set([
  'SALUTATION', 'ORDER_NR', 'ORDER_DATE', 'AMOUNT', 'DELIVER_ADRESS', 'PHARMACY.ADRESS', 'PHARMACY.PICKUP_BRANCH',
  'PICKUP_BRANCH', 'PHARMACY.BANKACCOUNT', 'PHARMACY.BANKACCOUNTNAME', 'PHARMACY.TELEFON', 'PHARMACY.SUPPORTTIME',
  'PHARMACY.OPENINGTIME', 'PHARMACY.OFFICIALNAME', 'PHARMACY.EMAIL', 'PHARMACY.REVIEWLINK', 'CUSTOMER.FIRSTNAME',
  'CUSTOMER.LASTNAME', 'TELEMED_NAME', 'PRESCRIPTION_NUM', 'UNZER_PAYLINK', 'ORDER_CONFIRM_LINK', 'DHL_TRACKING_LINK',
  'DHL_EXPRESS_TRACKING_LINK', 'GO_TRACKING_LINK', 'APOMAP_TRACKING_INFO', 'PAYMENT_URL', 'MICROPAYMENT_URL',
])

export interface MailFault {
  key: string
  params?: Record<string, string>
}

// What the shop would refuse in a subject or text before it fills the
// placeholders: template code, a name it does not know (written as the staff
// wrote it, letter case counts) or braces left without their partner.
export function mailPlaceholderFault(...texts: string[]): MailFault | undefined {
  for (const text of texts) {
    if (text.includes('<%')) return { key: 'mail.templateCode' }
    const pattern = /\{\{([\s\S]+?)\}\}/g
    for (const match of text.matchAll(pattern)) {
      const name = match[1].trim()
      if (!MAIL_PLACEHOLDERS.has(name)) return { key: 'mail.unknownPlaceholder', params: { name: `{{${name}}}` } }
    }
    const rest = text.replace(pattern, '')
    if (rest.includes('{{') || rest.includes('}}')) return { key: 'mail.unclosedPlaceholder' }
  }
  return undefined
}
