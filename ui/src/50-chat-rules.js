// The players' chat lists as runs, and the count of unseen messages, without a document.
//
// A run is a stretch of a room's messages, ascending by id, with nothing between them on the
// server: what one read answered, or what the stream delivered from a point a read confirmed.
// Ids are not consecutive, so two stretches are one run only when they share a message (a
// read's answer together with the id it was read from counts as one stretch): adjacency is
// proven by a read, never guessed from the ids. Per list key the page holds a few runs: the
// newest (`live`, which the stream extends), the one the view shows (`shown`, the newest unless
// the player reads an older one), and at most one older run a later read may join to them.

// The newest messages a list keeps: enough for a long read back, few enough that a busy day of
// chat never slows the window. Older ones come back through the history read on scrolling up.
const CH_KEEP = 500;
// A list the player holds for reading keeps more, so that a long read back and the live
// messages below it both fit, yet stays bounded however long the player is away.
const CH_HOLD_KEEP = 1500;
// The ids remembered per list as counted unseen (or seen in view) since the player last looked;
// past it the oldest are forgotten, far older than any message a read again brings back.
const CH_SEEN_KEEP = 5000;

function chRunNew(msgs) {
  const run = { msgs: [], ids: new Map(), full: false };
  for (const m of msgs || []) chRunPut(run, m);
  return run;
}

// Puts one message into a run by id; answers whether the id is new to it.
function chRunPut(run, m) {
  const id = Number(m.id);
  const list = run.msgs;
  if (run.ids.has(id)) {
    list[chInsertAt(list, id) - 1] = m;
    run.ids.set(id, m);
    return false;
  }
  // The stream brings the newest: almost always the end of the run.
  if (!list.length || Number(list[list.length - 1].id) <= id) list.push(m);
  else list.splice(chInsertAt(list, id), 0, m);
  run.ids.set(id, m);
  return true;
}

// Where a message of this id goes: after every message whose id is not greater.
function chInsertAt(list, id) {
  let lo = 0;
  let hi = list.length;
  while (lo < hi) {
    const mid = (lo + hi) >> 1;
    if (Number(list[mid].id) > id) hi = mid;
    else lo = mid + 1;
  }
  return lo;
}

const chRunFirst = (run) => (run.msgs.length ? Number(run.msgs[0].id) : Infinity);
const chRunLast = (run) => (run.msgs.length ? Number(run.msgs[run.msgs.length - 1].id) : -Infinity);

// The runs of one list key: `runs` in no order, `live` and `shown` among them.
function chRunsNew() {
  const live = chRunNew();
  return { runs: [live], live, shown: live };
}

// Takes run `b` into run `a` (the two are proven one stretch): `a` keeps its identity, so that
// the list on screen stays the same array; it reaches the room's start when the older of the two
// did.
function chRunJoin(R, a, b) {
  if (a === b) return a;
  const full = chRunFirst(a) <= chRunFirst(b) ? a.full : b.full;
  for (const m of b.msgs) chRunPut(a, m);
  a.full = full;
  R.runs = R.runs.filter((r) => r !== b);
  if (R.live === b) R.live = a;
  if (R.shown === b) R.shown = a;
  return a;
}

// Live messages from the stream: into the newest run. Answers the ids new to it.
function chRunsLive(R, msgs) {
  const added = [];
  for (const m of msgs) if (chRunPut(R.live, m)) added.push(Number(m.id));
  // A message the stream brings that an older run holds proves the two one stretch.
  for (const r of R.runs.slice()) {
    if (r !== R.live && added.some((id) => r.ids.has(id))) chRunJoin(R, R.live, r);
  }
  return added;
}

// A read's answer: `msgs` with nothing between them, and `from`, the id the read was made from
// (read before or after it; null for the newest). The stretch joins every run it shares a
// message with; otherwise it stands as a run of its own, the newest when the list had nothing
// yet, or when it is a read of the newest that lies wholly above the newest run. `full`: the read
// reached the room's first message. Answers the run it went into (null
// for an empty answer that joined nothing) and the ids new to the list.
function chRunsRead(R, msgs, from, full) {
  const ids = msgs.map((m) => Number(m.id));
  if (from != null) ids.push(Number(from));
  const meets = R.runs.filter((r) => ids.some((id) => r.ids.has(id)));
  const known = (id) => R.runs.some((r) => r.ids.has(id));
  const added = msgs.map((m) => Number(m.id)).filter((id) => !known(id));
  let run;
  if (meets.length) {
    // The run on screen keeps its identity, then the newest.
    run = meets.find((r) => r === R.shown) || meets.find((r) => r === R.live) || meets[0];
    for (const r of meets) chRunJoin(R, run, r);
    for (const m of msgs) chRunPut(run, m);
  } else if (!msgs.length) {
    return { run: null, added };
  } else if (!R.live.msgs.length) {
    run = R.live;
    for (const m of msgs) chRunPut(run, m);
  } else {
    run = chRunNew(msgs);
    R.runs.push(run);
    // The newest messages read, all newer than the newest run: the stream goes on from them.
    if (from == null && chRunFirst(run) > chRunLast(R.live)) R.live = run;
  }
  if (full && chRunFirst(run) >= Math.min(...ids)) run.full = true;
  return { run, added };
}

