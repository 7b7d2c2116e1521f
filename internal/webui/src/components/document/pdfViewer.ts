// The PDF viewer library, loaded on first use with its worker from our own
// origin, behind a small seam the preview draws through.

// The worker's address: a hashed file of the bundle, served by our origin.
import workerUrl from 'pdfjs-dist/build/pdf.worker.min.mjs?url'

export interface PdfViewport {
  width: number
  height: number
}
export interface PdfRenderTask {
  promise: Promise<unknown>
  cancel(): void
}
export interface PdfPage {
  getViewport(options: { scale: number }): PdfViewport
  render(options: {
    canvasContext: CanvasRenderingContext2D | null
    canvas: HTMLCanvasElement
    viewport: PdfViewport
    transform?: number[]
  }): PdfRenderTask
}
export interface PdfDocument {
  numPages: number
  getPage(pageNumber: number): Promise<PdfPage>
  destroy(): unknown
}
export interface PdfLoadingTask {
  promise: Promise<PdfDocument>
  onProgress: ((progress: { loaded: number; total: number }) => void) | null
  destroy(): unknown
}
export interface PdfLibrary {
  open(data: Uint8Array): PdfLoadingTask
}

async function loadPdfJs(): Promise<PdfLibrary> {
  const lib = await import('pdfjs-dist')
  lib.GlobalWorkerOptions.workerSrc = workerUrl
  return {
    // No eval: the page's policy allows scripts of our own files only.
    open: (data) => lib.getDocument({ data, isEvalSupported: false }) as unknown as PdfLoadingTask,
  }
}

let loader: () => Promise<PdfLibrary> = loadPdfJs
let library: Promise<PdfLibrary> | null = null

export function pdfLibrary(): Promise<PdfLibrary> {
  library ??= loader().catch((err) => {
    library = null
    throw err
  })
  return library
}

// For tests: the library the preview uses (null: the real one).
export function setPdfLibraryLoader(next: (() => Promise<PdfLibrary>) | null): void {
  loader = next ?? loadPdfJs
  library = null
}

export function isCancelledDrawing(err: unknown): boolean {
  return typeof err === 'object' && err !== null && (err as { name?: unknown }).name === 'RenderingCancelledException'
}

// The scale that fits a page into the canvas area.
export function fittingScale(areaWidth: number, pageWidth: number): number {
  const available = Math.max(240, (areaWidth > 0 ? areaWidth : 800) - 32)
  return Math.min(2.5, Math.max(1, available / pageWidth))
}
