// A toast belongs to the page that raised it: going to another page takes
// the last page's toasts away. A page is its path with the room or view it
// shows; a filter or an order in the address stays on the same page.

import type { RouteLocationNormalized, Router } from 'vue-router'
import { leavePage } from '../api/notices'
import { firstValue } from './guards'

export function pageOf(route: Pick<RouteLocationNormalized, 'path' | 'query'>): string {
  return [route.path, firstValue(route.query, 'room') ?? '', firstValue(route.query, 'view') ?? ''].join('\u0000')
}

export function leaveToastsWithPage(router: Router): void {
  router.afterEach((to, from, failure) => {
    if (failure || from.matched.length === 0) return
    if (pageOf(to) !== pageOf(from)) leavePage()
  })
}
