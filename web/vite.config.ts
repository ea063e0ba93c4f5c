/// <reference types="vitest/config" />
import react from '@vitejs/plugin-react';
import { defineConfig } from 'vite';

// The build is embedded in the application and served from memory, so file names stay stable and
// nothing is inlined as a data: address (the page's content security policy refuses those).
export default defineConfig({
  plugins: [react()],
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    cssCodeSplit: false,
    assetsInlineLimit: 0,
    modulePreload: { polyfill: false },
    rolldownOptions: {
      output: {
        entryFileNames: 'assets/main.js',
        chunkFileNames: 'assets/[name].js',
        assetFileNames: 'assets/[name][extname]',
        // Only the icons themselves go to the shared icon chunk. Everything the first page load needs
        // (React, the catalogs, the shell, components) is kept in the main bundle by name: left to itself
        // the bundler moves what a page chunk shares with the main bundle (React and i18n, as soon as a
        // page imports components/Icon) into an extra chunk, which the embedded file list refuses.
        codeSplitting: {
          groups: [
            { name: 'icons', test: /[\\/](lucide[\\/]|src[\\/]icons\.ts$)/, includeDependenciesRecursively: false },
            { name: 'main', tags: ['$initial'] },
          ],
        },
      },
    },
  },
  server: { port: 5173, strictPort: false },
  test: {
    environment: 'jsdom',
    globals: true,
    include: ['src/**/*.test.{ts,tsx}'],
  },
});
