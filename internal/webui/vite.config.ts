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
    rollupOptions: {
      output: {
        // The PDF viewer's worker is an ES module file; it is served as
        // JavaScript under the ".js" name the static handler knows.
        assetFileNames: (asset) =>
          (asset.names ?? []).some((n) => n.endsWith('.mjs')) ? 'assets/[name]-[hash].js' : 'assets/[name]-[hash][extname]',
      },
    },
  },
})
