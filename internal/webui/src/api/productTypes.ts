// Product types (document sets of batch production): the list, saving a
// set, its release and removal, its documents and its superseded revisions.

import {
  acknowledgement, map, number, object, oneOf, optional, string, unknown, withDefault, array, integer, type Decoded,
} from './decode'
import { download, get, segment, send, type ApiClient, type DocumentAnswer, type Options } from './resource'

const figure = optional(oneOf(string, map(number, String)))
const documentNumbers = optional(
  object({ plausibility: optional(string), manufacture: optional(string), inspection: optional(string) }),
)
const release = optional(object({ signedBy: optional(string), signedAt: optional(string) }))

const productType = object({
  key: string,
  productName: withDefault(string, ''),
  productKey: optional(string),
  sequence: optional(integer),
  status: optional(string),
  kind: optional(string),
  applicationRoute: optional(string),
  thc: figure,
  cbd: figure,
  scale: optional(string),
  correctionFactor: figure,
  documentNumbers,
  fillWeightGrams: optional(number),
  packageCount: optional(integer),
  totalGrams: optional(number),
  responsible: optional(string),
  // The set's texts, read field by field by the editor.
  documents: optional(unknown),
  release,
  createdAt: optional(string),
})
export type ProductType = Decoded<typeof productType>

export async function listProductTypes(api: ApiClient, options?: Options): Promise<ProductType[]> {
  return (await get(api, '/api/v1/product-types', object({ productTypes: withDefault(array(productType), []) }), options)).productTypes
}

const saved = object({ documentNumbers })

// Creates a set, or a new revision of one; answers its document numbers.
export function saveProductType(api: ApiClient, body: Record<string, unknown>, options?: Options) {
  return send(api, 'POST', '/api/v1/product-types', body, saved, options)
}

const typePath = (key: string) => `/api/v1/product-types/${segment(key)}`

export function releaseProductType(api: ApiClient, params: { key: string; password: string }, options?: Options) {
  return send(api, 'POST', `${typePath(params.key)}/release`, { password: params.password }, object({ release }), options)
}

export function removeProductType(api: ApiClient, params: { key: string }, options?: Options): Promise<void> {
  return send(api, 'DELETE', typePath(params.key), undefined, acknowledgement, options)
}

export function downloadProductTypeDocument(
  api: ApiClient,
  params: { key: string; paper: 'plausibility' | 'manufacture' | 'inspection' },
  options?: Options,
): Promise<DocumentAnswer> {
  return download(api, `${typePath(params.key)}/documents/${params.paper}`, options)
}

const revision = object({ sequence: optional(integer), documentNumbers, documents: optional(unknown), release })
export type SupersededRevision = Decoded<typeof revision>

export async function listSuperseded(api: ApiClient, params: { key: string }, options?: Options): Promise<SupersededRevision[]> {
  return (await get(api, `${typePath(params.key)}/superseded`, object({ revisions: withDefault(array(revision), []) }), options)).revisions
}
