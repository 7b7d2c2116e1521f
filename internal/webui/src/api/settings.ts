// The pharmacy's settings document as the views read it and the nomination
// of the day's pharmacist.

import { array, boolean, integer, number, object, oneOf, optional, string, withDefault, type Decoded } from './decode'
import { get, send, type ApiClient, type Options } from './resource'

const strings = withDefault(array(string), [])

// Only the members the views read; the document holds many more.
const settings = object({
  pharmacy: withDefault(object({ brandColor: optional(string) }), {}),
  cannabis: withDefault(
    object({
      packmittelOptions: strings,
      defaultPackmittel: withDefault(string, ''),
      bovedaEnabled: withDefault(boolean, false),
      bovedaOptions: strings,
      responsiblePharmacist: optional(string),
      dailyPharmacistName: optional(string),
      dailyPharmacistDate: optional(string),
      // The weighing tolerance the batch packages are judged by too.
      weighTolerancePercent: optional(number),
      weighToleranceGrams: optional(number),
      // The deviation rule of the bench: a status with a weighing outside
      // its tolerance is refused (true, the default) or set and the
      // weighing kept as a deviation.
      blockStatusOnToleranceDeviation: withDefault(boolean, true),
    }),
    { packmittelOptions: [], defaultPackmittel: '', bovedaEnabled: false, bovedaOptions: [], blockStatusOnToleranceDeviation: true },
  ),
  tables: withDefault(object({ defaultPageSize: optional(integer) }), {}),
  users: withDefault(
    array(
      object({
        id: optional(string),
        name: optional(string),
        role: optional(oneOf(string, array(string))),
        active: withDefault(boolean, false),
      }),
    ),
    [],
  ),
})
export type PharmacySettings = Decoded<typeof settings>

export function readSettings(api: ApiClient, options?: Options): Promise<PharmacySettings> {
  return get(api, '/api/v1/settings', settings, options)
}

// Names the day's pharmacist; answers the settings as they are now.
export function nominateDailyPharmacist(
  api: ApiClient,
  params: { name: string; date: string },
  options?: Options,
): Promise<PharmacySettings> {
  const body = { cannabis: { dailyPharmacistName: params.name, dailyPharmacistDate: params.date } }
  return send(api, 'PATCH', '/api/v1/settings/daily-pharmacist', body, settings, options)
}
