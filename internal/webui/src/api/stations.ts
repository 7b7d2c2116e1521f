// The rooms of the pharmacy, a room's configuration and the station's
// filling profile.

import { array, boolean, object, optional, record, string, withDefault, type Decoded } from './decode'
import { get, segment, send, type ApiClient, type Options } from './resource'

const room = object({
  key: string,
  handlesOrders: withDefault(boolean, false),
  // The statuses that bring an order into the room.
  inboxStatuses: withDefault(array(string), []),
  // The status the room's completion sets; rooms without one leave it out.
  targetStatus: optional(string),
})
export type Room = Decoded<typeof room>

const roomList = object({ rooms: array(room) })

export const mailDefaults = record(object({ sendMail: optional(boolean), sendBcc: optional(boolean) }))
export type MailDefaults = Decoded<typeof mailDefaults>

const roomConfig = object({
  room: optional(string),
  statuses: optional(array(string)),
  completionStatuses: optional(record(string)),
  mailDefaults: optional(mailDefaults),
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

export function readFillingProfile(api: ApiClient, options?: Options): Promise<FillingProfile> {
  return get(api, '/api/v1/stations/filling-profile', fillingProfile, options)
}

export function saveFillingProfile(api: ApiClient, params: FillingProfile, options?: Options): Promise<FillingProfile> {
  return send(api, 'PUT', '/api/v1/stations/filling-profile', { proposeBatch: params.proposeBatch }, fillingProfile, options)
}
