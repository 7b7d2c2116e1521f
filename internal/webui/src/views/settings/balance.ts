// Balance commissioning: the workstation's devices record, the serial ports
// and what listening on a port found.

import type { DevicesRecord, ScaleStatus, SniffAnswer } from '../../api/scale'

export type { DevicesRecord, Port } from '../../api/scale'

export type Protocol = 'auto' | 'sbi' | 'pnj'

export type SniffResult = SniffAnswer['results'][number]

export interface Sniff {
  port: string
  verdict: SniffAnswer['verdict']
  results: SniffResult[]
}

// The balance the card names: the one the devices record assigns, the one
// this installation started from its own settings (the filling bench weighs
// on it although the record names none), or none at all.
// `where` is the serial port or network address of the running balance and
// `protocol` the name of the line protocol it speaks; each empty when the
// server does not say.
export type BalanceInUse =
  | { kind: 'assigned'; port: string; protocol: string }
  | { kind: 'configured'; simulated: boolean; where: string; protocol: string }
  | { kind: 'none' }

const DIALECT_NAMES: Record<string, string> = { mtsics: 'MT-SICS', kcp: 'KCP', sbi: 'SBI', pnj: 'PNJ' }
// The name a line protocol goes by on the balance and in its manual.
export const dialectName = (dialect: string) => DIALECT_NAMES[dialect] ?? dialect.toUpperCase()

export function balanceInUse(record: DevicesRecord, status: ScaleStatus | null): BalanceInUse {
  const running = record.scaleInUse
  if (record.scale !== '') {
    const dialect = running?.port === record.scale && running.dialect !== '' ? running.dialect : record.scaleDialect
    return { kind: 'assigned', port: record.scale, protocol: dialectName(dialect) }
  }
  if (status?.ok === true) {
    return {
      kind: 'configured',
      simulated: status.simulated,
      where: running ? running.address || running.port : '',
      protocol: running && !status.simulated ? dialectName(running.dialect) : '',
    }
  }
  return { kind: 'none' }
}

// The running balance's protocol when none of the protocol choices but
// detection finds it (MT-SICS, KCP): detection is then the choice for it.
export function detectedOnly(inUse: BalanceInUse | null, choices: readonly string[]): string {
  if (!inUse || inUse.kind === 'none' || inUse.protocol === '') return ''
  return choices.some((c) => dialectName(c) === inUse.protocol) ? '' : inUse.protocol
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
