// The add-on lists: the short one on the home screen and the full one of the Add-ons view,
// their switches and options, and the details popover.
// Besides the frame (00-09), uses: 10-home-rules (COMP_CATS, compCat, compName); 11-dom (elt);
// 12-render (render); 20-flow (reload, startCompSync).

const COMP_CHG = {};
const COMP_SHUT = new Set(readShut());
let popId = null;

// Marks the add-ons a catalogue refresh brought or changed (gone ones have no row left).
function compMark(changes) {
  for (const c of changes) if (c.kind !== 'gone') COMP_CHG[c.id] = c.kind;
}

function readShut() {
  try {
    const v = JSON.parse(localStorage.getItem('compShut'));
    return Array.isArray(v) ? v.filter((x) => typeof x === 'string') : [];
  } catch (e) {
    return [];
  }
}

function writeShut() {
  try {
    localStorage.setItem('compShut', JSON.stringify([...COMP_SHUT]));
  } catch (e) {
    // Without storage the folding lasts for this run only.
  }
}

// "Relay (game server)" is drawn as "Relay" with the bracketed words in small type.
function compNameNode(c) {
  const name = compName(c);
  const span = elt('span', 'comp-name');
  span.title = name;
  const m = /^(.*\S)\s*\(([^()]*)\)$/.exec(name);
  if (m) {
    span.appendChild(document.createTextNode(m[1]));
    span.appendChild(elt('small', '', m[2]));
  } else span.textContent = name;
  return span;
}

// Installed or not, a version reads the same way: without the add-on's name in front.
function compVerLine(c) {
  let ver = '';
  if (c.installed) {
    ver = t('addonVer', { v: verNum(c.installed) });
    if (c.latest && c.latest !== c.installed) ver += `, ${t('addonNext', { v: verNum(c.latest) })}`;
  } else if (c.latest) ver = t('addonVer', { v: verNum(c.latest) });
  return ver ? `${ver} · ${t('addonLater')}` : t('addonLater');
}

function hasConflicts(c) {
  return !!(c.enabled && Array.isArray(c.conflicts) && c.conflicts.length);
}

function optionsNode(c, full, locked) {
  const box = elt('div', 'comp-opts');
  if (full) box.appendChild(elt('h4', '', t('addonSettings')));
  let block = null;
  let blockGroup = null;
  for (const o of c.options) {
    const group = L(o.group);
    if (!block || !group || group !== blockGroup) {
      block = elt('div', 'opt-block');
      if (group) block.appendChild(elt('h4', '', group));
      box.appendChild(block);
    }
    blockGroup = group || null;
    const row = elt('label', 'opt');
    if (Array.isArray(o.choices) && o.choices.length) {
      row.appendChild(elt('span', '', L(o.name) || o.id));
      const sel = elt('select');
      for (const ch of o.choices) {
        const opt = elt('option', '', L(ch.name) || ch.value);
        opt.value = ch.value;
        sel.appendChild(opt);
      }
      sel.value = o.value;
      sel.disabled = locked;
      sel.addEventListener('change', () => optionCall('set_comp_value', { comp: c.id, opt: o.id, value: sel.value }));
      row.appendChild(sel);
    } else {
      const box2 = elt('input');
      box2.type = 'checkbox';
      box2.checked = !!o.on;
      box2.disabled = locked;
      box2.addEventListener('change', () => optionCall('set_comp_option', { comp: c.id, opt: o.id, on: box2.checked }));
      row.appendChild(box2);
      row.appendChild(elt('span', '', L(o.name) || o.id));
    }
    block.appendChild(row);
  }
  return box;
}

function optionCall(cmd, args) {
  invoke(cmd, args).then(() => reload(), (e) => toast(e, true));
}

function switchChanged(c, on) {
  invoke('set_component', { id: c.id, on }).then(() => {
    if (S && S.installed_version) {
      startCompSync().catch((e) => toast(e, true));
    } else reload().catch((e) => toast(e, true));
  }, (e) => toast(e, true));
}

