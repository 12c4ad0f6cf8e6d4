// The Servers panel: how the makers' file mirrors and community servers answer from this
// computer, in the order the back end tries them.
// Besides the frame (00-09), uses: 11-dom (elt); 32-settings (renderSetButtons); the build's
// 34-servers-hosts (NET_PLACE, NET_STORAGE_DOMAIN).

let NET_LAST = null;

function netHost(base) {
  const s = String(base == null ? '' : base).replace(/^https?:\/\//i, '');
  const slash = s.indexOf('/');
  return slash < 0 ? s : s.slice(0, slash);
}

// A place belongs to a host whatever the port: the API bases share the mirrors' hosts.
function netPlace(base) {
  const host = netHost(base).toLowerCase().replace(/:\d*$/, '');
  if (ownKey(NET_PLACE, host)) return t(NET_PLACE[host]);
  if (NET_STORAGE_DOMAIN && (host === NET_STORAGE_DOMAIN || host.endsWith(`.${NET_STORAGE_DOMAIN}`))) {
    return t('netR2');
  }
  return netHost(base);
}

const hasMs = (p) => p != null && p.ms != null && Number.isFinite(Number(p.ms));

// The panel as data: groups of rows, the note, or the waiting note when nothing is known yet.
function netModel(st) {
  const groups = [];
  for (const [key, head] of [['data', 'netFiles'], ['api', 'netApi']]) {
    const list = st && st[key] && Array.isArray(st[key].list) ? st[key].list : [];
    if (!list.length) continue;
    groups.push({
      head: t(head),
      rows: list.map((p, i) => ({
        cls: hasMs(p) ? 'ok' : 'off',
        place: netPlace(p && p.base),
        host: netHost(p && p.base),
        info: hasMs(p) ? t('netMs', { n: p.ms }) : t('netNone'),
        chip: i === 0 && hasMs(p) ? t('netUsed') : '',
      })),
    });
  }
  const done = !!(st && st.data && st.data.checked && st.api && st.api.checked);
  return { groups, wait: groups.length ? '' : t('netWait'), note: t(done ? 'netNoteDone' : 'netNoteOld') };
}

// A row shared with the Online play panel: dot, place, host, information and a chip cell.
function netRow(r) {
  const row = elt('div', `net-r ${r.cls}`);
  row.appendChild(elt('span', 'dot'));
  row.appendChild(elt('span', 'net-place', r.place));
  row.appendChild(elt('span', 'net-host', r.host));
  row.appendChild(elt('span', 'net-info', r.info));
  const chip = elt('span', r.chip ? `chip${r.chipDim ? ' dim' : ''}` : 'chip-none', r.chip);
  row.appendChild(chip);
  return row;
}

// The back end's first net report, heard at start-up; drawn once the status record is in.
function netTake(st) {
  NET_LAST = st;
  if (S) renderNet();
}

function renderNet(st) {
  if (st) NET_LAST = st;
  renderSetButtons();
  const box = $('netList');
  if (!box || !NET_LAST) return;
  const m = netModel(NET_LAST);
  box.replaceChildren();
  if (m.wait) box.appendChild(elt('p', 'note', m.wait));
  for (const g of m.groups) {
    box.appendChild(elt('h4', 'net-h', g.head));
    for (const r of g.rows) box.appendChild(netRow(r));
  }
  $('netNote').textContent = m.note;
}

function netCheck() {
  const btn = $('netCheck');
  btn.disabled = true;
  $('netNote').textContent = t('netChecking');
  return invoke('net_check').then((ans) => renderNet(ans), (e) => {
    toast(e, true);
    renderNet();
  }).then(() => { btn.disabled = false; });
}
