// Moves the focus to an element once the next render is done.

import { nextTick } from 'vue'

export async function focusById(id: string, doc: Document = document): Promise<void> {
  await nextTick()
  const element = doc.getElementById(id)
  if (element && typeof element.focus === 'function') element.focus()
}
