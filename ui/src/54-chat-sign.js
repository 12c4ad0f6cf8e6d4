// Signing in (the Steam account of this computer first, then the browser), signing out, the
// presence report and the player card.
// Besides the frame (00-09), uses: 11-dom (elt, show); 24-nick (nickBind, statsUrl);
// 32-settings (diagNameFromProfile); 47-online-rules (LIVE); 51-chat-state (CH, chAvatarUrl,
// chSignedIn, chStoreSet); 52-chat-draw (chRender).

function chSignedInAs(rec) {
  CH.me = rec;
  CH.waiting = false;
  chMe();
  chHello();
  chProfile();
  toast(note('chSignedIn', { name: rec && (rec.name || rec.steam) }));
}

async function chLogin() {
  let ans;
  try {
    ans = await invoke('c_login_local');
  } catch (e) {
    ans = { error: failureDetails(e) };
  }
  chStoreSet('chNoAuto', null);
  if (ans && ans.signed_in === true) {
    chSignedInAs(ans);
    return;
  }
  CH.waiting = true;
  chMe();
  toast(note(ans && ans.need_browser ? 'chNeedBrowser' : ans && ans.no_steam ? 'chNoSteam' : 'chWaitLogin'));
  let rec;
  try {
    rec = await invoke('c_login');
  } catch (e) {
    // A newer click or Cancel took over this wait.
    if (failureDetails(e) === 'cancelled') return;
    CH.waiting = false;
    chMe();
    toast(note('chLoginFail', null, e), true);
    return;
  }
  chSignedInAs(rec);
}

function chLoginCancel() {
  invoke('c_login_cancel').catch(() => {});
  CH.waiting = false;
  chMe();
}

async function chLogout() {
  chStoreSet('chNoAuto', '1');
  try {
    CH.me = await invoke('c_logout');
  } catch { /* the record stays */ }
  CH.prof = null;
  chMe();
}

async function chProfile() {
  if (!chSignedIn() || chNoService()) return;
  let ans;
  try {
    ans = await invoke('c_api', { path: 'me', body: {} });
  } catch {
    return;
  }
  if (ans && ans.ok) CH.prof = ans;
  chMe();
}

async function chHello() {
  if (chNoService()) return;
  let ans;
  try {
    ans = await invoke('c_api', { path: 'hello', body: { state: S && S.game_running ? 'game' : 'menu' } });
  } catch {
    return;
  }
  if (!(ans && ans.signed_in === false && chSignedIn())) return;
  // The server no longer knows this sign-in: end it here too, without turning off the
  // automatic sign-in the player did not refuse.
  try {
    CH.me = await invoke('c_logout');
  } catch {
    CH.me = Object.assign({}, CH.me, { signed_in: false });
  }
  CH.prof = null;
  chMe();
}

// The player's 1v1 rating: the profile's, else the Online block's entry of the player.
function chRating() {
  if (CH.prof && Number.isFinite(Number(CH.prof.rating)) && CH.prof.rating !== null) return Number(CH.prof.rating);
  const users = LIVE.users;
  const sid = String(CH.me.steam ?? '');
  const u = users && Object.prototype.hasOwnProperty.call(users, sid) ? users[sid] : null;
  return u && u.rating != null && Number.isFinite(Number(u.rating)) ? Number(u.rating) : null;
}

function chCardIn(box) {
  const me = CH.me;
  const sid = String(me.steam ?? '');
  const name = me.name != null && String(me.name) !== '' ? String(me.name) : sid;
  const av = elt('span', 'me-av');
  av.innerHTML = avatar(chAvatarUrl(me.avatar), 'lg');
  nickBind(av.firstChild, sid, name, false, true);
  const main = elt('div', 'me-main');
  const who = elt('button', 'me-name', name);
  who.id = 'meName';
  who.type = 'button';
  who.title = t('chSignedIn', { name });
  nickBind(who, sid, name, false, true);
  const btns = elt('div', 'me-btns');
  const stats = elt('button', 'btn small', t('myStats'));
  stats.id = 'meStats';
  stats.title = t('myStats');
  stats.addEventListener('click', () => open(statsUrl(sid)));
  const out = elt('button', 'btn small', t('chLogout'));
  out.id = 'chOut';
  out.title = t('chLogout');
  out.addEventListener('click', () => chLogout());
  btns.append(stats, out);
  main.append(who, btns);
  const rating = chRating();
  if (rating !== null) {
    const line = elt('div', 'me-rate');
    line.append(elt('b', '', String(Math.round(rating))), ' 1v1');
    main.appendChild(line);
  }
  const st = CH.prof && CH.prof.stats && typeof CH.prof.stats === 'object' ? CH.prof.stats : null;
  if (st) {
    const games = Number(st.games) || 0;
    if (games > 0) {
      const wins = Number(st.wins) || 0;
      const line = elt('div', 'me-games', t('prGames', { n: games, pct: Math.round((100 * wins) / games) }));
      line.title = `${wins} – ${Number(st.losses) || 0}`;
      main.appendChild(line);
    } else {
      main.appendChild(elt('div', 'me-games', t('prNoGames')));
    }
  }
  box.append(av, main);
}

function chCardOut(box) {
  const me = CH.me;
  box.appendChild(elt('div', 'me-note', t(CH.waiting ? 'chWaiting' : 'prNote')));
  const row = elt('div', 'me-btns');
  const local = me.local_name != null && String(me.local_name) !== '' ? String(me.local_name) : '';
  const btn = elt('button', 'btn gold small', local ? t('chLoginAs', { name: local }) : t('chLogin'));
  btn.id = 'chIn';
  btn.addEventListener('click', () => chLogin());
  row.appendChild(btn);
  if (CH.waiting) {
    const cancel = elt('button', 'link-btn', t('chCancel'));
    cancel.id = 'chCancel';
    cancel.addEventListener('click', () => chLoginCancel());
    row.appendChild(cancel);
  }
  box.appendChild(row);
}

function chMe() {
  const signed = chSignedIn();
  diagNameFromProfile(signed ? CH.me : null);
  // A build without the community service offers no sign-in: it could only fail.
  const unconfigured = chNoService();
  show($('chLoginRow'), !signed && !unconfigured);
  show($('chSendRow'), signed && !unconfigured);
  const box = $('meBox');
  if (!box) return;
  box.replaceChildren();
  const visible = !!CH.me && !unconfigured;
  show(box, visible);
  if (!visible) return;
  box.classList.toggle('out', !signed);
  if (signed) chCardIn(box);
  else chCardOut(box);
}

// The card's texts and the chat's day headings and times follow the interface language.
onLangChange(() => {
  if (CH.me) chMe();
  if (CH.shown) chRender();
});
