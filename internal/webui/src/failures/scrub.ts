// What a failure report may carry: texts without addresses, e-mail
// addresses, credentials, sensitive assignments or home folders, and stack
// frames reduced to the application's own file names.

const INPUT_LIMIT = 16384
const OUTPUT_LIMIT = 2048

const SENSITIVE_NAMES =
  'password|passwd|pwd|secret|client_secret|api_key|apikey|access_token|refresh_token|token|' +
  'authorization|cookie|credentials|credential|patient|customer|email|phone|address|first_name|' +
  'last_name|full_name'

const RULES: Array<[RegExp, string]> = [
  [/\b(?:https?|postgres(?:ql)?|mysql):\/\/[^\s"'<>]+/gi, '[url]'],
  // Starts only where a run of address characters starts, so a long run
  // without an at sign costs one pass.
  [/(?<![A-Za-z0-9._%+-])[A-Za-z0-9._%+-]+@[A-Za-z0-9.-]+\.[A-Za-z]{2,}/g, '[email]'],
  [/\b(?:bearer|basic)\s+[A-Za-z0-9._~+/=-]+/gi, '[credential]'],
  [new RegExp(`\\b(?:${SENSITIVE_NAMES})\\s*[:=]\\s*(?:"[^"]*"|'[^']*'|[^\\s,;&]+)`, 'gi'), '[redacted]'],
  [/\/(?:Users|home)\/[^/\s]+/g, '[home]'],
  [/\b[A-Za-z]:\\Users\\[^\\\s]+/g, '[home]'],
]

export function scrubText(value: string): string {
  let out = value.slice(0, INPUT_LIMIT)
  for (const [pattern, replacement] of RULES) out = out.replace(pattern, replacement)
  return out.slice(0, OUTPUT_LIMIT)
}

export interface Frame {
  function: string
  filename: string
  lineno: number
  colno: number
}

const STACK_CHARS = 32768
const STACK_LINES = 100
const MAX_FRAMES = 50
const PLACE = String.raw`(.+?):(\d+):(\d+)`
const FORMS: Array<[RegExp, (m: RegExpExecArray) => [string, string, string, string]]> = [
  [new RegExp(String.raw`^\s*at\s+(.+?)\s+\(${PLACE}\)\s*$`), (m) => [m[1], m[2], m[3], m[4]]],
  [new RegExp(String.raw`^\s*at\s+${PLACE}\s*$`), (m) => ['', m[1], m[2], m[3]]],
  [new RegExp(String.raw`^\s*(.*?)@${PLACE}\s*$`), (m) => [m[1], m[2], m[3], m[4]]],
]

export function cleanFilename(name: string): string {
  let file = name.split(/[?#]/)[0].replace(/\\/g, '/')
  for (const folder of ['assets/', 'src/']) {
    const at = file.indexOf(folder)
    if (at >= 0 && (at === 0 || file[at - 1] === '/')) return file.slice(at)
  }
  file = file.replace(/\/+$/, '')
  return file.slice(file.lastIndexOf('/') + 1)
}

// Frames of a stack text, oldest call first.
export function framesOf(stack: unknown): Frame[] {
  if (typeof stack !== 'string') return []
  const lines = stack.slice(0, STACK_CHARS).split('\n').slice(0, STACK_LINES)
  const frames: Frame[] = []
  for (const line of lines) {
    for (const [pattern, parts] of FORMS) {
      const m = pattern.exec(line)
      if (!m) continue
      const [fn, file, lineno, colno] = parts(m)
      frames.push({
        function: scrubText(fn),
        filename: cleanFilename(file),
        lineno: Number(lineno),
        colno: Number(colno),
      })
      break
    }
    if (frames.length >= MAX_FRAMES) break
  }
  return frames.reverse()
}
