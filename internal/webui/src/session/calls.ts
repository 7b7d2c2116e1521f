// The calls of the session: reading it, keeping it in step and signing out.

import type { ApiClient } from '../api/client'
import { ApiFailure } from '../api/fault'
import { showToast } from '../api/notices'
import { releaseAllOrderLocks } from '../api/orderLocks'
import { readSession, signOut as logOut, type Session } from '../api/session'
import type { Translate } from '../i18n/catalogue'

// Reads the session and passes it on; a failure changes nothing.
export async function refreshSession(client: ApiClient, callback: (session: Session) => void): Promise<void> {
  let session: Session
  try {
    session = await readSession(client)
  } catch {
    return
  }
  callback(session)
}

// Signs out: the order locks go first, then the session. A refusal other
// than "not signed in" keeps the user signed in and says so; true when the
// application was sent back to its start.
export async function signOut(
  client: ApiClient,
  t: Translate,
  navigate: (path: string) => void,
): Promise<boolean> {
  try {
    releaseAllOrderLocks(client)
  } catch {
    // the locks run out on the server by themselves
  }
  try {
    await logOut(client, { background: true })
  } catch (err) {
    const status = err instanceof ApiFailure ? err.status : 0
    if (status !== 401 && status !== 403) {
      showToast('error', t('user.signOutFailed'), t('user.signOutFailedDetail'))
      return false
    }
  }
  navigate('/')
  return true
}
