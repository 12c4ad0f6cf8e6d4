// What a step did with the player's files, as a notice: the removal, the clean-up, Play's guard
// and the add-on sync each answer it (also beside a failure), and the notice tells what went,
// what was moved and where, and what stayed and why, naming the first few files, then a count.
// Made from the answer's facts alone; the back end's sentence stays for the log.
// Besides the frame (00-09), uses: 20-flow (addonNameOf).

// How many files a notice names before it only counts the rest.
const ACCOUNT_NAMED = 4;

function listOf(v) { return Array.isArray(v) ? v.filter((x) => x != null && typeof x === 'object') : []; }
function textOf(v) { return v == null || typeof v === 'object' ? '' : String(v); }
function countOf(v, fallback) { return Number.isInteger(v) && v >= 0 ? v : fallback; }

// A newer file of the player's: it stays (or the same step moved it after all), and where the
// copy it had replaced went, if it had replaced one.
function keptNote(k) {
  const file = textOf(k.path);
  const dir = textOf(k.where);
  if (textOf(k.moved_to)) return note('keptMoved', { file, now: textOf(k.moved_to), dir });
  // A file a new version no longer ships had replaced nothing of the launcher's: no copy went aside.
  return dir ? note('unKept', { file, dir }) : note('keptOwn', { file });
}

// A file a move aside left where it was, and why.
function notMovedNote(n) {
  return note('notMoved', { path: textOf(n.path), cause: causeText(textOf(n.errno), textOf(n.reason)) });
}

const STAY_WORDS = {
  undeleted: 'stayUndeleted',
  elsewhere: 'stayElsewhere',
  unread: 'stayUnread',
  unmoved: 'stayUnmoved',
  unwritten: 'stayUnwritten',
};

// A part that stayed: an add-on that could not be taken out, or a file or folder with what
// befell it and why. A part the step could not name (its reading failed) reads as the back end
// tells it.
function stayedNote(s, text) {
  if (textOf(s.id)) return note('stayAddon', { name: addonNameOf(textOf(s.id)) });
  const key = ownKey(STAY_WORDS, textOf(s.what)) ? STAY_WORDS[textOf(s.what)] : '';
  if (!key || !textOf(s.path)) return back(text);
  return note(key, { path: textOf(s.path), cause: causeText(textOf(s.errno), textOf(s.reason)) });
}

// {msg, lines, more}: the lead sentences, the first files named, and how many more there are.
function accountOf(msg, lines, uncounted) {
  const shown = lines.slice(0, ACCOUNT_NAMED);
  return { msg, lines: shown, more: lines.length - shown.length + (uncounted || 0) };
}

// The player's own files moved aside, each by its name; those past the answer's list are counted.
function movedNames(a) {
  const names = Array.isArray(a.moved) ? a.moved.map(textOf).filter(Boolean) : [];
  return { names, uncounted: Math.max(0, countOf(a.moved_count, names.length) - names.length) };
}

// The removal's answer, or its failure (kind "removal"): whether it went, only partly or not at
// all, the parts that stayed, the newer files kept and the player's files moved aside.
function removalAccount(a, failed) {
  const e = a || {};
  const lead = [];
  if (!failed) lead.push(note('unDone', { n: countOf(e.files, 0) }));
  else lead.push(e.partly ? note('unPartly', { n: countOf(e.files, 0) }) : note('unNot'));
  const moved = movedNames(e);
  const count = countOf(e.moved_count, moved.names.length);
  if (count > 0) lead.push(note('unMoved', { n: count, dir: textOf(e.backup) }));
  const stayed = listOf(e.stayed);
  const lines = [...stayed.map((s) => stayedNote(s, e.text)), ...listOf(e.kept).map(keptNote), ...moved.names];
  const unlisted = Math.max(0, countOf(e.stayed_count, stayed.length) - stayed.length) + moved.uncounted;
  return accountOf(sentences(lead), lines, unlisted);
}

// The clean-up's answer, or its failure (kind "cleanup"): where the files went, and each that
// stayed with why.
function cleanupAccount(a, failed) {
  const e = a || {};
  const moved = movedNames(e);
  const count = countOf(e.moved_count, moved.names.length);
  const lead = [];
  if (failed) lead.push(note('junkFailed'));
  if (count > 0) lead.push(note(failed ? 'junkPart' : 'junkDone', { n: count, dir: textOf(e.backup) }));
  else if (!failed) lead.push(note('junkNone'));
  const notMoved = listOf(e.not_moved);
  // A part that stayed for another reason than a move (the launch configuration's list) is in
  // the count, told in the Details.
  const others = Math.max(0, countOf(e.stayed_count, notMoved.length) - notMoved.length);
  const lines = [...notMoved.map(notMovedNote), ...moved.names];
  return accountOf(sentences(lead), lines, others + moved.uncounted);
}

// What Play's guard or a sync did beside its own work: the newer files kept and the files that
// stayed where they were; none when it did neither.
function asideAccount(a) {
  const e = a || {};
  const lines = [...listOf(e.kept).map(keptNote), ...listOf(e.not_moved).map(notMovedNote)];
  return lines.length ? accountOf(null, lines, 0) : null;
}

// An account's notice: the lead, then its lines joined, for a notice drawn as one text.
function accountText(account) {
  const parts = [account.msg, ...account.lines];
  if (account.more > 0) parts.push(note('andMore', { n: account.more }));
  return sentences(parts.filter((p) => p != null && p !== ''));
}
