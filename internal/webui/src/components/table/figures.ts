// A column of a read-only table of figures.

export interface FigureColumn<R> {
  key: string
  label: string
  numeric?: boolean
  value: (row: R) => unknown
  text: (row: R) => string
}