// The view shows the newest run again; answers whether that changed the run shown.
function chRunsFollow(R) {
  if (R.shown === R.live) return false;
  R.shown = R.live;
  return true;
}

// Takes messages of these ids out of every run; answers whether the run shown lost one.
function chRunsDrop(R, gone) {
  let shown = false;
  for (const r of R.runs) {
    if (!r.msgs.some((m) => gone.has(Number(m.id)))) continue;
    const keep = r.msgs.filter((m) => !gone.has(Number(m.id)));
    r.msgs.length = 0;
    r.ids.clear();
    for (const m of keep) chRunPut(r, m);
    if (r === R.shown) shown = true;
  }
  return shown;
}

// The stream lost messages of this list after id `from` (the newest it held before): what came
// after `from` in the same delivery is a run of its own, the newest, until a read proves it
// joins the rest. The view stays on the part it shows (`reading`: the id of a row being read,
// or null while it follows the newest).
function chRunsLost(R, from, reading) {
  const live = R.live;
  const at = from == null ? 0 : chInsertAt(live.msgs, Number(from));
  // Nothing of the run stands before the loss (or its bound dropped it already): no split.
  if (at === 0 || at >= live.msgs.length) return;
  const after = chRunNew(live.msgs.slice(at));
  for (const m of live.msgs.splice(at)) live.ids.delete(Number(m.id));
  R.runs.push(after);
  R.live = after;
  if (R.shown === live && (reading == null || Number(reading) > Number(from))) R.shown = after;
}

// Drops `n` messages from the old end of a run; what went can be read again, so the run no
// longer reaches the room's start.
function chRunCutTop(run, n) {
  if (n <= 0) return;
  for (const m of run.msgs.splice(0, n)) run.ids.delete(Number(m.id));
  run.full = false;
}

// Keeps the runs within their bounds. The newest run not held keeps its newest CH_KEEP. A run
// held for reading (`span`: the ids first and last on screen) keeps CH_HOLD_KEEP, dropped from
// the end farther from the rows on screen (from both ends once they are as far), so that what is
// being read stays. When that end is the newest run's new end, the rows held become a run of
// their own and the newest run goes on below them, within its own bound. Of the other runs
// only the one nearest below the newest stays (a read may still join it), within CH_KEEP.
// Answers how many messages left the run shown.
function chRunsTrim(R, held, span) {
  let out = 0;
  const shown = R.shown;
  if (held && shown.msgs.length > CH_HOLD_KEEP) {
    const list = shown.msgs;
    const over = list.length - CH_HOLD_KEEP;
    let top = over;
    if (span) {
      const above = Math.max(0, chInsertAt(list, span.first) - 1);
      const below = list.length - chInsertAt(list, span.last);
      // The larger side first, then both alike.
      const lead = Math.min(over, Math.abs(above - below));
      top = Math.min((above >= below ? lead : 0) + Math.ceil((over - lead) / 2), above);
    }
    const bottom = over - top;
    chRunCutTop(shown, top);
    if (bottom > 0) {
      const tail = list.splice(list.length - bottom, bottom);
      for (const m of tail) shown.ids.delete(Number(m.id));
      if (shown === R.live) {
        R.live = chRunNew(tail);
        R.runs.push(R.live);
      }
    }
    out = over;
  }
  if (R.live !== shown || !held) {
    const n = R.live.msgs.length - CH_KEEP;
    if (n > 0) {
      chRunCutTop(R.live, n);
      if (R.live === shown) out += n;
    }
  }
  const below = R.runs.filter((r) => r !== R.live && r !== shown && r.msgs.length && chRunLast(r) < chRunFirst(R.live));
  const near = below.reduce((a, r) => (!a || chRunLast(r) > chRunLast(a) ? r : a), null);
  R.runs = R.runs.filter((r) => r === R.live || r === shown || r === near);
  if (near) chRunCutTop(near, near.msgs.length - CH_KEEP);
  return out;
}

// Counting unseen messages: each id once, however it arrived (live, read again, an older page),
// whatever a list's bound dropped between. `floor`: everything up to it was in view when the
// player last looked; `ids`: the ids above it already counted, or seen in view.
function chSeenNew() {
  return { floor: -Infinity, ids: new Set() };
}

// A message the player has not seen arrives (`count`), or one arrives in view; answers whether
// it is to be counted.
function chSeenNote(seen, id, count) {
  if (!(id > seen.floor) || seen.ids.has(id)) return false;
  seen.ids.add(id);
  if (seen.ids.size > CH_SEEN_KEEP) {
    const old = Array.from(seen.ids).sort((a, b) => a - b).slice(0, seen.ids.size - CH_SEEN_KEEP / 2);
    for (const x of old) seen.ids.delete(x);
    seen.floor = old[old.length - 1];
  }
  return count;
}

// The player looks at the list: everything up to `newest` (and all counted) is seen.
function chSeenAll(seen, newest) {
  let top = Number.isFinite(newest) ? newest : -Infinity;
  for (const id of seen.ids) top = Math.max(top, id);
  seen.floor = Math.max(seen.floor, top);
  seen.ids.clear();
}
