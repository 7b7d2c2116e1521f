// What a loading page looks like.

export type SkeletonShape =
  | { kind: 'table'; columns: number; rows: number; filters?: SkeletonShape[]; class?: string }
  | {
      kind: 'cards'
      count: number
      layout?: string
      variant?: 'shortcut' | 'compact' | 'default'
      details?: true | number[]
      progress?: boolean
    }
  | ({ kind: 'group'; shapes: SkeletonShape[]; layout?: string } & Decorations)
  | ({ kind: 'chart'; heightClass?: string } & Decorations)
  | ({
      kind: string
      fields?: number
      layout?: string
      fieldClass?: string
      avatar?: boolean
    } & Decorations)

interface Decorations {
  header?: boolean
  footer?: boolean
  frame?: boolean
}

// Every member any shape may have, for the layout that draws them all.
export type AnyShape = { kind: string } & Partial<{
  columns: number
  rows: number
  filters: SkeletonShape[]
  class: string
  count: number
  layout: string
  variant: 'shortcut' | 'compact' | 'default'
  details: true | number[]
  progress: boolean
  shapes: SkeletonShape[]
  heightClass: string
  fields: number
  fieldClass: string
  avatar: boolean
}> &
  Decorations
