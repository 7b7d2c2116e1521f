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
