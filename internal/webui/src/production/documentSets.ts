// The text content of a product's document set: its groups and fields, how
// many are empty, what is sent and what an open set pre-fills.

export type ContentRecord = 'plausibility' | 'manufacture' | 'inspection'
export interface ContentGroup {
  key: string
  record: ContentRecord
  fields: string[]
}

export const CONTENT_GROUPS: ContentGroup[] = [
  {
    key: 'plausibility',
    record: 'plausibility',
    fields: [
      'startingMaterial', 'applicationRoute', 'dosageForm', 'riskClass', 'riskScore', 'riskQuantity', 'harmlessness',
      'preservation', 'concentrationDose', 'stability', 'stabilityMeasures', 'compatibility', 'shelfLifeLeadIn', 'shelfLife',
      'finalAssessment',
    ],
  },
  {
    key: 'manufacture',
    record: 'manufacture',
    fields: ['workplace', 'protectiveMeasures', 'technique', 'equipment', 'steps', 'productionSurcharge', 'primaryPackaging', 'scale', 'inProcessControls'],
  },
  {
    key: 'labelling',
    record: 'manufacture',
    fields: [
      'legalStatus', 'indicatedFor', 'intendedUse', 'modeOfApplication', 'dosage', 'storage', 'disposal', 'warnings',
      'authorisationNumber', 'shelfLife', 'shelfLifeAfterOpening',
    ],
  },
  {
    key: 'inspection',
    record: 'inspection',
    fields: ['method', 'limits', 'sampling', 'sampleCount', 'conditions', 'organoleptic', 'targetColour', 'targetOdour', 'procedure'],
  },
]

const LIST_FIELDS = new Set(['manufacture.inProcessControls', 'inspection.procedure'])
export const isListField = (record: ContentRecord, field: string) => LIST_FIELDS.has(`${record}.${field}`)

// The editor's values: one text per record and field, lists one entry a line.
export type ContentForm = Record<string, string>
export const fieldId = (record: ContentRecord, field: string) => `${record}.${field}`
export const ALL_FIELDS = CONTENT_GROUPS.flatMap((g) => g.fields.map((f) => ({ record: g.record, field: f })))

function linesOf(text: string): string[] {
  return text
    .split('\n')
    .map((l) => l.trim())
    .filter((l) => l !== '')
}

export function isEmptyField(record: ContentRecord, field: string, value: string | undefined): boolean {
  const text = value ?? ''
  return isListField(record, field) ? linesOf(text).length === 0 : text.trim() === ''
}

export function blankCount(form: ContentForm): number {
  return ALL_FIELDS.filter(({ record, field }) => isEmptyField(record, field, form[fieldId(record, field)])).length
}

export type Content = Partial<Record<ContentRecord, Record<string, string | string[]>>>

export function formOf(content: unknown): ContentForm {
  const form: ContentForm = {}
  const source = (content ?? {}) as Record<string, Record<string, unknown> | undefined>
  for (const { record, field } of ALL_FIELDS) {
    const value = source[record]?.[field]
    form[fieldId(record, field)] = Array.isArray(value) ? value.filter((v) => typeof v === 'string').join('\n') : typeof value === 'string' ? value : ''
  }
  return form
}

// Text fields trimmed and left out when empty; list fields as their
// non-blank trimmed lines, left out when none remain.
export function contentOf(form: ContentForm): Content {
  const out: Content = {}
  for (const { record, field } of ALL_FIELDS) {
    const text = form[fieldId(record, field)] ?? ''
    const value = isListField(record, field) ? linesOf(text) : text.trim()
    if ((Array.isArray(value) && value.length === 0) || value === '') continue
    ;(out[record] ??= {})[field] = value
  }
  return out
}

const ROUTE_WORDS: Record<string, string> = { inhalation: 'inhalativ', peroral: 'peroral' }
// An open set fills its empty fields from what the set already says.
export function prefilled(form: ContentForm, set: { scale?: string; applicationRoute?: string }): ContentForm {
  const next = { ...form }
  const fill = (id: string, value: string | undefined) => {
    if (value && (next[id] ?? '').trim() === '') next[id] = value
  }
  fill('manufacture.scale', set.scale)
  const word = set.applicationRoute ? ROUTE_WORDS[set.applicationRoute] : undefined
  fill('plausibility.applicationRoute', word)
  fill('manufacture.modeOfApplication', word)
  return next
}

// The fields of a set's text that hold something, in the editor's order,
// each with the text it shows (list entries one a line).
export function filledFields(content: unknown): Array<{ record: ContentRecord; field: string; text: string }> {
  const form = formOf(content)
  return ALL_FIELDS.filter(({ record, field }) => !isEmptyField(record, field, form[fieldId(record, field)])).map(
    ({ record, field }) => {
      const value = form[fieldId(record, field)] ?? ''
      return { record, field, text: isListField(record, field) ? linesOf(value).join('\n') : value.trim() }
    },
  )
}
