// One action of a table row's menu.

export interface RowAction {
  key: string
  label: string
  testId?: string
  anchorName?: string
  anchorValue?: string
  disabled?: boolean
  // Why a disabled action is disabled: shown under it and as its title.
  reason?: string
  destructive?: boolean
  confirm?: boolean
}
