// The key names keyboard handlers compare against.

const functionKeys = Object.fromEntries(
  Array.from({ length: 12 }, (_, i) => [`F${i + 1}`, `F${i + 1}`]),
) as Record<`F${1 | 2 | 3 | 4 | 5 | 6 | 7 | 8 | 9 | 10 | 11 | 12}`, string>

const KEY_NAMES = Object.freeze({
  ALT: 'Alt',
  ARROW_DOWN: 'ArrowDown',
  ARROW_LEFT: 'ArrowLeft',
  ARROW_RIGHT: 'ArrowRight',
  ARROW_UP: 'ArrowUp',
  BACKSPACE: 'Backspace',
  CAPS_LOCK: 'CapsLock',
  CONTROL: 'Control',
  CTRL: 'Control',
  DELETE: 'Delete',
  END: 'End',
  ENTER: 'Enter',
  ESCAPE: 'Escape',
  ...functionKeys,
  HOME: 'Home',
  META: 'Meta',
  PAGE_DOWN: 'PageDown',
  PAGE_UP: 'PageUp',
  SHIFT: 'Shift',
  SPACE: ' ',
  SPACE_CODE: 'Space',
  TAB: 'Tab',
  ASTERISK: '*',
})

export function keyNames(): typeof KEY_NAMES {
  return KEY_NAMES
}
