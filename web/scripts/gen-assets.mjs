// Turns the built page into a C++ source file: every file of dist/ compressed with Brotli and
// stored as a byte array, with a lookup by its path relative to the page's root.
// Usage: node gen-assets.mjs <dist directory> <output .cpp>
import { readdirSync, readFileSync, statSync, writeFileSync, mkdirSync } from 'node:fs';
import { dirname, extname, join, relative } from 'node:path';
import { brotliCompressSync, constants } from 'node:zlib';

const [distDir, output] = process.argv.slice(2);
if (!distDir || !output) {
  console.error('usage: node gen-assets.mjs <dist> <output.cpp>');
  process.exit(2);
}

const CONTENT_TYPES = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.png': 'image/png',
  '.ico': 'image/x-icon',
  '.svg': 'image/svg+xml',
  '.json': 'application/json',
};

function walk(dir) {
  return readdirSync(dir).flatMap((name) => {
    const full = join(dir, name);
    return statSync(full).isDirectory() ? walk(full) : [full];
  });
}

const files = walk(distDir)
  .map((full) => ({ full, path: relative(distDir, full).split('\\').join('/') }))
  .sort((a, b) => (a.path < b.path ? -1 : a.path > b.path ? 1 : 0));

const cString = (text) => JSON.stringify(text); // the paths and types are plain ASCII

let arrays = '';
let entries = '';
files.forEach(({ full, path }, index) => {
  const type = CONTENT_TYPES[extname(path).toLowerCase()];
  if (!type) throw new Error(`no content type for ${path}`);
  const compressed = brotliCompressSync(readFileSync(full), {
    params: { [constants.BROTLI_PARAM_QUALITY]: 11, [constants.BROTLI_PARAM_SIZE_HINT]: statSync(full).size },
  });
  const bytes = [];
  for (let i = 0; i < compressed.length; i += 24) {
    bytes.push('    ' + Array.from(compressed.subarray(i, i + 24)).join(',') + ',');
  }
  arrays += `const unsigned char asset_${index}[] = {\n${bytes.join('\n')}\n};\n`;
  entries += `    {${cString(path)}, ${cString(type)}, std::span<const unsigned char>(asset_${index}, sizeof(asset_${index}))},\n`;
});

const source = `// Generated from the built web interface by web/scripts/gen-assets.mjs; do not edit.
#include "platform/web_assets.hpp"

#include <array>

namespace qp::platform {
namespace {

${arrays}
const std::array<WebAsset, ${files.length}> kAssets{{
${entries}}};

}  // namespace

std::optional<WebAsset> find_web_asset(std::string_view path) {
    for (const auto& asset : kAssets) {
        if (asset.path == path) return asset;
    }
    return std::nullopt;
}

}  // namespace qp::platform
`;

mkdirSync(dirname(output), { recursive: true });
writeFileSync(output, source);
console.log(`web assets: ${files.length} files written to ${output}`);
