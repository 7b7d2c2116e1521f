// The office inbox sends few bytes, walked in the browser: its first answer
// comes compressed, and when the page comes back to the inbox without a
// reload the client asks with the answer's tag; an unchanged inbox is
// answered 304 without a body and the page shows its rows from the answer
// it kept.

import { visible } from './steps.mjs'

export function revalidateChecks(run, { steps }) {
  const { page } = run
  const { signedInAt, layoutShown } = steps
  const isInbox = (response) => new URL(response.url()).pathname === '/api/v1/orders'

  return [
    [
      'the office inbox comes compressed and, unchanged, is not sent again when the page comes back to it',
      async () => {
        const seen = []
        const note = async (response) => {
          if (!isInbox(response) || response.request().method() !== 'GET') return
          const sent = await response.request().allHeaders()
          const got = await response.allHeaders()
          seen.push({ status: response.status(), held: sent['if-none-match'], tag: got.etag, coding: got['content-encoding'] })
        }
        page.on('response', note)
        try {
          await signedInAt('/stations?room=office')
          await layoutShown()
          const rows = page.locator('[data-order-row]')
          await visible(rows.first(), 'a row of the office inbox', 20000)
          const first = seen.find((s) => s.status === 200)
          if (!first) throw new Error(`the inbox was answered ${seen.map((s) => s.status).join(', ') || 'never'}`)
          if (first.coding !== 'gzip') throw new Error(`the inbox came with the coding "${first.coding ?? ''}", not gzip`)
          if (!first.tag) throw new Error('the inbox came without an entity tag')
          const before = seen.length
          // Away to the start page and back through the browser's history:
          // the same page, the same client, no reload.
          await page.locator('[data-sidebar-header]').click()
          await page.waitForURL((u) => u.pathname === '/', { timeout: 15000 })
          await page.goBack()
          await page.waitForURL((u) => u.pathname === '/stations', { timeout: 15000 })
          await visible(rows.first(), 'a row of the office inbox after coming back', 20000)
          const again = seen.slice(before).find((s) => s.held !== undefined)
          if (!again) throw new Error('coming back, the inbox was asked for without the tag of the answer the page holds')
          if (again.status === 200 && again.tag === again.held) {
            throw new Error(`the inbox was sent again in full under the tag the page holds (${again.held})`)
          }
          if (again.status !== 304 && again.status !== 200) throw new Error(`coming back, the inbox was answered ${again.status}`)
        } finally {
          page.off('response', note)
        }
      },
    ],
  ]
}
