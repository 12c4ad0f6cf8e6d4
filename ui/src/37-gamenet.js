// The Online play panel: runs the game-network check on request and draws its groups.
// Besides the frame (00-09), uses: 11-dom (elt); 30-banners (fwdLast, fwdTake, fwdTurnOn);
// 34-servers (netRow); 36-gamenet-rules (gameNetModel, gnCheckOff, gnNothingToCheck); 20-flow
// (folderTurn).

// The last full answer (never cleared, so it stays while the game runs), the running flag, and
// the folder's turn (20-flow) when the answer came.
let GN = null;
let GN_BUSY = false;
let GN_TURN = -1;

function gnOutdated() {
  return !!GN && GN_TURN !== folderTurn;
}

// The publisher result shown: the full check's own part, else the start-up check.
function gnRelicResult() {
  return GN && GN.relic ? GN.relic : fwdLast();
}

function gnSum(s) {
  const row = elt('div', `gn-sum ${s.cls}`);
  row.appendChild(elt('span', 'gn-sum-text', s.text));
  if (s.btn) {
    const b = elt('button', 'btn gold small', s.btn.text);
    b.type = 'button';
    b.id = 'gnFwdOn';
    b.disabled = s.btn.off;
    b.addEventListener('click', () => fwdTurnOn());
    row.appendChild(b);
  }
  return row;
}

function renderGameNet() {
  const box = $('gnList');
  if (!S || !box) return;
  const running = !!(S.game_running || S.starting);
  box.replaceChildren();
  $('gnCheck').disabled = gnCheckOff(GN, gnOutdated(), GN_BUSY, running);
  if (gnNothingToCheck(GN)) {
    box.appendChild(elt('p', 'note', t('gnNoneBuilt')));
    $('gnNote').hidden = true;
    $('gnWhen').textContent = '';
    return;
  }
  $('gnNote').hidden = false;
  for (const g of gameNetModel(S, GN, gnRelicResult(), GN_BUSY)) {
    const group = elt('section', 'gn-group');
    const head = elt('h4', 'gn-head');
    head.appendChild(elt('span', '', g.head));
    if (g.tick) head.appendChild(elt('span', `tick${g.tick.hot ? ' hot' : ''}`, g.tick.text));
    group.appendChild(head);
    for (const r of g.rows) group.appendChild(netRow(r));
    for (const s of g.sums) group.appendChild(gnSum(s));
    for (const n of g.notes) group.appendChild(elt('p', 'note', n));
    if (g.wait) group.appendChild(elt('p', 'note wait', g.wait));
    box.appendChild(group);
  }
  $('gnNote').textContent = t(running ? 'gnGame' : GN_BUSY ? 'gnChecking' : 'gnNote');
  $('gnWhen').textContent = GN && GN.ts ? t('gnWhen', { time: hm(Number(GN.ts) * 1000) }) : '';
}

async function gameNetCheck() {
  if (GN_BUSY || !S || S.game_running || S.starting) {
    renderGameNet();
    return;
  }
  GN_BUSY = true;
  renderGameNet();
  // The folder as it was when the check began: a refresh that ends during the check may have
  // brought settings files the check did not read.
  const turn = folderTurn;
  try {
    const ans = await invoke('game_net_check');
    if (ans && typeof ans === 'object' && !ans.skipped) {
      GN = ans;
      GN_TURN = turn;
      if (ans.relic && Array.isArray(ans.relic.relays_ms)) fwdTake(ans.relic);
    }
  } catch (e) {
    toast(e, true);
  }
  GN_BUSY = false;
  renderGameNet();
}
