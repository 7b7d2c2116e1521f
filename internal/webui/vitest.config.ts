import { defineConfig } from 'vitest/config'
import vue from '@vitejs/plugin-vue'

export default defineConfig({
  plugins: [vue()],
  test: {
    environment: 'jsdom',
    include: ['src/**/*.test.ts'],
    restoreMocks: true,
    // Real timers again after every test, whatever it left behind.
    setupFiles: ['src/testing/vitestSetup.ts'],
    // The suite runs beside the whole build's tests; a view test that mounts
    // a large page can take seconds on a loaded machine without anything
    // being wrong.
    testTimeout: 30000,
  },
})
