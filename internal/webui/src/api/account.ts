// The signed-in member's own account: name, picture and password.

import { boolean, nothing, object, string, withDefault, type Decoded } from './decode'
import { get, send, upload, type ApiClient, type Options } from './resource'
import { AVATAR_PATH } from './session'

const account = object({
  displayName: withDefault(string, ''),
  username: withDefault(string, ''),
  avatarUrl: withDefault(string, ''),
})
export type Account = Decoded<typeof account>

export function readAccount(api: ApiClient, options?: Options): Promise<Account> {
  return get(api, '/api/v1/account', account, options)
}

export function renameAccount(api: ApiClient, params: { displayName: string }, options?: Options): Promise<Account> {
  return send(api, 'PATCH', '/api/v1/account', { displayName: params.displayName }, account, options)
}

export function uploadAvatar(api: ApiClient, params: { file: Blob }, options?: Options): Promise<undefined> {
  return upload(api, AVATAR_PATH, params.file, nothing, { ...options, method: 'PUT' })
}

export function removeAvatar(api: ApiClient, options?: Options): Promise<undefined> {
  return send(api, 'DELETE', AVATAR_PATH, undefined, nothing, options)
}

// The picture's address after a change: the avatar route with a counter the
// browser has not fetched yet.
export const avatarAddress = (version: number) => `${AVATAR_PATH}?v=${version}`

const passwordChange = object({ needsLogin: boolean })

// A changed password ends the session; the answer says so.
export function changePassword(
  api: ApiClient,
  params: { password: string; newPassword: string },
  options?: Options,
): Promise<{ needsLogin: boolean }> {
  return send(api, 'POST', '/api/v1/auth/password', { password: params.password, newPassword: params.newPassword }, passwordChange, options)
}
