// Start-up: listeners, the document's own handlers, the first status record and the timers.
// Answers arrive independently; nothing here waits for more than it needs.

const REFRESH_EVERY_MS = 15 * 60 * 1000;

function startHandlers() {
  $('play').addEventListener('click', playClick);
  $('verBtn').addEventListener('click', (ev) => {
    ev.stopPropagation();
    verOpen($('verList').hidden);
  });
  document.addEventListener('click', (ev) => {
    const list = $('verList');
    if (!list.hidden && !list.contains(ev.target)) verOpen(false);
    const pop = $('pop');
    if (!pop.hidden && !pop.contains(ev.target)) popClose();
  });
  document.addEventListener('keydown', (ev) => {
    if (ev.key === 'Escape') {
      verOpen(false);
      popClose();
    }
  });
  window.addEventListener('resize', () => popClose());
  // The footer hands its space to the links while the status line is empty, whoever wrote it.
  const line = $('statusText');
  const foot = document.querySelector('footer');
  const quiet = () => foot.classList.toggle('quiet', line.textContent === '');
  new MutationObserver(quiet).observe(line, { childList: true, characterData: true, subtree: true });
  quiet();
  const news = $('news');
  if (typeof ResizeObserver === 'function') new ResizeObserver(() => newsFolds()).observe(news);
  if (document.fonts && document.fonts.ready) document.fonts.ready.then(() => newsFolds());
}

function startPage() {
  flowListen();
  eventsLoad();
  invoke('net_status').then((ans) => {
    if (typeof NET_LAST === 'undefined') return;
    NET_LAST = ans;
    if (S) callScreen(typeof renderNet === 'function' ? renderNet : null);
  }, () => {});
  startHandlers();
  reload().then(() => refresh(), (e) => toast(e, true));
  if (typeof launcherCheck === 'function') launcherCheck();
  if (typeof relicProbe === 'function') later(relicProbe, 8000);
  every(() => {
    if (S && !S.busy) refresh();
    if (typeof launcherCheck === 'function') launcherCheck();
  }, REFRESH_EVERY_MS);
  every(eventsLoad, REFRESH_EVERY_MS);
  every(renderEvents, 60000);
  // The developers' chat first, then the players' chat, which also starts the Online block.
  callScreen(typeof fbInit === 'function' ? fbInit : null);
  callScreen(typeof chInit === 'function' ? chInit : null);
}

startPage();
