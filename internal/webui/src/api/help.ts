// The fault-number table of the help page.

import { array, integer, object, string } from './decode'
import { get, type ApiClient, type Options } from './resource'

const helpCodes = object({ codes: array(object({ number: string, code: string, class: integer })) })
export type HelpCode = { number: string; code: string; class: number }

export async function listFaultNumbers(api: ApiClient, options?: Options): Promise<HelpCode[]> {
  return (await get(api, '/api/v1/help/error-codes', helpCodes, options)).codes
}
