// Rules of the home screen and the update flow that need no document: the Play button's state,
// which announcements, news and events show, the download speed, and the add-on bookkeeping.
// Kept apart from the drawing so that they can be checked on their own.

const DAY_MS = 86400000;

// A start is under way from the press of Play until `play` answers (`pending`: presses not yet
// answered), and after that for as long as the back end's record or event says so: until the
// game is seen or the start came to nothing. `play`'s answer alone never ends it.
function startUnderWay(s, pending) {
  return pending > 0 || !!(s && s.game_starting === true);
}

// Play: the first state that holds decides the text, the look and whether it can be pressed.
// `starting` is the page's own mark of a start under way (`startUnderWay`, kept by 20-flow).
function playState(s) {
  if (s.busy) return { text: 'updating', install: true, enabled: false };
  if (s.game_running) return { text: 'running', install: false, enabled: false };
  if (s.starting) return { text: 'starting', install: false, enabled: false };
  if (!s.game_found) return { text: 'play', install: false, enabled: false };
  // A removal that stopped part-way leaves no game to start: Play offers the repair.
  if (s.removal_unfinished) return { text: 'repairPlay', install: true, enabled: !s.installed_version ? !!s.config_loaded : true };
  if (!s.installed_version) return { text: 'install', install: true, enabled: !!s.config_loaded };
  return { text: 'play', install: false, enabled: true };
}

function utcDay(ms) {
  return new Date(ms).toISOString().slice(0, 10);
}

// An announcement shows through the last day of its `until` (UTC) unless the player closed it.
function visibleAnnouncements(cfg, dismissed, today) {
  const list = cfg && Array.isArray(cfg.announcements) ? cfg.announcements : [];
  const gone = new Set(Array.isArray(dismissed) ? dismissed : []);
  return list.filter((a) => a && !(a.id && gone.has(a.id)) && (!a.until || !(String(a.until) < today)));
}

// The first up to three dot-separated numbers of a text ("Launcher 1.3.16" gives [1, 3, 16]).
function versionIn(text) {
  const m = /(\d+)(?:\.(\d+))?(?:\.(\d+))?/.exec(String(text == null ? '' : text));
  return m ? [1, 2, 3].map((i) => Number(m[i] || 0)) : null;
}

function versionCmp(a, b) {
  const x = a || [0, 0, 0];
  const y = b || [0, 0, 0];
  for (let i = 0; i < 3; i++) if (x[i] !== y[i]) return x[i] < y[i] ? -1 : 1;
  return 0;
}

