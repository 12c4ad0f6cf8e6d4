// The events slider in the left column: one card at a time, arrows and drags move between them.
// Besides the frame (00-09), uses: 10-home-rules (eventCards, eventLines, eventTag); 11-dom
// (elt, icon, iconButton, show).

let EVENTS = [];
const EV = { i: 0, n: 0 };

function eventsLoad() {
  invoke('events_get').then((ans) => {
    EVENTS = ans && Array.isArray(ans.events) ? ans.events : [];
    renderEvents();
  }, () => {});
}

function evMove(step) {
  if (EV.n < 2) return;
  EV.i = (EV.i + step + EV.n) % EV.n;
  const track = document.querySelector('#evBox .ev-track');
  if (track) track.style.transform = `translateX(${-EV.i * 100}%)`;
  const pos = document.querySelector('#evBox .ev-pos');
  if (pos) pos.textContent = `${EV.i + 1} / ${EV.n}`;
}

function evCard(c) {
  const e = c.e;
  const start = new Date(c.start);
  const card = elt('div', 'ev-card');
  const date = elt('div', 'ev-date');
  date.appendChild(elt('b', '', String(start.getDate())));
  date.appendChild(elt('span', '', monShort(start)));
  const hh = String(start.getHours()).padStart(2, '0');
  const mm = String(start.getMinutes()).padStart(2, '0');
  date.appendChild(elt('span', '', `${hh}:${mm}`));
  card.appendChild(date);
  const body = elt('div', 'ev-body');
  const title = elt('div', 'ev-title', L(e.title));
  title.title = L(e.title);
  body.appendChild(title);
  const row = elt('div', 'ev-row');
  const tag = eventTag(c.start, now());
  if (tag) row.appendChild(elt('span', `ev-tag${c.start <= now() ? ' now' : ''}`, tag));
  if (e.url) row.appendChild(iconButton('link', 'newsLink', () => open(e.url)));
  body.appendChild(row);
  const lines = eventLines(e, lang);
  if (lines.length) {
    const ul = elt('ul', 'ev-info');
    for (const l of lines) ul.appendChild(elt('li', '', l));
    body.appendChild(ul);
  }
  card.appendChild(body);
  return card;
}

function renderEvents() {
  const box = $('evBox');
  if (!box || !S) return;
  const list = S.config && Array.isArray(S.config.events) ? S.config.events : EVENTS;
  const cards = eventCards(list, now());
  box.replaceChildren();
  EV.n = cards.length;
  EV.i = Math.max(0, Math.min(EV.i, EV.n - 1));
  show(box, cards.length > 0);
  if (!cards.length) return;
  box.classList.toggle('one', cards.length === 1);
  const head = elt('h2', 'ph');
  head.appendChild(elt('span', '', t('evTitle')));
  if (cards.length > 1) head.appendChild(elt('span', 'count ev-pos', `${EV.i + 1} / ${EV.n}`));
  box.appendChild(head);
  const view = elt('div', 'ev-view');
  const track = elt('div', 'ev-track');
  track.style.transform = `translateX(${-EV.i * 100}%)`;
  for (const c of cards) track.appendChild(evCard(c));
  view.appendChild(track);
  if (cards.length > 1) {
    const prev = elt('button', 'ev-arrow prev');
    prev.appendChild(icon('left'));
    prev.addEventListener('click', () => evMove(-1));
    const next = elt('button', 'ev-arrow next');
    next.appendChild(icon('right'));
    next.addEventListener('click', () => evMove(1));
    view.append(prev, next);
    evDrag(view);
  }
  box.appendChild(view);
}

// A horizontal drag of more than 40 px turns the slider: left for the next card, right for the
// previous one.
function evDrag(view) {
  let x0 = null;
  const down = (x) => { x0 = x; };
  const up = (x) => {
    if (x0 === null) return;
    const dx = x - x0;
    x0 = null;
    if (Math.abs(dx) > 40) evMove(dx < 0 ? 1 : -1);
  };
  view.addEventListener('mousedown', (ev) => down(ev.clientX));
  view.addEventListener('mouseup', (ev) => up(ev.clientX));
  view.addEventListener('mouseleave', () => { x0 = null; });
  view.addEventListener('touchstart', (ev) => down(ev.touches[0].clientX), { passive: true });
  view.addEventListener('touchend', (ev) => up(ev.changedTouches[0].clientX));
}
