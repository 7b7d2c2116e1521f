// A stand-in for the document preview dialog: the test document's PDF opens
// in a window of its own, whose address is let go once it has loaded.

import type { ApiClient } from '../../api/client'
import { PRINT_TEST_PATH, testDoctype } from './printProfile'

const RELEASE_MS = 60000

export async function openTestPreview(api: ApiClient, documentKey: string, win: Window = window): Promise<void> {
  const query = new URLSearchParams({ doctype: testDoctype(documentKey) })
  const { blob } = await api.document(`${PRINT_TEST_PATH}?${query.toString()}`)
  const address = URL.createObjectURL(blob)
  win.open(address, '_blank', 'noopener')
  setTimeout(() => URL.revokeObjectURL(address), RELEASE_MS)
}
