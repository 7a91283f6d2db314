import { defineConfig } from 'vite'
import vue from '@vitejs/plugin-vue'

// One page, one script module and one stylesheet, all under /assets/dist/
// with fixed names, so the server can embed them as a small fixed table.
// VENNICK_WEB_OUT chooses the output folder (scripts/build-web.sh sets it).
export default defineConfig({
  base: '/assets/dist/',
  plugins: [vue()],
  define: {
    __VUE_OPTIONS_API__: 'false',
    __VUE_PROD_DEVTOOLS__: 'false',
    __VUE_PROD_HYDRATION_MISMATCH_DETAILS__: 'false',
  },
  build: {
    outDir: process.env.VENNICK_WEB_OUT || 'dist',
    emptyOutDir: true,
    assetsDir: '',
    cssCodeSplit: false,
    modulePreload: false,
    reportCompressedSize: false,
    target: 'es2020',
    rolldownOptions: {
      output: {
        entryFileNames: 'app.js',
        chunkFileNames: 'app-[name].js',
        assetFileNames: (info) => (String(info.names?.[0] || info.name || '').endsWith('.css') ? 'app.css' : '[name][extname]'),
        codeSplitting: false,
      },
    },
  },
})
