// The document a reprint dialog prints again.

export interface ReprintTarget {
  entryId?: string
  orderNumber: string
  doctype: string
}
