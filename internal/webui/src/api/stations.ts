// The rooms of the pharmacy, a room's configuration and order queue, and
// the station's filling profile.

import { array, boolean, object, optional, record, string, withDefault, type Decoded } from './decode'
import { orderRow, type OrderRow } from './orderRow'
import { get, segment, send, type ApiClient, type Options } from './resource'

const strings = withDefault(array(string), [])

const room = object({
  key: string,
  handlesOrders: withDefault(boolean, false),
  // The statuses that bring an order into the room.
  inboxStatuses: strings,
  // The status the room's completion sets; rooms without one leave it out.
  targetStatus: optional(string),
  documents: strings,
  statuses: strings,
  completionActions: strings,
  mailSteps: strings,
})
export type Room = Decoded<typeof room>

const roomList = object({ rooms: array(room) })

export const mailDefaults = record(object({ sendMail: optional(boolean), sendBcc: optional(boolean) }))
export type MailDefaults = Decoded<typeof mailDefaults>

export const roomConfig = object({
  room: withDefault(string, ''),
  documents: withDefault(record(boolean), {}),
  statuses: strings,
  completionStatuses: optional(record(string)),
  mailDefaults: optional(mailDefaults),
  requireIntakeApproval: optional(boolean),
})
export type RoomConfig = Decoded<typeof roomConfig>

const fillingProfile = object({ proposeBatch: withDefault(boolean, false) })
export type FillingProfile = Decoded<typeof fillingProfile>

export async function listRooms(api: ApiClient, options?: Options): Promise<Room[]> {
  return (await get(api, '/api/v1/rooms', roomList, options)).rooms
}

export function readRoomConfig(api: ApiClient, params: { room: string }, options?: Options): Promise<RoomConfig> {
  return get(api, `/api/v1/rooms/${segment(params.room)}/config`, roomConfig, options)
}

const roomOrders = object({ orders: array(orderRow) })

// The orders waiting in a room; a room without an inbox answers the fault
// ROOM_HAS_NO_INBOX.
export async function listRoomOrders(api: ApiClient, params: { room: string }, options?: Options): Promise<OrderRow[]> {
  return (await get(api, `/api/v1/rooms/${segment(params.room)}/orders`, roomOrders, options)).orders
}
export const ROOM_HAS_NO_INBOX = 'station.room_has_no_inbox'

export function readFillingProfile(api: ApiClient, options?: Options): Promise<FillingProfile> {
  return get(api, '/api/v1/stations/filling-profile', fillingProfile, options)
}

export function saveFillingProfile(api: ApiClient, params: FillingProfile, options?: Options): Promise<FillingProfile> {
  return send(api, 'PUT', '/api/v1/stations/filling-profile', { proposeBatch: params.proposeBatch }, fillingProfile, options)
}
