import { merge, pick } from './build'
import { errorTexts } from './errors'
import { frameTexts } from './frame'

export default merge(pick(frameTexts, 0), { errors: pick(errorTexts, 0) })
