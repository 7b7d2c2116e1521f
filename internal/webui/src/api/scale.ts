// The balance: its status and commands, a reading, and commissioning (the
// workstation's devices record, its serial ports and listening on one).

import { array, boolean, integer, nullable, number, object, optional, string, withDefault, type Decoded } from './decode'
import { get, send, withQuery, type ApiClient, type Options } from './resource'

// `taredAt`: when the tare in effect was taken, where the server's bench
// remembers it.
const scaleStatus = object({
  ok: withDefault(boolean, false),
  simulated: withDefault(boolean, false),
  commands: withDefault(array(string), []),
  taredAt: optional(string),
})
export type ScaleStatus = Decoded<typeof scaleStatus>

export function readScaleStatus(api: ApiClient, options?: Options): Promise<ScaleStatus> {
  return get(api, '/api/v1/scale', scaleStatus, options)
}

const reading = object({
  ok: withDefault(boolean, false),
  code: optional(string),
  ready: optional(boolean),
  simulated: optional(boolean),
  grams: optional(nullable(number)),
  stability: optional(string),
  advice: optional(string),
  heldMs: optional(number),
  commands: optional(array(string)),
  taredAt: optional(string),
  // How far the pan lies below its tare, when it does.
  belowTareGrams: optional(number),
})
export type ScaleReading = Decoded<typeof reading>

// Waits up to `waitMs` on the balance for a reading.
export function readWeight(api: ApiClient, params: { waitMs: number }, options?: Options): Promise<ScaleReading> {
  return get(api, withQuery('/api/v1/scale/weight', { wait: params.waitMs }), reading, options)
}

const commandAnswer = object({ ok: optional(boolean), code: optional(string), taredAt: optional(string) })

export function sendScaleCommand(api: ApiClient, params: { command: 'tare' | 'zero' }, options?: Options) {
  return send(api, 'POST', `/api/v1/scale/${params.command}`, undefined, commandAnswer, options)
}

// Puts a load on the pan of the simulated balance (a demonstration's); a
// real balance answers ok false.
export function placeOnScale(api: ApiClient, params: { grams: number }, options?: Options) {
  return send(api, 'POST', '/api/v1/scale/place', { grams: params.grams }, commandAnswer, options)
}

const text = withDefault(string, '')
const devices = object({
  printer: text,
  scale: text,
  scaleDialect: text,
  scaleBaud: withDefault(integer, 0),
  cardReader: text,
  scaleRunning: withDefault(boolean, false),
  dialects: withDefault(array(string), []),
  // The balance running now, whichever chose it: how it is connected and
  // the protocol it speaks.
  scaleInUse: optional(object({ mode: text, port: text, address: text, dialect: text })),
})
export type DevicesRecord = Decoded<typeof devices>

export function readDevices(api: ApiClient, options?: Options): Promise<DevicesRecord> {
  return get(api, '/api/v1/devices', devices, options)
}

export function saveDevices(api: ApiClient, record: Record<string, unknown>, options?: Options): Promise<DevicesRecord> {
  return send(api, 'PUT', '/api/v1/devices', record, devices, options)
}

const ports = object({
  ports: withDefault(array(object({ device: string, description: optional(string), usable: optional(boolean) })), []),
  best: text,
})
export type Ports = Decoded<typeof ports>
export type Port = Ports['ports'][number]

export function listSerialPorts(api: ApiClient, options?: Options): Promise<Ports> {
  return get(api, '/api/v1/scale/ports', ports, options)
}

const sniff = object({
  port: optional(string),
  verdict: withDefault(object({ outcome: optional(string), dialect: optional(string), baudRate: optional(integer) }), {}),
  results: withDefault(
    array(
      object({
        baudRate: optional(integer),
        probe: optional(string),
        bytes: optional(integer),
        error: optional(string),
        readable: optional(boolean),
        text: optional(string),
        hex: optional(string),
      }),
    ),
    [],
  ),
})
export type SniffAnswer = Decoded<typeof sniff>

// Listens on a port for what a balance sends.
export function sniffPort(api: ApiClient, body: Record<string, unknown>, options?: Options): Promise<SniffAnswer> {
  return send(api, 'POST', '/api/v1/scale/sniff', body, sniff, options)
}
