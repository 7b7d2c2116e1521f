// The application layout comes in a chunk of its own: a sign-in needs none
// of it. Navigation to a page inside the layout waits for the chunk, so the
// layout and the page appear together.

export const loadLayout = () => import('./AppLayout.vue')
