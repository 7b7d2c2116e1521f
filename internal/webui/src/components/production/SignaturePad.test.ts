import { afterEach, beforeEach, describe, expect, it, vi, type MockInstance } from 'vitest'
import { nextTick } from 'vue'
import { setToastSink } from '../../api/notices'
import { decodedBytes, padPoint } from '../../production/signaturePad'
import { never } from '../../testing/fakeFetch'
import { mountWith } from '../../testing/mountWith'
import SignatureMethodFields from '../orders/SignatureMethodFields.vue'
import SignaturePad from './SignaturePad.vue'

// jsdom has no canvas: a drawing context that counts the lines of its last
// painting, and an
// image of a chosen size.
let lines = 0
let getContext: MockInstance<HTMLCanvasElement['getContext']>
let image = 'data:image/png;base64,iVBORw0KGgo='
beforeEach(() => {
  lines = 0
  image = 'data:image/png;base64,iVBORw0KGgo='
  const context = {
    clearRect: () => void (lines = 0),
    beginPath: () => undefined,
    moveTo: () => undefined,
    lineTo: () => void lines++,
    stroke: () => undefined,
  }
  getContext = vi.spyOn(HTMLCanvasElement.prototype, 'getContext').mockReturnValue(context as never)
  vi.spyOn(HTMLCanvasElement.prototype, 'toDataURL').mockImplementation(() => image)
  vi.spyOn(HTMLCanvasElement.prototype, 'getBoundingClientRect').mockReturnValue({
    left: 10, top: 20, width: 400, height: 130, right: 410, bottom: 150, x: 10, y: 20, toJSON: () => ({}),
  })
  HTMLCanvasElement.prototype.setPointerCapture = () => undefined
})
afterEach(() => {
  setToastSink(null)
  document.body.innerHTML = ''
})

function pointer(canvas: Element, type: string, x: number, y: number, extra: Record<string, unknown> = {}): void {
  const event = new Event(type, { bubbles: true, cancelable: true })
  Object.assign(event, { clientX: x, clientY: y, button: 0, isPrimary: true, pointerId: 1, ...extra })
  canvas.dispatchEvent(event)
}

function draw(canvas: Element, points: Array<[number, number]>): void {
  pointer(canvas, 'pointerdown', ...points[0])
  for (const p of points.slice(1)) pointer(canvas, 'pointermove', ...p)
  pointer(canvas, 'pointerup', ...points[points.length - 1])
}

describe('pad geometry', () => {
  it('maps pointer positions onto the canvas and ignores an element without size', () => {
    const box = { left: 10, top: 20, width: 400, height: 130 }
    expect(padPoint(box, 210, 85)).toEqual({ x: 400, y: 130 })
    expect(padPoint(box, -50, 500)).toEqual({ x: 0, y: 260 })
    expect(padPoint({ ...box, width: 0 }, 20, 30)).toBeNull()
  })

  it('counts the decoded bytes of an image', () => {
    const cases: Array<[string, number]> = [
      ['', 0],
      ['QQ==', 1],
      ['QUI=', 2],
      ['QUJD', 3],
      [`${'A'.repeat(349526)}==`, 262144],
      [`${'A'.repeat(349527)}=`, 262145],
    ]
    for (const [text, bytes] of cases) expect(decodedBytes(text), text.slice(0, 8)).toBe(bytes)
  })
})

