import { merge, pick } from './build'
import { errorTexts } from './errors'
import { frameTexts } from './frame'
import { sessionTexts } from './session'
import { staffPageTexts } from './staffPages'

export default merge(
  pick(frameTexts, 1),
  pick(sessionTexts, 1),
  { errors: pick(errorTexts, 1) },
  pick(staffPageTexts, 1),
)
