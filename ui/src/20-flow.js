// The main road: status record, catalogue refresh with add-on change marks, game folder, version
// switch, repair, Play (which brings the add-ons in line first), and the job's events.
// Besides the frame (00-09), uses: 10-home-rules (chanName, compChangeText, compDiff, compSnap,
// compsNeedSync, jobDoneNote, offlineBare, percentOf, speedAt, speedStill, speedTake,
// startUnderWay); 11-dom (elt, show); 12-render (render);
// 22-addons (compMark); 30-banners (fwdSkipped, relicProbe); 31-account-rules (asideAccount);
// 51-chat-state (chNoService);
// 54-chat-sign (chHello).

let playAfterSync = false;
// The notice that stands for "starting" when the game starts after that sync (a lobby's join).
let playLead = '';
// Failed starts heard so far: one that ends at once can be heard before Play's own answer,
// and "starting" must not cover it then.
let launchFails = 0;
let netActive = false;
// The job's download samples (speedTake) and the last file a report of this run named: the
// report that closes a run names none, and the footer goes on naming the file it showed.
let dlSamples = [];
let dlFile = '';
// Whether the footer shows a job's download line now, and its tail (speed or waiting) as drawn:
// the footer's own look redraws it only then, and only when the tail changed.
let dlShown = false;
let dlTail = '';
let dlLook = null;
// How often the footer looks again while a job runs: no report comes while nothing arrives.
const DL_LOOK_MS = 250;
// Bumped whenever a refresh or a job ended: the game folder may hold other files since.
let folderTurn = 0;
// Answers of commands that changed the game folder (a removal) since the page last asked for
// the record it holds (`recordAsked`): until a record asked for after them arrives, the record
// held may say a version is installed that is gone, and Play waits.
let folderNews = 0;
let recordAsked = 0;
// Presses of Play whose `play` has not answered yet. While they or the back end's start last,
// the page's record carries `starting`: Play says so, and what waits while the game runs waits
// for the start too.
let playsPending = 0;

// Every status record the page takes goes through here, so that one arriving during a start
// keeps the mark.
// `asked`: `folderNews` when the record was asked for.
function takeRecord(rec, asked) {
  S = rec;
  recordAsked = Math.max(recordAsked, asked);
  if (S) S.starting = startUnderWay(S, playsPending);
  // One asked for before the folder changed is drawn, and a fresh one read after it.
  if (recordBehind()) Promise.resolve().then(() => (recordBehind() ? reload() : null)).catch(() => {});
}

// A command that changed the game folder was answered: Play waits for the next record.
function folderChanged() {
  folderNews += 1;
  render();
}

function recordBehind() {
  return recordAsked < folderNews;
}

function startMark(delta) {
  playsPending += delta;
  if (S) S.starting = startUnderWay(S, playsPending);
  render();
}

// The back end's word on its start: it began at `play`, and ends when the game is seen or the
// start came to nothing.
function onGameStarting(on) {
  if (!S) return;
  S.game_starting = on === true;
  S.starting = startUnderWay(S, playsPending);
  render();
}

function reload() {
  const asked = folderNews;
  return invoke('get_status').then((rec) => {
    takeRecord(rec, asked);
    render();
    return rec;
  });
}

// Answers whether the flag was new, so that a job started elsewhere redraws the window once
// (Play and the version rows lock) and not at every report.
function markBusy() {
  if (!S || S.busy) return false;
  S.busy = true;
  return true;
}

// Starts the add-on-only sync; answers whether it started.
function startCompSync() {
  return invoke('start_update', { repair: false, componentsOnly: true }).then(() => {
    markBusy();
    render();
    return true;
  });
}

// While the update server is out of reach and nothing is installed the window has nothing to
// offer but the next try: the page tries again soon, then less often. Only a failed try of the
// page's own timer lengthens the wait; a refresh asked for by the player plans the next try at
// the wait it had, and any refresh that brings the window to life starts the waits over.
const RETRY_FIRST_MS = 30000;
const RETRY_MAX_MS = 5 * 60 * 1000;
const RETRY = { timer: null, ms: RETRY_FIRST_MS, pending: null };

function retryPlan(auto) {
  cancelTimer(RETRY.timer);
  RETRY.timer = null;
  if (!offlineBare(S)) {
    RETRY.ms = RETRY_FIRST_MS;
    return;
  }
  if (auto) RETRY.ms = Math.min(RETRY.ms * 2, RETRY_MAX_MS);
  RETRY.timer = later(() => {
    RETRY.timer = null;
    refreshNow(true);
  }, RETRY.ms);
}

