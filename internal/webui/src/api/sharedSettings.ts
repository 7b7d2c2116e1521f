// The settings every workstation of the pharmacy shares, the rooms with
// their configurations and the workflow presets, as the console edits them.
// Every write names the revision it was based on.

import {
  array, boolean, boundedText, isPlainObject, object, optional, record, refine, string, unknown, withDefault,
  type Decoded, type Decoder,
} from './decode'
import { get, segment, send, type ApiClient, type Options } from './resource'
import { roomConfig } from './stations'

const revision = boundedText(Number.MAX_SAFE_INTEGER)
const documentObject: Decoder<Record<string, unknown>> = refine(record(unknown), isPlainObject, 'an object')

const sharedSettings = object({
  revision,
  settings: documentObject,
  deliveryOptions: withDefault(array(object({ value: withDefault(string, ''), label: withDefault(string, '') })), []),
})
export type SharedSettings = Decoded<typeof sharedSettings>
export type DeliveryOption = SharedSettings['deliveryOptions'][number]

const SETTINGS = '/api/v1/server-management/settings'

export function readSharedSettings(api: ApiClient, options?: Options): Promise<SharedSettings> {
  return get(api, SETTINGS, sharedSettings, options)
}

// Sends the changed members only.
export function saveSharedSettings(
  api: ApiClient,
  params: { revision: string; settings: Record<string, unknown> },
  options?: Options,
): Promise<SharedSettings> {
  return send(api, 'PUT', SETTINGS, { revision: params.revision, settings: params.settings }, sharedSettings, options)
}

const strings = withDefault(array(string), [])
const serverRoom = object({
  key: string,
  documents: strings,
  statuses: strings,
  completionActions: strings,
  mailSteps: strings,
  completionTargets: optional(record(array(string))),
})
export type ServerRoom = Decoded<typeof serverRoom>

export async function listServerRooms(api: ApiClient, options?: Options): Promise<ServerRoom[]> {
  return (await get(api, '/api/v1/server-management/rooms', object({ rooms: array(serverRoom) }), options)).rooms
}

const revisedRoom: Decoder<Decoded<typeof roomConfig> & { revision: string }> = (v, at = '') => ({
  ...roomConfig(v, at),
  revision: object({ revision })(v, at).revision,
})
export type RevisedRoomConfig = Decoded<typeof revisedRoom>

const roomPath = (room: string) => `/api/v1/server-management/rooms/${segment(room)}/config`

export function readServerRoomConfig(api: ApiClient, params: { room: string }, options?: Options): Promise<RevisedRoomConfig> {
  return get(api, roomPath(params.room), revisedRoom, options)
}

export function saveServerRoomConfig(
  api: ApiClient,
  params: { room: string; revision: string; config: Record<string, unknown> },
  options?: Options,
): Promise<RevisedRoomConfig> {
  return send(api, 'PUT', roomPath(params.room), { revision: params.revision, ...params.config }, revisedRoom, options)
}

const presets = object({ revision, presets: array(object({ key: string, matches: boolean })) })
export type WorkflowPresets = Decoded<typeof presets>

export function readWorkflowPresets(api: ApiClient, options?: Options): Promise<WorkflowPresets> {
  return get(api, '/api/v1/server-management/workflow-presets', presets, options)
}

export function applyWorkflowPreset(
  api: ApiClient,
  params: { revision: string; preset: string },
  options?: Options,
): Promise<WorkflowPresets> {
  const body = { revision: params.revision, preset: params.preset }
  return send(api, 'POST', '/api/v1/server-management/workflow-presets/apply', body, presets, options)
}
