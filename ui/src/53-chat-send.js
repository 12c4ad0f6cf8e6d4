// Writing in the players' chat: the queue goes out one message at a time, in the order the
// player wrote, through refusals, pauses the server asks for and lost answers.
// Besides the frame (00-09), uses: 51-chat-state (CH, chKey, chNewCid, chOutSave, chPut);
// 52-chat-draw (chRender); 55-chat-start (chLoad).

const CH_RETRY_WAITS = [2000, 5000, 10000];
const CH_SENT_KEEP_MS = 300000;

function chWait(ms) {
  return new Promise((resolve) => later(resolve, ms));
}

function chSay() {
  if (CH.room === 'dev') return;
  const box = $('chText');
  const text = box.value.trim();
  if (!text) return;
  CH.out.push({ cid: chNewCid(), room: CH.room, text, ts: Math.floor(now() / 1000), state: 'sending', tries: 0 });
  box.value = '';
  chOutSave();
  chRender(true);
  chPump();
}

function chOutDrop(entry) {
  const i = CH.out.indexOf(entry);
  if (i >= 0) CH.out.splice(i, 1);
}

// What the server answered with the entry's own message, or, from an older server, only the
// new message's id.
function chAccepted(entry, ans) {
  chOutDrop(entry);
  if (ans.msg && typeof ans.msg === 'object') {
    chPut(chKey(entry.room), [ans.msg], false);
    return;
  }
  const me = CH.me || {};
  chPut(chKey(entry.room), [{
    id: ans.id, room: entry.room, steam: me.steam, name: me.name, avatar: me.avatar,
    text: entry.text, orig: entry.text, ts: entry.ts, cid: entry.cid,
  }], false);
}

async function chPump() {
  if (CH.pumping || chNoService()) return;
  CH.pumping = true;
  try {
    for (;;) {
      const entry = CH.out.find((e) => e.state === 'sending');
      if (!entry) break;
      let ans;
      try {
        ans = await invoke('c_api', { path: 'say', body: { room: entry.room, text: entry.text, cid: entry.cid } });
      } catch (e) {
        ans = { ok: false, error: failureDetails(e), retry: true };
      }
      if (!CH.out.includes(entry)) continue;
      if (!ans || typeof ans !== 'object') ans = {};
      if (ans.ok && ((ans.msg && typeof ans.msg === 'object') || ans.id != null)) {
        chAccepted(entry, ans);
      } else if (ans.ok) {
        entry.state = 'sent';
        chOutSave();
        chRender();
        await chLoad(chKey(entry.room), 'new');
        later(() => {
          if (!CH.out.includes(entry) || entry.state !== 'sent') return;
          chOutDrop(entry);
          chOutSave();
          chRender();
        }, CH_SENT_KEEP_MS);
        continue;
      } else if (ans.retry_after != null && Number.isFinite(Number(ans.retry_after))) {
        await chWait(Math.max(0, Number(ans.retry_after)));
      } else if (ans.retry) {
        entry.tries += 1;
        if (entry.tries > CH_RETRY_WAITS.length) {
          entry.state = 'failed';
        } else {
          chOutSave();
          chRender();
          await chWait(CH_RETRY_WAITS[entry.tries - 1]);
        }
      } else {
        chOutDrop(entry);
        const box = $('chText');
        if (box && box.value === '') box.value = entry.text;
        toast(ans.error != null && String(ans.error) !== '' ? String(ans.error) : 'error', true);
      }
      chOutSave();
      chRender();
    }
  } finally {
    CH.pumping = false;
  }
}