// A refresh the player sees start: the status line says it is checking until the answer
// redraws it. `auto`: the retry timer's own try.
function refreshNow(auto) {
  if (RETRY.pending) return RETRY.pending;
  if (!(S && S.busy)) drawFooter({ line: [t('netChecking')], err: false });
  return refresh(auto);
}

// One refresh at a time, whoever asks: a caller that comes while one runs gets its answer:
// the add-on changes it brought; null when it did not reach the update server (the catalogue
// held may be old, so nothing can be said about changes); undefined when it failed.
function refresh(auto) {
  if (RETRY.pending) return RETRY.pending;
  RETRY.pending = refreshOnce(auto === true).finally(() => { RETRY.pending = null; });
  return RETRY.pending;
}

function refreshOnce(auto) {
  const before = S && S.config ? compSnap(S.config) : null;
  const asked = folderNews;
  return invoke('refresh').then((rec) => {
    takeRecord(rec, asked);
    folderTurn += 1;
    retryPlan(auto);
    const reached = !(rec && rec.refreshed === false);
    let changes = reached ? [] : null;
    if (reached && before && S && S.config) {
      changes = compDiff(before, compSnap(S.config));
      compMark(changes);
    }
    render();
    if (changes && changes.length) {
      const msg = compChangeText(changes);
      const note = $('addonCheckNote');
      if (note) note.textContent = msg;
      toast(msg);
    }
    if (S && S.installed_version && !S.busy && !S.game_running && !S.starting && compsNeedSync(S)) {
      startCompSync().catch(() => {});
    }
    return changes;
  }, (e) => {
    toast(e, true);
    retryPlan(auto);
    return undefined;
  });
}

function pickDir() {
  const asked = folderNews;
  return invoke('pick_game_dir').then((rec) => {
    takeRecord(rec, asked);
    render();
  }, (e) => toast(e, true));
}

// The footer's status region (line, bar, meta) and the only code that writes it: the idle
// status, the job's reports and the launcher's own install each hand over the fields they
// change, the rest stay as last drawn. `line` is a list of texts and elements; `bar` is a
// percentage, or null to hide the bar.
const FOOT = { line: [], err: false, bar: null, meta: '' };

function drawFooter(state) {
  Object.assign(FOOT, state);
  const line = $('statusText');
  line.classList.toggle('err', !!FOOT.err);
  line.replaceChildren(...FOOT.line.map((p) => (typeof p === 'string' ? document.createTextNode(p) : p)));
  show($('bar'), FOOT.bar != null);
  if (FOOT.bar != null) $('barFill').style.width = `${FOOT.bar}%`;
  $('statusMeta').textContent = FOOT.meta;
  // The footer hands its space to the links while the status line is empty. The footer
  // element is missing only where the flow runs without the page's document.
  const foot = document.querySelector('footer');
  if (foot) foot.classList.toggle('quiet', line.textContent === '');
}

function switchTo(id) {
  return invoke('switch_to', { id }).then(() => {
    markBusy();
    render();
    const chan = channelOf(id);
    if (chan) drawFooter({ line: [t('switching', { name: chanName(chan) })], err: false });
  }, (e) => toast(e, true));
}

function startUpdate(repair) {
  return invoke('start_update', { repair: !!repair }).then(() => {
    markBusy();
    render();
  }, (e) => toast(e, true));
}

// The catalogue's name of an add-on id, the id itself for one the catalogue no longer lists.
function addonNameOf(id) {
  const c = (S && Array.isArray(S.components) ? S.components : []).find((x) => x && x.id === id);
  return c ? compName(c) : String(id);
}

// `lead`, when given, takes the place of "starting": a caller that already told the player why
// the game starts keeps its words on screen.
function playNotice(ans, lead) {
  const a = ans || {};
  const parts = [lead || note('starting')];
  if (Array.isArray(a.off) && a.off.length) parts.push(note('guardOff', { list: a.off.join(', ') }));
  if (a.loader) parts.push(note('guardLoader'));
  const stuck = Array.isArray(a.stuck) ? a.stuck.map(addonNameOf) : [];
  if (stuck.length) parts.push(note('guardStuck', { list: stuck.join(', ') }));
  // The player's newer files kept and the files a move left: an account, held until closed.
  const aside = asideAccount(a);
  if (aside) toastAccount({ ...aside, msg: parts }, !!a.loader || stuck.length > 0 || listHas(a.not_moved));
  else toast(parts, !!a.loader || stuck.length > 0);
}

