import { defineConfig } from 'vite'
import vue from '@vitejs/plugin-vue'
import tailwindcss from '@tailwindcss/vite'

// The bundle is served by the program itself: every asset under /assets/
// with a content hash in its name, the document at every other address.
export default defineConfig({
  plugins: [vue(), tailwindcss()],
  base: '/',
  build: {
    assetsDir: 'assets',
    // Fonts and images stay files of their own rather than inline data.
    assetsInlineLimit: 0,
    sourcemap: false,
    reportCompressedSize: false,
    chunkSizeWarningLimit: 2048,
  },
})