function compCard(c, full, locked) {
  const card = elt('div', `comp${c.enabled ? '' : ' off'}`);
  card.dataset.id = c.id;
  const row = elt('div', 'comp-row');
  row.appendChild(compNameNode(c));
  const chg = full ? COMP_CHG[c.id] : null;
  if (chg) {
    const key = { new: 'chipNew', ver: 'chipUpdated', opts: 'chipOpts' }[chg];
    row.appendChild(elt('span', `chip ${chg}`, t(key)));
  }
  if (hasConflicts(c)) {
    const w = elt('span', 'comp-warn', '!');
    w.title = t('conflictActive');
    row.appendChild(w);
  }
  if (!full) {
    const q = elt('button', `comp-q${popId === c.id ? ' on' : ''}`, '?');
    q.type = 'button';
    q.setAttribute('aria-label', t('addonInfo', { name: compName(c) }));
    q.addEventListener('click', (ev) => {
      ev.stopPropagation();
      popAddon(q, c);
    });
    row.appendChild(q);
  }
  const sw = elt('input', 'switch');
  sw.type = 'checkbox';
  sw.checked = !!c.enabled;
  sw.disabled = locked;
  sw.setAttribute('aria-label', compName(c));
  sw.addEventListener('change', () => switchChanged(c, sw.checked));
  row.appendChild(sw);
  card.appendChild(row);
  if (full) {
    const desc = L(c.description);
    if (desc) card.appendChild(elt('div', 'comp-desc', desc));
    card.appendChild(elt('div', 'comp-ver', compVerLine(c)));
    if (hasConflicts(c)) card.appendChild(elt('div', 'comp-conf', t('conflictActive')));
  }
  if (c.enabled && Array.isArray(c.options) && c.options.length) card.appendChild(optionsNode(c, full, locked));
  return card;
}

function compList(box, list, full) {
  if (!box || !S) return;
  const locked = !!(S.busy || S.game_running || S.starting);
  box.replaceChildren();
  // The switches are off while a start is under way too; the note says why. The game runs
  // only once it is seen.
  if (S.game_running) box.appendChild(elt('div', 'comp-note', t('gameRunningAddons')));
  else if (S.starting) box.appendChild(elt('div', 'comp-note', t('gameStartingAddons')));
  if (!full) {
    for (const c of list) box.appendChild(compCard(c, false, locked));
    return;
  }
  for (const cat of COMP_CATS) {
    const items = list.filter((c) => compCat(c) === cat);
    if (!items.length) continue;
    const shut = COMP_SHUT.has(cat);
    const group = elt('section', `cat${shut ? ' shut' : ''}`);
    group.dataset.cat = cat;
    const head = elt('button', 'cat-head');
    head.type = 'button';
    head.appendChild(elt('span', 'chev', '▾'));
    head.appendChild(elt('span', '', t(`cat_${cat}`)));
    head.appendChild(elt('span', 'count', `${items.filter((c) => c.enabled).length} / ${items.length}`));
    head.addEventListener('click', () => {
      if (COMP_SHUT.has(cat)) COMP_SHUT.delete(cat); else COMP_SHUT.add(cat);
      writeShut();
      render();
    });
    group.appendChild(head);
    if (!shut) {
      const grid = elt('div', 'cat-grid');
      for (const c of items) grid.appendChild(compCard(c, true, locked));
      group.appendChild(grid);
    }
    box.appendChild(group);
  }
}

function popClose() {
  const pop = $('pop');
  pop.hidden = true;
  popId = null;
  for (const q of document.querySelectorAll('.comp-q.on')) q.classList.remove('on');
}

function popAddon(btn, c) {
  const pop = $('pop');
  if (!c || (popId === c.id && !pop.hidden)) {
    popClose();
    return;
  }
  pop.replaceChildren();
  pop.appendChild(elt('b', '', compName(c)));
  const desc = L(c.description);
  if (desc) pop.appendChild(elt('p', '', desc));
  pop.appendChild(elt('div', 'comp-ver', compVerLine(c)));
  if (hasConflicts(c)) pop.appendChild(elt('div', 'comp-conf', t('conflictActive')));
  popId = c.id;
  pop.classList.remove('nick');
  pop.hidden = false;
  for (const q of document.querySelectorAll('.comp-q')) q.classList.toggle('on', q === btn);
  const panel = btn.closest('.panel') || btn;
  const pr = panel.getBoundingClientRect();
  const br = btn.getBoundingClientRect();
  const w = pop.offsetWidth;
  const h = pop.offsetHeight;
  pop.style.left = `${Math.max(8, pr.left - 8 - w)}px`;
  pop.style.top = `${Math.max(8, Math.min(br.top - 12, window.innerHeight - 8 - h))}px`;
}
