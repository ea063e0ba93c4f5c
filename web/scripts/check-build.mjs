// Fails the build unless it produced exactly the files the application embeds: one page, one style
// sheet, the main bundle, six page chunks, the shared icon chunk, the logo and the icon.
import { readdirSync, statSync } from 'node:fs';
import { join, relative } from 'node:path';
import { fileURLToPath } from 'node:url';

const dist = fileURLToPath(new URL('../dist', import.meta.url));

export const EXPECTED_FILES = [
  'index.html',
  'quillpost-icon.ico',
  'quillposter-logo.png',
  'assets/style.css',
  'assets/main.js',
  'assets/icons.js',
  'assets/AutoReplyPages.js',
  'assets/UsernameValidationPage.js',
  'assets/ReportsPage.js',
  'assets/ChatWorkspace.js',
  'assets/AiPages.js',
  'assets/BotPages.js',
].sort();

function walk(dir) {
  return readdirSync(dir).flatMap((name) => {
    const full = join(dir, name);
    return statSync(full).isDirectory() ? walk(full) : [relative(dist, full).split('\\').join('/')];
  });
}

const found = walk(dist).sort();
const missing = EXPECTED_FILES.filter((file) => !found.includes(file));
const extra = found.filter((file) => !EXPECTED_FILES.includes(file));
if (missing.length > 0 || extra.length > 0) {
  console.error(`web build check failed: ${found.length} files`);
  if (missing.length) console.error(`  missing: ${missing.join(', ')}`);
  if (extra.length) console.error(`  unexpected: ${extra.join(', ')}`);
  process.exit(1);
}
console.log(`web build check: ${found.length} files as expected`);
