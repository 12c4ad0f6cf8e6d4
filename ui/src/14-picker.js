// The footer's version picker: the catalogue's channels, what each costs, and the warning when
// the player is not on the channel the lobbies play.
// Besides the frame (00-09), uses: 10-home-rules (activeChannel, chanName, channelHint,
// mainChannel); 11-dom (elt, show); 20-flow (repairMod, switchTo); 32-settings (finishRemoval).

function verOpen(on) {
  const list = $('verList');
  const want = !!on && !$('verBtn').disabled;
  list.hidden = !want;
  $('verBtn').classList.toggle('on', want);
}

function verRow(c, active, main, locked) {
  const row = elt('button', `ver-row${c === active ? ' active' : ''}`);
  row.type = 'button';
  row.disabled = locked || c === active;
  const left = elt('span', 'vl');
  left.appendChild(elt('span', 'vname', chanName(c)));
  if (main && c === main) left.appendChild(elt('span', 'tag main', t('main')));
  else if (L(c.badge)) left.appendChild(elt('span', 'tag badge', L(c.badge)));
  const note = main && c === main ? t('mainNote') : L(c.description);
  if (note) left.appendChild(elt('span', 'vnote', note));
  row.appendChild(left);
  const hint = channelHint(c, active, S.costs);
  const h = elt('span', `vhint${hint.good ? ' good' : ''}`, hint.text);
  if (hint.title) h.title = hint.title;
  row.appendChild(h);
  row.addEventListener('click', (ev) => {
    ev.stopPropagation();
    verOpen(false);
    switchTo(c.id);
  });
  return row;
}

function renderPicker() {
  const chans = S.config && Array.isArray(S.config.channels) ? S.config.channels.filter(Boolean) : [];
  const active = activeChannel(S);
  const main = mainChannel(S);
  const locked = !!(S.busy || S.game_running || S.starting || !S.game_found || !S.config);
  const list = $('verList');
  list.replaceChildren();
  const groups = [['versions', chans.filter((c) => !c.archive)], ['archiveH', chans.filter((c) => c.archive)]];
  for (const [head, rows] of groups) {
    if (!rows.length) continue;
    list.appendChild(elt('h5', '', t(head)));
    for (const c of rows) list.appendChild(verRow(c, active, main, locked));
  }
  const btn = $('verBtn');
  btn.replaceChildren();
  const shownChan = active || (!S.installed_version ? main : null);
  let name;
  let sub = '';
  let good = false;
  if (shownChan) {
    name = chanName(shownChan);
    if (shownChan === active) { sub = `✓ ${t('installedTag')}`; good = true; } else sub = t('notInstalledShort');
  } else {
    const v = S.installed_version || '';
    name = v ? (/^\d/.test(v) ? `Obryn ${v}` : v) : '—';
    if (v) { sub = `✓ ${t('installedTag')}`; good = true; }
  }
  // A removal that stopped part-way: the mod is not there whole, whatever the record says.
  const partly = !!S.removal_unfinished;
  if (partly) { sub = t('partlyRemoved'); good = false; }
  btn.appendChild(elt('span', 'vn', name));
  if (sub) btn.appendChild(elt('span', `vs${good ? ' good' : ''}`, sub));
  btn.disabled = chans.length === 0;
  if (!chans.length) verOpen(false);
  const warn = $('verWarn');
  const differ = active && main && active !== main;
  show(warn, partly || !!differ);
  warn.replaceChildren();
  if (partly) warn.append(...partlyOffer(S));
  else if (differ) warn.textContent = `${t('youPlay', { name: chanName(active) })} ${t('notMain', { name: chanName(main) })}`;
}

// What the version box offers after a removal that stopped part-way: to finish the removal, or
// to repair the mod.
function partlyOffer(s) {
  const locked = !!(s.busy || s.game_running || s.starting);
  const button = (id, key, act) => {
    const b = elt('button', 'link-btn', t(key));
    b.type = 'button';
    b.id = id;
    b.disabled = locked;
    b.addEventListener('click', act);
    return b;
  };
  return [elt('span', '', t('partlyNote')), ' ',
    button('finishRemoval', 'finishRemoval', () => finishRemoval()), ' · ',
    button('repairMod', 'repairPlay', () => repairMod())];
}
