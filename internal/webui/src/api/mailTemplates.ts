// The customer mail templates of the pharmacy (or of the console).

import { array, object, string, withDefault, type Decoded } from './decode'
import { get, withQuery, type ApiClient, type Options } from './resource'

const mailTemplates = object({
  items: array(
    object({
      id: string,
      key: withDefault(string, ''),
      name: withDefault(string, ''),
      subject: withDefault(string, ''),
      text: withDefault(string, ''),
    }),
  ),
})
export type MailTemplate = Decoded<typeof mailTemplates>['items'][number]

// The customer mail templates of one kind; the console reads its own list.
export async function listMailTemplates(
  api: ApiClient,
  params: { type: string; console?: boolean },
  options?: Options,
): Promise<MailTemplate[]> {
  const base = params.console ? '/api/v1/server-management/mail-templates' : '/api/v1/mail-templates'
  const answer = await get(api, withQuery(base, { type: params.type }), mailTemplates, options)
  return answer.items.filter((i) => i.id !== '')
}