function listHas(v) { return Array.isArray(v) && v.length > 0; }

// After a removal that stopped part-way: the recorded version checked and put back whole, or,
// with no record left, the install of the main channel.
function repairMod() {
  return S && S.installed_version ? startUpdate(true) : installMain();
}

// What a click on Play does with nothing installed: the install of the main channel.
function installMain() {
  return switchTo(S.main_channel || S.channel);
}

async function doPlay(synced, lead) {
  startMark(1);
  try {
    await reload();
  } catch (e) {
    // The record held is good enough to decide and to start.
  }
  // The folder may have changed since the press (a removal answered meanwhile): Play decides
  // from the record now, and with no version installed the game is not started but installed.
  // A record that could not be read after such a change decides nothing.
  if (recordBehind()) {
    startMark(-1);
    return;
  }
  // A removal that stopped part-way: no game starts; Play repairs instead.
  if (S && S.removal_unfinished) {
    startMark(-1);
    if (!S.busy && !S.game_running && S.game_found) await repairMod();
    return;
  }
  if (S && !S.installed_version) {
    startMark(-1);
    if (!S.busy && !S.game_running && S.game_found && S.config_loaded) await installMain();
    return;
  }
  if (!synced && S && S.installed_version && !S.busy && compsNeedSync(S)) {
    let started = false;
    try {
      started = await startCompSync();
    } catch (e) {
      started = false;
    }
    if (started) {
      playAfterSync = true;
      playLead = lead || '';
      startMark(-1);
      toast(note('playAfterSync'));
      return;
    }
  }
  const heard = launchFails;
  let answer;
  try {
    answer = { ok: true, value: await invoke('play') };
  } catch (e) {
    answer = { ok: false, value: e };
  }
  startMark(-1);
  if (!answer.ok) toast(answer.value, true);
  else if (launchFails === heard) playNotice(answer.value, lead);
}

// A start through Proton that ended within a minute. The watcher cannot tell a game that did not
// start from one the player closed at once, so the notice says what happened in words true for
// both, with Proton's last lines behind a toggle. It stays until closed or replaced.
function launchNotice(p) {
  const d = p && typeof p === 'object' ? p : {};
  const secs = Number(d.secs);
  const lines = [];
  if (d.code != null) lines.push(t('launchExit', { status: d.code }));
  else if (d.signal != null) lines.push(t('launchSignal', { signal: d.signal }));
  if (Array.isArray(d.tail)) for (const l of d.tail) lines.push(String(l));
  // Without the community service there is no log upload to point to.
  toastDetails(note(chNoService() ? 'launchEndedLocal' : 'launchEnded',
    { n: Number.isFinite(secs) && secs >= 0 ? Math.floor(secs) : 0 }), lines, 'launchDetails');
}

// The catalogue's command was started and the game never seen within the back end's wait: said,
// with the launch log's word on why the launcher did not start the game itself, when it has one.
function startLapsedNotice(p) {
  const d = p && typeof p === 'object' ? p : {};
  const secs = Number(d.secs);
  const n = Number.isFinite(secs) && secs >= 0 ? Math.floor(secs) : 0;
  const why = typeof d.reason === 'string' ? d.reason.trim() : '';
  // Why the start was left to Steam, in the player's words; the launch log's line behind Details.
  const worded = d.cause === 'no_proton' ? note('notStartedNoProton', { n })
    : d.cause === 'exe_missing' ? note('notStartedNoExe', { n, exe: String(d.exe ?? '') }) : null;
  if (worded) toastDetails(worded, why ? [why] : [], 'launchDetails');
  else toast(why ? note('notStartedWhy', { n, why }) : note('notStarted', { n }), true);
}

// The end of the download line at `tMs`: the speed over the last seconds, or that nothing
// arrives, or nothing before the first figure.
function dlTailAt(tMs) {
  if (speedStill(dlSamples, tMs)) return ` · ${t('dlWaiting')}`;
  const rate = speedAt(dlSamples, tMs);
  return rate > 0 ? ` · ${mbps(rate)}` : '';
}

