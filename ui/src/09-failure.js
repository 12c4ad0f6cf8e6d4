// A refused command as the player reads it. The back end sends what happened: {kind, text,
// ...facts}, where `kind` says what went wrong, the facts name the file, the mirror, the
// system's error code, the HTTP or exit status, and `text` is the back end's own English
// sentence, kept for the notice's Details. The words here are made from the kind and the facts
// alone, so a change in the back end's wording never changes what the player reads. A bare text
// (from the bridge itself, or a command that says no more) is shown as it comes.

// A value the bridge rejected with: an object holding a kind and the back end's text.
function isFailure(value) {
  return value != null && typeof value === 'object' && typeof value.kind === 'string'
    && typeof value.text === 'string';
}

// The system causes players meet, by the error code's symbolic name.
const CAUSES = {
  EACCES: 'causeDenied',
  EPERM: 'causeDenied',
  EROFS: 'causeReadOnly',
  ENOSPC: 'causeNoSpace',
  EDQUOT: 'causeNoSpace',
  EIO: 'causeIo',
  ENOENT: 'causeNotFound',
  EMFILE: 'causeTooMany',
  ENFILE: 'causeTooMany',
  EBUSY: 'causeInUse',
  ETXTBSY: 'causeInUse',
};

// Words for a system cause in the player's language; a cause with none of its own reads as the
// system says it (`fallback`).
function causeText(errnoName, fallback) {
  const name = errnoName == null ? '' : String(errnoName);
  if (ownKey(CAUSES, name)) return t(CAUSES[name]);
  return fallback == null ? '' : String(fallback);
}

// Why a download failed at one mirror, by what the transfer met there.
const NET_CAUSES = {
  connect: 'netConnect',
  dns: 'netDns',
  timeout: 'netTimeout',
  dropped: 'netDropped',
  tls: 'netTls',
};

// A fact as text, or '' when the failure does not carry it.
function fact(e, name) {
  const v = ownKey(e, name) ? e[name] : null;
  return v == null || typeof v === 'object' ? '' : String(v);
}

// "N other mirrors were tried as well", when the failure says others were tried.
function triedText(e) {
  const n = Number(fact(e, 'tried'));
  return Number.isInteger(n) && n > 0 ? t('failTried', { n }) : '';
}

// The words of each kind, from its facts. The system's own words for a cause it has no words
// for stay as they come (they are the system's, not the back end's sentence).
const FAILURE_WORDS = {
  disk: (e) => {
    const cause = causeText(fact(e, 'errno'), fact(e, 'reason'));
    const path = fact(e, 'path');
    if (!path) return cause ? t('failDiskCause', { cause }) : t('failDiskBare');
    return cause ? t('failDisk', { path, cause }) : t('failDiskPath', { path });
  },
  network: (e) => {
    const mirror = fact(e, 'mirror');
    if (!mirror) return t('failNoAnswer');
    const why = ownKey(NET_CAUSES, fact(e, 'net')) ? t(NET_CAUSES[fact(e, 'net')])
      : causeText(fact(e, 'errno'), '');
    return why ? t('failNet', { mirror, why }) : t('failNetBare', { mirror });
  },
  http: (e) => (fact(e, 'mirror')
    ? t('failHttp', { mirror: fact(e, 'mirror'), status: fact(e, 'http') })
    : t('failHttpBare', { status: fact(e, 'http') })),
  no_ranges: (e) => t('failNoRanges', { mirror: fact(e, 'mirror'), status: fact(e, 'http') }),
  signature: (e) => {
    const file = fact(e, 'file');
    const mirror = fact(e, 'mirror');
    if (mirror) return t(file ? 'failSignature' : 'failSignatureBare', { file, mirror });
    return t(file ? 'failSignatureFile' : 'failSignatureNone', { file });
  },
  exit: (e) => t('failExit', { status: fact(e, 'exit') }),
  keys_busy: () => t('failKeysBusy'),
  // A step's account, named in full where the notice has room (31-account-rules).
  removal: (e) => noteText(accountText(removalAccount(e, true)), true),
  cleanup: (e) => noteText(accountText(cleanupAccount(e, true)), true),
  removal_unfinished: () => t('failRemovalUnfinished'),
  unknown_key: (e) => t('hkUnknownKey', { k: fact(e, 'key'), v: fact(e, 'value') }),
};

// The player's-language sentence for a rejection: the words of its kind, followed by how many
// other mirrors were tried; a failure of a kind the page has no words for, and a bare text,
// read as the back end's own text, through its fixed refusals.
function failureText(e) {
  if (!isFailure(e)) return backText(e);
  if (!ownKey(FAILURE_WORDS, e.kind)) return backText(e.text);
  const words = FAILURE_WORDS[e.kind](e);
  const tried = triedText(e);
  return tried ? `${words} ${tried}` : words;
}

// Whether the page words `e` itself: a failure of a kind it has words for.
function isWordedFailure(e) {
  return isFailure(e) && ownKey(FAILURE_WORDS, e.kind);
}

// The back end's own text of a rejection, for the notice's Details and the log.
function failureDetails(e) {
  if (isFailure(e)) return e.text;
  return e == null ? '' : String(e);
}
