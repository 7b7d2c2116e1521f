// Balance commissioning: the workstation's devices record, the serial ports
// and what listening on a port found.

export const DEVICES_PATH = '/api/v1/devices'
export const PORTS_PATH = '/api/v1/scale/ports'
export const SNIFF_PATH = '/api/v1/scale/sniff'

export interface DevicesRecord {
  printer: string
  scale: string
  scaleDialect: string
  scaleBaud: number
  cardReader: string
  scaleRunning: boolean
  dialects: string[]
}

export interface Port {
  device: string
  description?: string
  usable?: boolean
}

export type Protocol = 'auto' | 'sbi' | 'pnj'

export interface SniffResult {
  baudRate?: number
  probe?: string
  bytes?: number
  error?: string
  readable?: boolean
  text?: string
  hex?: string
}

export interface Sniff {
  port: string
  verdict: { outcome?: string; dialect?: string; baudRate?: number }
  results: SniffResult[]
}

const text = (v: unknown) => (typeof v === 'string' ? v : '')
const isRecord = (v: unknown): v is Record<string, unknown> => typeof v === 'object' && v !== null

export function devicesOf(answer: unknown): DevicesRecord {
  const a = isRecord(answer) ? answer : {}
  return {
    printer: text(a.printer),
    scale: text(a.scale),
    scaleDialect: text(a.scaleDialect),
    scaleBaud: typeof a.scaleBaud === 'number' ? a.scaleBaud : 0,
    cardReader: text(a.cardReader),
    scaleRunning: a.scaleRunning === true,
    dialects: Array.isArray(a.dialects) ? a.dialects.filter((d): d is string => typeof d === 'string') : [],
  }
}

// A balance is configured but the program has not started it.
export function restartNeeded(record: DevicesRecord): boolean {
  return record.scale !== '' && !record.scaleRunning
}

export function sniffBody(port: string, protocol: Protocol): Record<string, unknown> {
  if (protocol === 'sbi') return { port, sbiOnly: true }
  if (protocol === 'pnj') return { port, dialect: 'pnj' }
  return { port }
}

// The workstation's balance settings for a matching sniff that measured a
// baud rate and named a protocol; nothing otherwise.
export function configurationLines(sniff: Sniff | null): string[] {
  const v = sniff?.verdict
  if (!sniff || v?.outcome !== 'matched' || !v.baudRate || !v.dialect) return []
  return [
    'KALVENTO_SCALE_MODE=serial',
    `KALVENTO_SCALE_PORT=${sniff.port}`,
    `KALVENTO_SCALE_BAUD=${v.baudRate}`,
    `KALVENTO_SCALE_DIALECT=${v.dialect}`,
  ]
}

// The results worth showing: those that received bytes or failed.
export function telling(sniff: Sniff | null): SniffResult[] {
  return (sniff?.results ?? []).filter((r) => (r.bytes ?? 0) > 0 || !!r.error)
}

// The record a matching sniff puts in place: printer and card reader stay;
// without a measured rate the stored one stays when port and protocol do.
export function adoptedRecord(record: DevicesRecord, sniff: Sniff): Record<string, unknown> {
  const dialect = sniff.verdict.dialect ?? ''
  const same = sniff.port === record.scale && dialect === record.scaleDialect
  return {
    printer: record.printer,
    cardReader: record.cardReader,
    scale: sniff.port,
    scaleDialect: dialect,
    scaleBaud: sniff.verdict.baudRate || (same ? record.scaleBaud : 0),
  }
}