// A post's link counts when it is a web address other than the site's front page.
function newsLinkOf(url) {
  const u = String(url || '');
  if (!/^https?:\/\//i.test(u)) return '';
  if (/^https?:\/\/[^/?#]+\/obryn\/?$/i.test(u)) return '';
  return u;
}

// The makers' posts and the release notes in one list, newest first, at most 12. A launcher
// release that a post already announces is left out; add-on releases always stay.
function newsItems(cfg, releaseNews, language) {
  const posts = (cfg && Array.isArray(cfg.news) ? cfg.news : []).filter(Boolean).map((n) => ({
    date: n.date ? String(n.date) : '',
    title: L(n.title),
    text: L(n.text),
    url: newsLinkOf(n.url),
    lines: [],
    ts: '',
  }));
  const announced = posts.map((p) => versionIn(p.title)).filter(Boolean);
  const releases = (Array.isArray(releaseNews) ? releaseNews : []).filter((r) => {
    if (!r || r.kind === 'patches') return !!r;
    const v = versionIn(r.version) || versionIn(r.title);
    return !v || !announced.some((a) => versionCmp(a, v) === 0);
  }).map((r) => {
    const ru = language === 'ru';
    const lines = ru && Array.isArray(r.items_ru) && r.items_ru.length ? r.items_ru
      : (Array.isArray(r.items) ? r.items : []);
    return {
      date: r.date ? String(r.date) : '',
      title: r.version ? t(r.kind === 'patches' ? 'newsRelPatches' : 'newsRelLauncher', { v: r.version })
        : L(r.title),
      text: '',
      url: '',
      lines: lines.map(String),
      ts: r.ts ? String(r.ts) : '',
    };
  });
  const all = posts.concat(releases).map((it, i) => ({ it, i, v: versionIn(it.title) }));
  all.sort((a, b) => {
    if (a.it.date !== b.it.date) return a.it.date < b.it.date ? 1 : -1;
    const c = versionCmp(b.v, a.v);
    if (c) return c;
    if (a.it.ts !== b.it.ts) return a.it.ts < b.it.ts ? 1 : -1;
    return a.i - b.i;
  });
  return all.slice(0, 12).map((x) => x.it);
}

// Event cards that are running or start within 14 days, earliest first.
function eventCards(list, nowMs) {
  return (Array.isArray(list) ? list : []).filter(Boolean).map((e) => {
    const start = Date.parse(e.start);
    const end = e.end ? Date.parse(e.end) : start;
    return { e, start, end: Number.isFinite(end) ? end : start };
  }).filter((c) => Number.isFinite(c.start) && c.end >= nowMs && c.start <= nowMs + 14 * DAY_MS)
    .sort((a, b) => a.start - b.start);
}

// The tag of a card: running, or how soon it starts when that is under two hours.
function eventTag(startMs, nowMs) {
  if (startMs <= nowMs) return t('evNow');
  const left = startMs - nowMs;
  if (left >= 2 * 3600000) return '';
  const m = Math.max(1, Math.round(left / 60000));
  return m < 60 ? t('evInM', { n: m }) : t('evInH', { n: Math.round(m / 60) });
}

function eventLines(e, language) {
  let lines = null;
  if (Array.isArray(e.info)) lines = e.info;
  else if (e.info && typeof e.info === 'object') {
    lines = Array.isArray(e.info[language]) && e.info[language].length ? e.info[language] : e.info.en;
  }
  lines = Array.isArray(lines) ? lines.map((x) => (typeof x === 'string' ? x : L(x))).filter(Boolean) : [];
  if (!lines.length && e.place) {
    const place = L(e.place);
    if (place) lines = [place];
  }
  return lines.slice(0, 3);
}

function percentOf(done, total) {
  return total > 0 ? Math.min(100, Math.round((done / total) * 100)) : 0;
}

// The download speed as the footer shows it, measured over the last seconds. Samples {n, d, t}:
// bytes downloaded, bytes of the job done, and the time in ms, taken when either count moved;
// a report or the footer's own timer hands them in. A download count that went down (the next
// run of a job) starts over.
const SPEED_SPAN_MS = 3000;
// This long without a byte of the job moving, nothing is arriving: the footer says it waits.
const SPEED_STILL_MS = 1000;

function speedTake(samples, n, d, tMs) {
  const last = samples.length ? samples[samples.length - 1] : null;
  let list = samples;
  if (last && n < last.n) list = [];
  const top = list.length ? list[list.length - 1] : null;
  if (!top || n > top.n || d > top.d) list = [...list, { n, d, t: tMs }];
  // The newest sample at or before the span's start stays: the figure covers the whole span.
  let cut = 0;
  while (cut + 1 < list.length && list[cut + 1].t <= tMs - SPEED_SPAN_MS) cut += 1;
  return cut ? list.slice(cut) : list;
}

// Bytes per second downloaded over the last seconds up to `tMs`: 0 before a quarter second of
// samples, and once no byte was downloaded for SPEED_STILL_MS.
function speedAt(samples, tMs) {
  if (samples.length < 2) return 0;
  let i = samples.length - 1;
  while (i > 0 && samples[i - 1].n === samples[i].n) i -= 1;
  if (tMs - samples[i].t >= SPEED_STILL_MS) return 0;
  const first = samples[0];
  const secs = (tMs - first.t) / 1000;
  return secs >= 0.25 ? (samples[samples.length - 1].n - first.n) / secs : 0;
}

// Whether nothing of the job moved for SPEED_STILL_MS.
function speedStill(samples, tMs) {
  return samples.length > 0 && tMs - samples[samples.length - 1].t >= SPEED_STILL_MS;
}

// The end notice of a job that went through: the files it placed ("updated") and those it took
// out ("removed"), each said only when there were any.
function jobDoneNote(sum) {
  const s = sum || {};
  const n = Number(s.updated) || 0;
  const r = Number(s.removed) || 0;
  const dl = mb(Number(s.downloaded) || 0);
  if (n > 0 && r > 0) return note('doneBoth', { n, r, dl });
  if (n > 0) return note('done', { n, dl });
  if (r > 0) return note('doneRemoved', { r });
  return note('upToDate');
}

const COMP_CATS = ['network', 'interface', 'gameplay', 'experiment', 'other'];
const COMP_CAT_BY_ID = {
  relay: 'network', automatch: 'network', netprobe: 'network', hostlobby: 'network',
  lobbytally: 'interface', loadscoreboard: 'interface', matchtimer: 'interface', cooldowns: 'interface',
  reverse: 'gameplay', obsfix: 'gameplay',
};

function compCat(c) {
  if (COMP_CATS.includes(c.category)) return c.category;
  const base = String(c.id || '').replace(/(_r\d+|_off)$/, '');
  return Object.prototype.hasOwnProperty.call(COMP_CAT_BY_ID, base) ? COMP_CAT_BY_ID[base] : 'other';
}

// An add-on whose catalogue version is "off" (or ends in "-off") is withdrawn from everyone.
function compShown(c) {
  return !/(^|-)off$/i.test(String(c.latest || ''));
}

function shownComps(s) {
  return (s && Array.isArray(s.components) ? s.components : []).filter((c) => c && compShown(c));
}

function homeComps(shown) {
  const pinned = shown.filter((c) => c.home);
  return pinned.length ? pinned : shown.filter((c) => c.id === 'relay');
}

function compName(c) {
  return L(c.name) || String(c.id || '');
}

// Whether the add-ons in the game folder differ from the player's choices.
// A withdrawn add-on that is not installed counts as in line even when switched on: no sync
// can install it, and hidden as it is, the player cannot switch it off. An installed add-on the
// catalogue dropped is in no list of `components`: the record names it in `unlisted_addons`.
function compsNeedSync(s) {
  if (!s) return false;
  if (Array.isArray(s.old_copies) && s.old_copies.length) return true;
  if (Array.isArray(s.unlisted_addons) && s.unlisted_addons.length) return true;
  return (Array.isArray(s.components) ? s.components : []).some((c) => c && (
    (Array.isArray(c.conflicts) && c.conflicts.length > 0)
    || (c.enabled && !c.installed && compShown(c)) || (!c.enabled && c.installed)
    || (c.enabled && c.installed && c.latest && c.installed !== c.latest)));
}

// The add-on signature of a catalogue: version, name and option layout per add-on.
function compSnap(cfg) {
  return (cfg && Array.isArray(cfg.components) ? cfg.components : []).filter(Boolean).map((c) => {
    const opts = Array.isArray(c.settings) && c.settings.length ? c.settings
      : (Array.isArray(c.options) ? c.options : []);
    const sig = opts.map((o) => `${o.id || ''}:${(Array.isArray(o.choices) ? o.choices : [])
      .map((ch) => (ch && ch.value) || '').join('/')}`).join(',');
    return { id: String(c.id || ''), v: String(c.version || ''), name: L(c.name) || String(c.id || ''), o: sig };
  });
}

// What changed between two signatures: new, another version, other options, removed.
function compDiff(before, after) {
  const old = new Map(before.map((c) => [c.id, c]));
  const ids = new Set(after.map((c) => c.id));
  const out = [];
  for (const c of after) {
    const b = old.get(c.id);
    if (!b) out.push({ id: c.id, kind: 'new', text: t('addonNew', { name: c.name }) });
    else if (b.v !== c.v) {
      out.push({ id: c.id, kind: 'ver', text: t('addonChgVer', { name: c.name, from: verNum(b.v), to: verNum(c.v) }) });
    } else if (b.o !== c.o) out.push({ id: c.id, kind: 'opts', text: t('addonOpts', { name: c.name }) });
  }
  for (const b of before) {
    if (!ids.has(b.id)) out.push({ id: b.id, kind: 'gone', text: t('addonGone', { name: b.name }) });
  }
  return out;
}

// The message of a catalogue check that found changes.
function compChangeText(changes) {
  const gone = changes.filter((c) => c.kind === 'gone').map((c) => c.text);
  return t('addonChangedN', { n: changes.length }) + (gone.length ? ` · ${gone.join('; ')}` : '');
}

// The version channels: the one installed, the main one, and the offered target.
function activeChannel(s) {
  const chans = s && s.config && Array.isArray(s.config.channels) ? s.config.channels : [];
  const v = s ? s.installed_version : '';
  if (!v) return null;
  return chans.find((c) => c.version === v && c.id === s.installed_channel)
    || chans.find((c) => c.version === v) || null;
}

function mainChannel(s) {
  const chans = s && s.config && Array.isArray(s.config.channels) ? s.config.channels : [];
  return (s && s.main_channel && chans.find((c) => c.id === s.main_channel)) || null;
}

function chanName(c) {
  return L(c.name) || String(c.id || '');
}

// The size hint of a channel row: installed, unknown, instant or the download it needs.
function channelHint(c, active, costs) {
  if (active && c === active) return { text: '✓', good: true, title: t('installedTag') };
  const has = costs && Object.prototype.hasOwnProperty.call(costs, c.version);
  if (!has) return { text: t('needDl'), good: false };
  if (Number(costs[c.version]) === 0) return { text: t('instant'), good: true };
  return { text: t('upTo', { s: mb(Number(costs[c.version])) }), good: false };
}

// The update offer beside Play: a newer version of the installed channel, never a block.
function updateOffer(s) {
  if (!s || !s.config || !s.game_found || !s.installed_version) return null;
  if (s.busy || s.game_running || s.starting || s.last_error) return null;
  const chans = Array.isArray(s.config.channels) ? s.config.channels : [];
  const target = chans.find((c) => c.id === s.installed_channel) || chans.find((c) => c.id === s.channel);
  if (!target || target.version === s.installed_version) return null;
  const text = (L(s.config.update_text) || t('switchTo', { name: '{name}' }))
    .replace('{name}', chanName(target)).replace('{version}', target.version || '');
  const cost = s.costs ? Number(s.costs[target.version]) : 0;
  return { target, text, size: cost > 0 ? t('upTo', { s: mb(cost) }) : '' };
}

// The last refresh failed and there is neither a catalogue nor an installed version: nothing
// can be offered but the next try.
function offlineBare(s) {
  return !!(s && s.last_error && !s.config && !s.installed_version);
}

// What the footer says of the last failure: its words from what happened (the mirror and why,
// a signature that failed, a server without ranges); none when the record carries only the text,
// or when no mirror answered at all, which the footer calls no connection.
function failedLine(s) {
  const f = s.last_failure;
  if (!isFailure(f)) return null;
  if (noAnswer(s)) return null;
  return failureText(f);
}

// The last refresh reached no mirror at all.
function noAnswer(s) {
  const f = s.last_failure;
  return isFailure(f) && f.kind === 'network' && f.answered === false;
}

// The status line while no job runs: {text, err, meta, why, retry} (meta empty hands the footer
// to links). `why` is the back end's own text behind a line that words it in the player's
// language, for its tooltip; `retry`: the line offers to try the refresh again.
function idleStatus(s) {
  const cfg = s.config;
  const err = s.last_error || '';
  const said = err ? failedLine(s) : null;
  const active = activeChannel(s);
  let text = '';
  // "offline" promises the installed version; with nothing installed the line says so instead.
  if (err && !cfg) text = said ?? t(s.installed_version ? 'offline' : 'offlineNone');
  // With a catalogue held, no answer is said as such, never in the back end's words.
  else if (err) text = said ?? (noAnswer(s) ? t('failNoAnswer') : err);
  else if (s.installed_version) {
    const name = active ? chanName(active).replace(/^obryn\s+/i, '') : s.installed_version;
    text = t('ready', { v: name });
  } else text = cfg ? '' : t('connecting');
  const launch = cfg && cfg.launch && cfg.launch[s.os];
  const hint = launch ? L(launch.hint) : '';
  let meta = [hint, s.game_dir || ''].filter(Boolean).join(' · ');
  if (!err && s.installed_version && !hint) { text = ''; meta = ''; }
  return { text, err: !!(err && cfg), meta, why: err && (!cfg || said || noAnswer(s)) ? err : '', retry: offlineBare(s) };
}
