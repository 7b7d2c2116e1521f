// The one reader of amounts typed by staff (grams, euros, unit counts): the
// text is trimmed and its first comma read as the decimal point, so "1,5"
// and "1.5" are the same amount.

const UNSIGNED_DECIMAL = /^(?:\d+\.?\d*|\.\d+)(?:[eE][+-]?\d+)?$/

// The typed text as it is read: trimmed, the first comma a point.
export function normaliseAmount(text: string): string {
  return text.trim().replace(',', '.')
}

export function isBlankAmount(text: string | null | undefined): boolean {
  return (text ?? '').trim() === ''
}

// The amount of a text: a finite, non-negative decimal number (an exponent
// allowed); nothing for a blank text or anything else.
export function readAmount(text: string | null | undefined): number | undefined {
  const normal = normaliseAmount(text ?? '')
  if (!UNSIGNED_DECIMAL.test(normal)) return undefined
  const value = Number(normal)
  return Number.isFinite(value) && value >= 0 ? value : undefined
}

// Whether a typed text is a whole number from min to max written in digits
// alone (once trimmed): "5.5", "1e1" and "-3" are not.
export function wholeNumberWithin(text: string, min: number, max: number): boolean {
  const trimmed = text.trim()
  return /^\d+$/.test(trimmed) && Number(trimmed) >= min && Number(trimmed) <= max
}
