// The public tracking pages of a shipment.

export const DHL_EXPRESS_TRACKING = 'https://www.dhl.com/de-de/home/tracking/tracking-express.html'
export const DHL_PARCEL_TRACKING = 'https://www.dhl.de/de/privatkunden/pakete-empfangen/verfolgen.html'

export interface Shipment {
  carrier?: string
  tracking?: string
  serviceLevel?: string
  simulated?: boolean
}

export function trackingUrl(shipment: Shipment): string | undefined {
  const number = (shipment.tracking ?? '').trim()
  if (shipment.simulated === true || number === '') return undefined
  let level = (shipment.serviceLevel ?? '').trim()
  if (level === '' || level === 'from_order') {
    const carrier = (shipment.carrier ?? '').trim().toLowerCase()
    level = carrier === 'dhl' ? 'standard' : carrier === 'dhl_express' ? 'express' : ''
  }
  if (level === 'express') {
    return `${DHL_EXPRESS_TRACKING}?${new URLSearchParams({ 'tracking-id': number, submit: '1' })}`
  }
  if (level === 'standard') return `${DHL_PARCEL_TRACKING}?${new URLSearchParams({ piececode: number, submit: '1' })}`
  return undefined
}
