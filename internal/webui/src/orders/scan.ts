// Order numbers from scanner or typed text, and the comparison of scanned
// batch numbers and PZNs.

const MAX_LENGTH = 128
const CONTROL = /[\u0000-\u001f\u007f-\u009f]/
const QR_PAYLOAD = /order[:/]([A-Za-z0-9-]+)/i
const ORDER_NUMBER = /\b\d{4}-[A-Za-z]{2,4}-[A-Za-z0-9]{3,8}\b/i
const NUMBER = /-?[0-9]+(?:\.[0-9]+)?(?:[eE][+-]?[0-9]+)?/y

function acceptable(candidate: string | undefined): candidate is string {
  return candidate !== undefined && candidate !== '' && [...candidate].length <= MAX_LENGTH && !CONTROL.test(candidate)
}

// Reads JSON with every number kept as the text it was written as (a
// scanner's "0012" is an order number, not twelve); leading zeros, which
// JSON itself refuses, are read too. Answers nothing for text that is not
// JSON.
function readJsonKeepingNumbers(text: string): { value: unknown; numbers: string[] } | undefined {
  const numbers: string[] = []
  const marker = `\u0000kv-number-${Math.random().toString(36).slice(2)}:`
  let out = ''
  for (let i = 0; i < text.length; ) {
    const c = text[i]
    if (c === '"') {
      let j = i + 1
      while (j < text.length && text[j] !== '"') j += text[j] === '\\' ? 2 : 1
      out += text.slice(i, j + 1)
      i = j + 1
      continue
    }
    if (c === '-' || (c >= '0' && c <= '9')) {
      NUMBER.lastIndex = i
      const m = NUMBER.exec(text)
      if (!m) return undefined
      numbers.push(m[0])
      out += JSON.stringify(marker + (numbers.length - 1))
      i += m[0].length
      continue
    }
    out += c
    i++
  }
  try {
    const value: unknown = JSON.parse(out, (_key, v: unknown) =>
      typeof v === 'string' && v.startsWith(marker) ? { kvNumber: numbers[Number(v.slice(marker.length))] } : v,
    )
    return { value, numbers }
  } catch {
    return undefined
  }
}

function isNumberToken(value: unknown): value is { kvNumber: string } {
  return typeof value === 'object' && value !== null && typeof (value as { kvNumber?: unknown }).kvNumber === 'string'
}

export function orderNumberFromScan(input: string): string | undefined {
  const text = input.trim()
  if (text === '') return undefined
  if (text.startsWith('{')) {
    const read = readJsonKeepingNumbers(text)
    if (read) {
      const v = read.value
      if (typeof v !== 'object' || v === null || Array.isArray(v) || isNumberToken(v)) return undefined
      const member = (v as Record<string, unknown>).orderNumber
      const candidate = typeof member === 'string' ? member : isNumberToken(member) ? member.kvNumber : undefined
      return acceptable(candidate) ? candidate : undefined
    }
  }
  const qr = QR_PAYLOAD.exec(text)?.[1]
  if (acceptable(qr)) return qr
  const plain = ORDER_NUMBER.exec(text)?.[0]
  if (acceptable(plain)) return plain
  if (/\s/.test(text)) return undefined
  return acceptable(text) ? text : undefined
}

// A scan as it compares: no symbology identifier, no leading marks, upper case.
export function normaliseScan(input: string): string {
  return input
    .trim()
    .replace(/^\][A-Za-z][0-9]/, '')
    .replace(/^[^\p{L}\p{N}]+/u, '')
    .toUpperCase()
}

export function scanMatches(scan: string, product: { batchNumber?: string; pzn?: string }): boolean {
  const s = normaliseScan(scan)
  if (s === '') return false
  return s === normaliseScan(product.batchNumber ?? '') || s === normaliseScan(product.pzn ?? '')
}

// The Enter key of a scanner in a text field: calls back with the field's
// value and keeps the key from submitting anything else.
export function onScanEnter(callback: (value: string) => void) {
  return (event: KeyboardEvent) => {
    if (event.key !== 'Enter' || event.isComposing) return
    const target = event.target
    if (!(target instanceof HTMLInputElement) && !(target instanceof HTMLTextAreaElement)) return
    if (target.value.trim() === '') return
    event.preventDefault()
    callback(target.value)
  }
}
