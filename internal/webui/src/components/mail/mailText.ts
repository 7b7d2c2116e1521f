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
