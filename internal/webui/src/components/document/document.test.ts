import { afterEach, describe, expect, it, vi } from 'vitest'
import { flushPromises } from '@vue/test-utils'
import { ApiFailure } from '../../api/fault'
import { setToastSink } from '../../api/notices'
import { json } from '../../testing/fakeFetch'
import { allInPage, inPage, mountWith } from '../../testing/mountWith'
import PdfPreviewDialog from './PdfPreviewDialog.vue'
import SpecimenCard from './SpecimenCard.vue'
import { fittingScale, setPdfLibraryLoader, type PdfDocument, type PdfLoadingTask } from './pdfViewer'

afterEach(() => {
  setPdfLibraryLoader(null)
  setToastSink(null)
  document.body.innerHTML = ''
})

// A viewer whose documents open when the test says so.
function fakeLibrary() {
  const opened: Array<{ task: PdfLoadingTask; resolve: (d: PdfDocument) => void; reject: (e: unknown) => void; data: Uint8Array }> = []
  const drawn: number[] = []
  setPdfLibraryLoader(() =>
    Promise.resolve({
      open(data) {
        let resolve!: (d: PdfDocument) => void
        let reject!: (e: unknown) => void
        const promise = new Promise<PdfDocument>((a, b) => ((resolve = a), (reject = b)))
        const task: PdfLoadingTask = { promise, onProgress: null, destroy: () => undefined }
        opened.push({ task, resolve, reject, data })
        return task
      },
    }),
  )
  const doc = (pages: number): PdfDocument => ({
    numPages: pages,
    destroy: () => undefined,
    getPage: (n) =>
      Promise.resolve({
        getViewport: ({ scale }) => ({ width: 600 * scale, height: 800 * scale }),
        render: () => {
          drawn.push(n)
          return { promise: Promise.resolve(), cancel: () => undefined }
        },
      }),
  })
  return { opened, drawn, doc }
}

// The blob reader answers after a few turns of the event loop.
const settle = async () => {
  for (let i = 0; i < 5; i++) await flushPromises()
}
const status = () => inPage('[data-pdf-status]')?.textContent?.trim()

describe('PDF preview', () => {
  it('shows the progress, the first page and moves within the page count', async () => {
    const lib = fakeLibrary()
    const blob = new Blob([new Uint8Array([37, 80, 68, 70])], { type: 'application/pdf' })
    mountWith(PdfPreviewDialog, { props: { url: 'blob:x', blob, title: 'Rezept' }, handler: () => json(404, null) })
    await settle()
    expect(status()).toBe('Dokument wird geladen …')
    expect([...lib.opened[0].data]).toEqual([37, 80, 68, 70])
    lib.opened[0].task.onProgress!({ loaded: 3, total: 2 })
    await settle()
    expect(status()).toBe('Dokument wird geladen … 100 %')
    lib.opened[0].resolve(lib.doc(2))
    await settle()
    expect(lib.drawn).toEqual([1])
    expect(inPage('[data-pdf-pages]')?.textContent).toContain('Seite 1 von 2')
    inPage<HTMLButtonElement>('[data-pdf-next]')!.click()
    await settle()
    expect(lib.drawn).toEqual([1, 2])
    expect(inPage<HTMLButtonElement>('[data-pdf-next]')!.disabled).toBe(true)
  })

  it('drops a load that a newer document replaced and reports a failed one', async () => {
    const lib = fakeLibrary()
    const one = new Blob(['1'])
    const { wrapper } = mountWith(PdfPreviewDialog, { props: { url: 'blob:1', blob: one, title: 'A' }, handler: () => json(404, null) })
    await settle()
    await wrapper.setProps({ url: 'blob:2', blob: new Blob(['2']) })
    await settle()
    lib.opened[0].resolve(lib.doc(3))
    lib.opened[1].reject(new Error('broken'))
    await settle()
    expect(lib.drawn).toEqual([])
    expect(status()).toBe('Die Vorschau konnte nicht angezeigt werden.')
  })

  it('shows only the bytes it was handed: without them the preview fails and nothing is fetched', async () => {
    fakeLibrary()
    const direct = vi.spyOn(globalThis, 'fetch')
    const { server } = mountWith(PdfPreviewDialog, { props: { url: 'blob:1', blob: null, title: 'A' }, handler: () => json(404, null) })
    await settle()
    expect(status()).toBe('Die Vorschau konnte nicht angezeigt werden.')
    expect([direct.mock.calls.length, server.calls.length]).toEqual([0, 0])
    direct.mockRestore()
  })

  it('says in German when printing fails, and shows a server fault as that fault', async () => {
    fakeLibrary()
    const cases: Array<[() => unknown, string]> = [
      [() => Promise.reject(new Error('no printer')), 'Das Dokument konnte nicht gedruckt werden. Öffnen Sie es und drucken Sie es aus dem Browser.'],
      [() => Promise.reject(new ApiFailure(503, { code: 'internal.unavailable' })), 'Der Dienst ist gerade nicht erreichbar.'],
    ]
    for (const [printDocument, message] of cases) {
      const { wrapper, toasts, t } = mountWith(PdfPreviewDialog, { props: { url: 'blob:1', blob: new Blob(['1']), title: 'A', printDocument }, handler: () => json(404, null) })
      await settle()
      inPage<HTMLButtonElement>('[data-pdf-print]')!.click()
      await settle()
      expect(toasts, message).toEqual([{ kind: 'error', message: message.startsWith('Der Dienst') ? t('errors.internal.unavailable') : message }])
      wrapper.unmount()
      document.body.innerHTML = ''
    }
  })

  it('fits the page between one and two and a half times its size', () => {
    expect([fittingScale(0, 600), fittingScale(2000, 600), fittingScale(100, 600), fittingScale(932, 600)]).toEqual([
      768 / 600, 2.5, 1, 1.5,
    ])
  })
})

describe('specimen card', () => {
  it('fetches one specimen at a time and opens it titled with its label', async () => {
    fakeLibrary()
    let answer: (r: Response) => void = () => undefined
    const { server } = mountWith(SpecimenCard, {
      handler: () => new Promise<Response>((r) => (answer = r)),
    })
    const buttons = allInPage<HTMLButtonElement>('[data-specimen]')
    expect(buttons).toHaveLength(12)
    buttons[0].click()
    buttons[1].click()
    await settle()
    expect(server.calls.map((c) => c.path)).toEqual(['/api/v1/print/test?sample=compounding-protocol-flower'])
    answer(new Response(new Blob(['%PDF']), { headers: { 'Content-Disposition': 'attachment; filename="muster.pdf"' } }))
    await settle()
    expect(inPage('[data-pdf-preview]')?.textContent).toContain('Herstellungsprotokoll Blüte')
    expect(inPage('[data-pdf-preview]')?.textContent).toContain('muster.pdf')
  })
})
