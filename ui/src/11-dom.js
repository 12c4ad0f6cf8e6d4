// Small document helpers for the screens: elements built with text content only, and the
// page's own vector icons (fixed markup, never data).

function elt(tag, cls, text) {
  const e = document.createElement(tag);
  if (cls) e.className = cls;
  if (text != null && text !== '') e.textContent = String(text);
  return e;
}

const ICONS = {
  link: '<path d="M14 4h6v6M20 4l-9 9M18 14v5a1 1 0 0 1-1 1H5a1 1 0 0 1-1-1V7a1 1 0 0 1 1-1h5"/>',
  discord: '<path d="M7.5 7.5c3-1.3 6-1.3 9 0 1.6 2.4 2.4 5 2.2 8-1.3 1-2.6 1.6-3.9 2l-.9-1.6M7.5 7.5C5.900 9.900 5.100 12.500 5.300 15.500c1.300 1 2.600 1.600 3.900 2l.9-1.600M8 15c2.700 1.200 5.300 1.200 8 0"/><circle cx="9.600" cy="12.300" r="1"/><circle cx="14.400" cy="12.300" r="1"/>',
  sheet: '<rect x="5" y="3.5" width="14" height="17" rx="1"/><path d="M8.500 8h7M8.500 11.500h7M8.500 15h4.500"/>',
  chart: '<path d="M4 20h16M7 17v-6M12 17V6M17 17v-9"/>',
  left: '<path d="M15 5l-7 7 7 7"/>',
  right: '<path d="M9 5l7 7-7 7"/>',
};

function icon(name) {
  const s = elt('span', 'ico');
  s.innerHTML = `<svg viewBox="0 0 24 24" aria-hidden="true">${ICONS[name] || ''}</svg>`;
  return s.firstChild;
}

function iconButton(name, titleId, onClick) {
  const b = elt('button', 'icon-btn');
  b.type = 'button';
  b.title = t(titleId);
  b.setAttribute('aria-label', t(titleId));
  b.appendChild(icon(name));
  b.addEventListener('click', (ev) => { ev.stopPropagation(); onClick(); });
  return b;
}

// The footer's link icon follows the address.
function linkIcon(url) {
  const u = String(url || '').toLowerCase();
  if (u.includes('discord')) return 'discord';
  if (u.includes('moddb')) return 'sheet';
  if (/\/(stats|ladder)\b/.test(u)) return 'chart';
  return 'link';
}

function show(e, on) {
  if (e) e.hidden = !on;
}
