// The page's parts share one script and one top-level scope once the build joins them: a
// part without a final line break glues its last line to the next part, a name declared twice
// stops the whole script (or silently replaces another part's function).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import vm from 'node:vm';
import { scriptParts, srcDir } from './page_context.mjs';

const parts = scriptParts().map((name) => ({ name, code: readFileSync(join(srcDir, name), 'utf8') }));

test('every part ends with a line break and the first one is strict', () => {
  for (const { name, code } of parts) assert.ok(code.endsWith('\n'), name);
  assert.match(parts[0].code, /^'use strict';\n/);
});

test('the joined script compiles', () => {
  // Byte for byte what the build serves as app.js.
  const joined = parts.map((p) => p.code).join('');
  assert.doesNotThrow(() => new vm.Script(joined, { filename: 'app.js' }));
});

test('no top-level name is declared by two parts', () => {
  const seen = new Map();
  const clashes = [];
  const decl = /^(?:async\s+)?(?:function\*?|const|let|var|class)\s+([A-Za-z_$][\w$]*)/gm;
  for (const { name, code } of parts) {
    for (const m of code.matchAll(decl)) {
      if (seen.has(m[1]) && seen.get(m[1]) !== name) clashes.push(`${m[1]}: ${seen.get(m[1])}, ${name}`);
      else seen.set(m[1], name);
    }
  }
  assert.deepEqual(clashes, []);
});
