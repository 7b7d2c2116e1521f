// The product type whose superseded revisions a dialog lists.

export interface SupersededTarget {
  key: string
  productName: string
}
