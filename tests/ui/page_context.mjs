// Runs chosen parts of the page script in a fresh context, without a document, so that the
// page's DOM-free helpers (texts, formats, sorting and state rules) can be tested with node.
import { readFileSync, readdirSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import vm from 'node:vm';

export const srcDir = join(dirname(fileURLToPath(import.meta.url)), '..', '..', 'ui', 'src');

// Every part of the script, in the order the build joins them.
export function scriptParts() {
  return readdirSync(srcDir).filter((f) => f.endsWith('.js')).sort();
}

// Loads the named parts (all when `parts` is omitted) and returns an object holding the
// top-level names asked for in `names`. `globals` adds or replaces names the script reads
// (a fake pageBridge, localStorage, navigator, Date, setTimeout ...).
export function loadPage({ parts = scriptParts(), names = [], globals = {} } = {}) {
  const sandbox = {
    console,
    pageBridge: {
      core: { invoke: () => Promise.resolve(null) },
      event: { listen: () => {} },
    },
    navigator: { language: 'en-US', languages: ['en-US'] },
    ...globals,
  };
  sandbox.window = sandbox;
  sandbox.globalThis = sandbox;
  const ctx = vm.createContext(sandbox);
  const code = parts.map((p) => readFileSync(join(srcDir, p), 'utf8')).join('\n');
  const exportLine = `\n;({${names.map((n) => `${n}: typeof ${n} === 'undefined' ? undefined : ${n}`).join(', ')}})`;
  return vm.runInContext(code + exportLine, ctx, { filename: 'app.js' });
}

// The frame's notes (note, back) for tests that load parts without the frame, and `shown`,
// which draws a notice's words through the given text lookup as the frame's noteText does.
export function noteStandIns(t) {
  const note = (key, vals, detail) => ({ key, vals: vals || null, detail: detail == null ? '' : String(detail) });
  const back = (text) => ({ back: text == null ? '' : String(text) });
  const shown = (m) => {
    if (m == null) return '';
    if (Array.isArray(m)) return m.map(shown).filter((x) => x !== '').join(' ');
    if (typeof m !== 'object') return String(m);
    if ('back' in m) return m.back;
    const vals = m.vals ? Object.fromEntries(Object.entries(m.vals).map(([k, v]) => [k, v != null && typeof v === 'object' ? shown(v) : v])) : null;
    const text = t(m.key, vals);
    return m.detail ? `${text} ${m.detail}` : text;
  };
  return { note, back, shown };
}
