// One document at a time in the PDF preview: fetched, shown under an object
// address of its own, freed when it closes or its view goes away.

import { getCurrentInstance, onBeforeUnmount, ref } from 'vue'
import type { DocumentAnswer } from '../../api/client'
import { faultOf } from '../../api/fault'
import { showFault } from '../../api/notices'

export interface ShownDocument {
  url: string
  blob: Blob
  filename: string
  title: string
}

export function useDocumentPreview() {
  const shown = ref<ShownDocument | null>(null)
  const opening = ref(false)

  function free(): void {
    if (shown.value) URL.revokeObjectURL(shown.value.url)
    shown.value = null
  }
  // Fetches and shows a document; while one opens, another click does nothing.
  async function open(fetchDocument: () => Promise<DocumentAnswer>, title = ''): Promise<void> {
    if (opening.value) return
    opening.value = true
    free()
    try {
      const answer = await fetchDocument()
      shown.value = { url: URL.createObjectURL(answer.blob), blob: answer.blob, filename: answer.filename, title }
    } catch (err) {
      showFault(faultOf(err))
    } finally {
      opening.value = false
    }
  }
  if (getCurrentInstance()) onBeforeUnmount(free)
  return { shown, opening, open, free }
}
