// Start-up: listeners, the document's own handlers, the first status record and the timers.
// Answers arrive independently; nothing here waits for more than it needs.
// Besides the frame (00-09), uses: 12-render (newsFolds, playClick); 13-events (eventsLoad,
// renderEvents); 14-picker (verOpen); 20-flow (drawFooter, flowListen, refresh, reload); 22-addons
// (popClose); 30-banners (launcherCheck, relicProbe); 34-servers (netTake); 50-fb (fbInit);
// 55-chat-start (chInit).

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
  drawFooter({});
  const news = $('news');
  // A browser feature, not a part: a WebKit without it refolds the news on fonts and loads only.
  if (typeof ResizeObserver === 'function') new ResizeObserver(() => newsFolds()).observe(news);
  if (document.fonts && document.fonts.ready) document.fonts.ready.then(() => newsFolds());
}

function startPage() {
  flowListen();
  eventsLoad();
  invoke('net_status').then(netTake, () => {});
  startHandlers();
  reload().then(() => refresh(), (e) => toast(e, true));
  launcherCheck();
  later(relicProbe, 8000);
  every(() => {
    if (S && !S.busy) refresh();
    launcherCheck();
  }, REFRESH_EVERY_MS);
  every(eventsLoad, REFRESH_EVERY_MS);
  every(renderEvents, 60000);
  // The developers' chat first, then the players' chat, which also starts the Online block.
  fbInit();
  chInit();
}

startPage();
