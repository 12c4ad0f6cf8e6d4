// The player menu: the popover offers to mention a player, open the player's statistics page
// or the Steam profile. Any name or avatar on the page becomes a handle through `nickBind`.
// Besides the frame (00-09), uses: 11-dom (elt); 22-addons (popClose); 23-api-bases (API_BASES);
// 47-online-rules (LIVE); 51-chat-state (CH); 52-chat-draw (chMention).

let nickKey = null;

// Under the Online block's host, else the first built-in community API base (API_BASES, written
// by the build); empty, so that nothing opens, when the build has no usable one.
function statsUrl(key) {
  const host = LIVE.host ? String(LIVE.host) : API_BASES[0] || '';
  if (!host) return '';
  return `${host.replace(/\/+$/, '')}/stats/?q=${encodeURIComponent(key)}&lang=${encodeURIComponent(lang)}`;
}

function profileUrl(sid) {
  return sid ? `https://steamcommunity.com/profiles/${encodeURIComponent(sid)}` : '';
}

// The entries of the menu, top to bottom, as {id, act}.
function nickEntries(sid, name, noMention) {
  const key = sid || name;
  const out = [];
  const me = CH.me;
  if (!noMention && name && me && me.signed_in && String(me.steam || '') !== String(sid || '')) {
    out.push({ id: 'onTag', act: () => { chMention(name); } });
  }
  out.push({ id: 'nickStats', act: () => open(statsUrl(key)) });
  const prof = sid ? profileUrl(sid) : '';
  if (prof) out.push({ id: 'nickSteam', act: () => open(prof) });
  return out;
}

function nickMenu(el, sid, name, noMention) {
  const key = sid || name;
  if (!key) return;
  const pop = $('pop');
  if (!pop.hidden && nickKey === key) {
    popClose();
    nickKey = null;
    return;
  }
  popClose();
  pop.replaceChildren();
  for (const entry of nickEntries(sid, name, noMention)) {
    const b = elt('button', '', t(entry.id));
    b.type = 'button';
    b.addEventListener('click', (ev) => {
      ev.stopPropagation();
      popClose();
      nickKey = null;
      entry.act();
    });
    pop.appendChild(b);
  }
  pop.classList.add('nick');
  pop.hidden = false;
  nickKey = key;
  const r = el.getBoundingClientRect();
  const w = pop.offsetWidth;
  const h = pop.offsetHeight;
  const left = Math.max(8, Math.min(r.left, window.innerWidth - 8 - w));
  let top = r.bottom + 4;
  if (top + h > window.innerHeight - 8) top = r.top - 4 - h;
  pop.style.left = `${left}px`;
  pop.style.top = `${Math.max(8, top)}px`;
}

function nickBind(el, sid, name, mention, noMention) {
  if (!el || !(sid || name)) return;
  el.style.cursor = 'pointer';
  el.addEventListener('contextmenu', (ev) => {
    ev.preventDefault();
    ev.stopPropagation();
    nickMenu(el, sid, name, noMention);
  });
  el.addEventListener('click', (ev) => {
    ev.stopPropagation();
    if (mention && name) {
      popClose();
      chMention(name);
    } else nickMenu(el, sid, name, noMention);
  });
}
