import { merge, pick } from './build'
import { errorTexts } from './errors'
import { frameTexts } from './frame'

export default merge(pick(frameTexts, 1), { errors: pick(errorTexts, 1) })