describe('SignaturePad', () => {
  it('reports an empty image at each stroke start and the PNG without prefix at its end', async () => {
    const { wrapper } = mountWith(SignaturePad, { handler: never })
    const canvas = wrapper.find('[data-pad-canvas]').element
    // One point alone and moves shorter than two units draw nothing.
    draw(canvas, [[20, 30]])
    expect(wrapper.emitted('change')).toEqual([['']])
    draw(canvas, [[20, 30], [20.5, 30], [60, 60], [120, 80]])
    expect(lines).toBe(2) // the canvas holds two segments: the short move was dropped
    expect(wrapper.emitted('change')!.slice(1)).toEqual([[''], ['iVBORw0KGgo=']])
    expect(wrapper.emitted('edited')).toHaveLength(2)
    // A secondary button does not draw.
    pointer(canvas, 'pointerdown', 50, 50, { button: 2 })
    expect(wrapper.emitted('edited')).toHaveLength(2)
    await wrapper.find('[data-pad-clear]').trigger('click')
    expect(wrapper.emitted('change')!.at(-1)).toEqual([''])
  })

  it('becomes unavailable with an empty image above 262144 decoded bytes', async () => {
    image = `data:image/png;base64,${'A'.repeat(349527)}=`
    const { wrapper } = mountWith(SignaturePad, { handler: never })
    draw(wrapper.find('[data-pad-canvas]').element, [[20, 30], [80, 90]])
    await nextTick()
    expect(wrapper.emitted('unavailable')).toHaveLength(1)
    expect(wrapper.emitted('change')!.at(-1)).toEqual([''])
    expect(wrapper.find('[data-pad-unavailable]').text()).toContain('nicht gezeichnet werden')
    expect(wrapper.find('[data-pad-canvas]').exists()).toBe(false)
  })

  it('becomes unavailable past 4096 points', async () => {
    const { wrapper } = mountWith(SignaturePad, { handler: never })
    const canvas = wrapper.find('[data-pad-canvas]').element
    pointer(canvas, 'pointerdown', 20, 30)
    for (let i = 1; i < 4096; i++) pointer(canvas, 'pointermove', 20 + (i % 2) * 5, 30)
    expect(wrapper.emitted('unavailable')).toBeUndefined()
    pointer(canvas, 'pointermove', 20, 30)
    await nextTick()
    expect(wrapper.emitted('unavailable')).toHaveLength(1)
  })

  it('becomes unavailable without a drawing context or pointer capture', () => {
    getContext.mockReturnValue(null)
    const first = mountWith(SignaturePad, { handler: never })
    pointer(first.wrapper.find('[data-pad-canvas]').element, 'pointerdown', 20, 30)
    expect(first.wrapper.emitted('unavailable')).toHaveLength(1)
    getContext.mockRestore()
    vi.spyOn(HTMLCanvasElement.prototype, 'getContext').mockReturnValue({ clearRect: () => undefined } as never)
    HTMLCanvasElement.prototype.setPointerCapture = () => {
      throw new DOMException('no pointer', 'NotFoundError')
    }
    const second = mountWith(SignaturePad, { handler: never })
    pointer(second.wrapper.find('[data-pad-canvas]').element, 'pointerdown', 20, 30)
    expect(second.wrapper.emitted('unavailable')).toHaveLength(1)
    expect(second.wrapper.emitted('edited')).toBeUndefined()
  })
})

describe('SignatureMethodFields', () => {
  it('switches to the card once the station is usable, unless a method was chosen', async () => {
    const { wrapper } = mountWith(SignatureMethodFields, {
      props: { stationAvailable: false, stationNote: 'Karte simuliert', method: 'drawn' },
      handler: never,
    })
    expect(wrapper.find('[data-signature-station-note]').text()).toBe('Karte simuliert')
    expect(wrapper.find<HTMLOptionElement>('option[value="qes-station"]').element.disabled).toBe(true)
    await wrapper.setProps({ stationAvailable: true })
    expect(wrapper.emitted('update:method')!.at(-1)).toEqual(['qes-station'])

    const chosen = mountWith(SignatureMethodFields, { props: { method: 'drawn' }, handler: never })
    await chosen.wrapper.find('[data-signature-method]').setValue('internal')
    await chosen.wrapper.setProps({ method: 'internal', stationAvailable: true })
    expect(chosen.wrapper.emitted('update:method')!.at(-1)).toEqual(['internal'])
  })

  it('needs an image, a ticked confirmation or a usable station, and a broken pad needs another method', async () => {
    const { wrapper } = mountWith(SignatureMethodFields, { props: { method: 'internal' }, handler: never })
    const valid = () => wrapper.emitted('update:valid')?.at(-1)?.[0] ?? false
    expect(valid()).toBe(false)
    await wrapper.find('[data-signature-confirm]').setValue(true)
    expect(valid()).toBe(true)
    await wrapper.setProps({ method: 'drawn' })
    expect(valid()).toBe(false)
    await wrapper.setProps({ image: 'iVBORw0KGgo=' })
    expect(valid()).toBe(true)
    getContext.mockReturnValue(null)
    pointer(wrapper.find('[data-pad-canvas]').element, 'pointerdown', 20, 30)
    await wrapper.setProps({ image: '' })
    await wrapper.setProps({ image: 'x' })
    expect(valid()).toBe(false)
    await wrapper.setProps({ method: 'qes-station', stationAvailable: true })
    expect(valid()).toBe(true)
  })
})
