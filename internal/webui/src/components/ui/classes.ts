// The Tailwind classes of the controls every view shares, composed once.

export const BUTTON = {
  outline: 'rounded-md border px-3 py-1.5 text-sm',
  primary: 'bg-primary text-primary-foreground rounded-md px-3 py-1.5 text-sm disabled:opacity-50',
  destructive: 'bg-destructive rounded-md px-3 py-1.5 text-sm text-white disabled:opacity-50',
  small: 'rounded-md border px-2 py-0.5 text-xs disabled:opacity-50',
  link: 'underline',
} as const
export type ButtonVariant = keyof typeof BUTTON

// A text field or select, and the label around a field with its caption.
export const FIELD = 'rounded-md border px-2 py-1.5'
export const FIELD_LABEL = 'flex flex-col gap-1 text-sm'