function renderProgress(p) {
  const pct = percentOf(Number(p.bytes_done) || 0, Number(p.bytes_total) || 0);
  const named = String(p.file || '').split('/').pop();
  if (p.phase === 'checking') dlFile = '';
  else if (named) dlFile = named;
  // A run that closes with nothing downloaded has no file to name: it only checked.
  dlShown = p.phase !== 'checking' && dlFile !== '';
  let line;
  if (dlShown) {
    const tNow = now();
    dlSamples = speedTake(dlSamples, Number(p.downloaded) || 0, Number(p.bytes_done) || 0, tNow);
    dlTail = dlTailAt(tNow);
    line = [`${t('downloading', { file: dlFile }).trim()} `, elt('b', '', `${pct}%`), dlTail];
  } else line = [t('checking', { p: pct })];
  drawFooter({
    line,
    err: false,
    bar: pct,
    meta: t('meta', {
      dl: mb(Number(p.downloaded) || 0), re: mb(Number(p.reused) || 0),
      fc: mb(Number(p.from_cache) || 0), m: p.mirror,
    }),
  });
}

// The footer's own look while a job runs: a file whose answer is held sends no report, and the
// speed drawn must not outlive the bytes.
function dlLookAgain() {
  if (!dlShown || !prog || !S || !S.busy) return;
  if (dlTailAt(now()) !== dlTail) renderProgress(prog);
}

function dlWatch(on) {
  if (on && dlLook == null) dlLook = every(dlLookAgain, DL_LOOK_MS);
  if (!on && dlLook != null) {
    cancelTimer(dlLook);
    dlLook = null;
  }
}

function onNet(line) {
  const f = String(line == null ? '' : line).split('\t');
  if (f[0] === 'start') {
    netActive = true;
    dlSamples = [];
    dlFile = '';
    dlShown = false;
    dlWatch(true);
    if (markBusy()) render();
    drawFooter({ line: [t('netChecking')], err: false, bar: null, meta: '' });
  } else if (f[0] === 'try') {
    if (netActive) drawFooter({ line: [t('netTry', { host: f[1], k: f[2], n: f[3] })], err: false });
  } else if (f[0] === 'fail') {
    drawFooter({ line: [t('netFail', { host: f[1] })], err: false });
  }
}

function onProgress(p) {
  netActive = false;
  prog = p;
  if (!S) return;
  if (markBusy()) render();
  dlWatch(true);
  renderProgress(p || {});
}

async function onUpdateDone(d) {
  const r = d || {};
  folderTurn += 1;
  dlWatch(false);
  dlShown = false;
  try {
    await reload();
  } catch (e) {
    // Keep drawing what is known; the result is still reported.
  }
  const sum = r.summary || {};
  // A file placed and a file taken out both changed the game folder.
  const changed = (Number(sum.updated) || 0) + (Number(sum.removed) || 0);
  const aside = asideAccount(r);
  if (r.ok) {
    if (aside) toastAccount({ ...aside, msg: jobDoneNote(sum) }, listHas(r.not_moved));
    else toast(jobDoneNote(sum));
    if (changed > 0) {
      drawFooter({
        line: [elt('b', '', t('doneLine'))],
        err: false,
        bar: null,
        meta: t('metaDone', { dl: mb(sum.downloaded || 0), re: mb(sum.reused || 0), fc: mb(sum.from_cache || 0) }),
      });
    }
  } else if (aside) {
    const why = isWordedFailure(r.failure) ? r.failure : back(r.error);
    toastAccount({ ...aside, msg: r.cancelled ? note('cancelled') : why }, !r.cancelled);
  } else if (r.cancelled) toast(note('cancelled'));
  // What happened, in the player's words; the back end's own text waits behind Details.
  else if (isWordedFailure(r.failure)) toastDetails(r.failure, [failureDetails(r.failure)], 'jobDetails');
  else toast(r.error, true);
  if (playAfterSync) {
    playAfterSync = false;
    const lead = playLead;
    playLead = '';
    if (!r.cancelled && S && !S.busy && !S.game_running) await doPlay(true, lead);
  }
}

function onGameRunning(running) {
  if (!S) return;
  S.game_running = !!running;
  render();
  if (!running) refresh();
  chHello();
  // A publisher check skipped while the game ran is repeated once it has stopped.
  if (!running && fwdSkipped()) later(relicProbe, 20000);
}

// Registered once, when the script loads.
function flowListen() {
  listen('net', (e) => onNet(e.payload));
  listen('progress', (e) => onProgress(e.payload));
  listen('update_done', (e) => { onUpdateDone(e.payload); });
  listen('news', () => { if (S) reload().catch(() => {}); });
  listen('game_running', (e) => onGameRunning(e.payload));
  listen('game_starting', (e) => onGameStarting(e.payload));
  listen('launch_failed', (e) => {
    launchFails += 1;
    launchNotice(e.payload);
  });
  listen('start_lapsed', (e) => startLapsedNotice(e.payload));
}
