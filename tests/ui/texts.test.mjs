// The text table: what every language must hold, placeholders that agree across languages,
// the texts that are fixed word for word, and every id the page asks for existing.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync, readdirSync, existsSync } from 'node:fs';
import { join } from 'node:path';
import { loadFrame } from './frame_context.mjs';
import { srcDir } from './page_context.mjs';
import { TEXT_IDS } from './text_ids.mjs';

const { page } = loadFrame();
const T = page.T;
const EN = T.en;
const OTHERS = ['ru', 'es', 'fr', 'de'].filter((code) => T[code] !== undefined);

// Fixed word for word in every language.
const FIXED = {
  play: ['Play', 'Играть', 'Jugar', 'Jouer', 'Spielen'],
  trayOpen: ['Open Obryn Launcher', 'Открыть Obryn Launcher', 'Abrir Obryn Launcher',
    'Ouvrir Obryn Launcher', 'Obryn Launcher öffnen'],
  trayQuit: ['Quit', 'Выход', 'Salir', 'Quitter', 'Beenden'],
  langDefault: ['Default ({name})', 'По умолчанию ({name})', 'Predeterminado ({name})',
    'Par défaut ({name})', 'Standard ({name})'],
  netChecking: ['Checking…', 'Проверяю…', 'Comprobando…', 'Vérification…', 'Prüfe…'],
  mirrors: ['{n} mirror(s) configured', 'зеркал настроено: {n}', '{n} espejo(s) configurados',
    '{n} miroir(s) configuré(s)', '{n} Mirror(s) eingerichtet'],
  evInM: ['in {n} min', 'через {n} мин', 'en {n} min', 'dans {n} min', 'in {n} Min.'],
};
const FIXED_LANGS = ['en', 'ru', 'es', 'fr', 'de'];

const placeholders = (text) => (text.match(/\{[A-Za-z0-9_]+\}/g) ?? []).sort();

test('English holds exactly the page\'s ids, in order', () => {
  assert.deepEqual(Object.keys(EN), TEXT_IDS);
});

test('every text is a non-empty plain text with well-formed placeholders', () => {
  for (const code of ['en', ...OTHERS]) {
    for (const [id, text] of Object.entries(T[code])) {
      assert.equal(typeof text, 'string', `${code}.${id}`);
      assert.notEqual(text.trim(), '', `${code}.${id} is empty`);
      assert.doesNotMatch(text, /<\/?[A-Za-z]|&[a-z#0-9]+;/, `${code}.${id} holds markup`);
      // A brace that is not part of a placeholder is a typo that shows on screen.
      assert.doesNotMatch(text.replace(/\{[A-Za-z0-9_]+\}/g, ''), /[{}]/, `${code}.${id}`);
    }
  }
});

test('the fixed texts are exact in every language present', () => {
  for (const [id, texts] of Object.entries(FIXED)) {
    FIXED_LANGS.forEach((code, i) => {
      if (T[code] !== undefined) assert.equal(T[code][id], texts[i], `${code}.${id}`);
    });
  }
  assert.equal(EN.muteMention, 'No sound when someone mentions me (@name) in the chat');
});

test('every language holds every id, no others, with the English placeholders', () => {
  for (const code of OTHERS) {
    const table = T[code];
    for (const id of Object.keys(table)) {
      assert.ok(Object.hasOwn(EN, id), `${code}.${id} has no English text`);
      assert.deepEqual(placeholders(table[id]), placeholders(EN[id]), `${code}.${id}`);
    }
    const missing = Object.keys(EN).filter((id) => !Object.hasOwn(table, id));
    assert.deepEqual(missing, [], `${code} lacks ids`);
  }
});

// Every id the page names literally, in its script (t('id'), data-t="id" ...) and document,
// must exist: a missing one would show its bare id to players.
test('every id the page names has an English text', () => {
  const sources = readdirSync(srcDir).filter((f) => f.endsWith('.js'))
    .map((f) => readFileSync(join(srcDir, f), 'utf8'));
  const html = join(srcDir, '..', 'index.html');
  if (existsSync(html)) sources.push(readFileSync(html, 'utf8'));
  const named = new Set();
  const patterns = [
    /\bt\(\s*'([A-Za-z0-9_]+)'/g, /\bt\(\s*"([A-Za-z0-9_]+)"/g,
    /data-t[pa]?="([A-Za-z0-9_]+)"/g, /dataset\.t[pa]?\s*=\s*'([A-Za-z0-9_]+)'/g,
  ];
  for (const src of sources) {
    for (const re of patterns) for (const m of src.matchAll(re)) named.add(m[1]);
  }
  const unknown = [...named].filter((id) => !Object.hasOwn(EN, id));
  assert.deepEqual(unknown, []);
});

test('ids built from race ids, add-on categories and player states exist', () => {
  const races = ['space_marines', 'chaos_marines', 'eldar', 'orks', 'tyranids', 'imperial_guard',
    't_tau', 'z_unecron', 'ordo_malleus', 'random'];
  const built = [
    ...races.map((r) => 'race_' + r),
    ...['network', 'interface', 'gameplay', 'experiment', 'other'].map((c) => 'cat_' + c),
    ...['menu', 'game', 'search', 'match'].map((s) => 'st_' + s),
  ];
  assert.deepEqual(built.filter((id) => !Object.hasOwn(EN, id)), []);
});
