// Sizes, speeds, dates, times and version texts as the page writes them.

// A byte count in decimal units, always with a point: "0.00 MB", "10.0 MB", "1.50 GB".
function mb(bytes) {
  const b = Number.isFinite(Number(bytes)) ? Number(bytes) : 0;
  if (b >= 1e9) return (b / 1e9).toFixed(2) + ' GB';
  return (b / 1e6).toFixed(b < 1e7 ? 2 : 1) + ' MB';
}

// Bytes per second; a crawling download still reads as at least 1 KB/s.
function mbps(rate) {
  const b = Number.isFinite(Number(rate)) ? Number(rate) : 0;
  if (b >= 1e6) return (b / 1e6).toFixed(1) + ' MB/s';
  return Math.max(1, Math.round(b / 1000)) + ' KB/s';
}

// Any value as text that is safe inside markup and inside quoted attributes.
function esc(value) {
  if (value == null) return '';
  return String(value).replace(/[&<>"']/g, (c) => ({
    '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&#39;',
  })[c]);
}

// The add-on name in front of a version goes: "lobbytally-0.10.1" reads "0.10.1".
function verNum(version) {
  if (version == null) return '';
  return String(version).replace(/^[A-Za-z_]+-(?=[0-9])/, '');
}

// A moment (milliseconds or a Date) as a Date, or null when it is none.
function asDate(when) {
  const d = when instanceof Date ? when : new Date(when);
  return Number.isNaN(d.getTime()) ? null : d;
}

const sameYear = (d) => d.getFullYear() === new Date(now()).getFullYear();

// The page's ways of writing a moment. `full` spells out what toLocaleString writes by default.
const DATE_FORMATS = {
  dayMonth: { day: 'numeric', month: 'long' },
  dayMonthYear: { day: 'numeric', month: 'long', year: 'numeric' },
  time: { hour: '2-digit', minute: '2-digit' },
  stamp: { day: '2-digit', month: '2-digit', hour: '2-digit', minute: '2-digit' },
  full: { year: 'numeric', month: 'numeric', day: 'numeric', hour: 'numeric', minute: 'numeric', second: 'numeric' },
  month: { month: 'short' },
};

// One formatter per language and way, made when first needed: making one costs far more than
// writing with it, and drawing a long chat writes two moments a row.
const DATE_FORMATTERS = new Map();
function dateFormat(name, d) {
  const key = lang + ' ' + name;
  let f = DATE_FORMATTERS.get(key);
  if (!f) {
    f = new Intl.DateTimeFormat(lang, DATE_FORMATS[name]);
    DATE_FORMATTERS.set(key, f);
  }
  return f.format(d);
}

// Day and full month name, with the year only when it is not this year: "March 5", "5 марта".
function dateLong(when) {
  const d = asDate(when);
  if (!d) return '';
  return dateFormat(sameYear(d) ? 'dayMonth' : 'dayMonthYear', d);
}

// A text that begins with a year-month-day date, written in the interface language; any
// other text comes back as it was.
function day(text) {
  if (text == null) return '';
  const s = String(text);
  const m = /^(\d{4})-(\d{2})-(\d{2})/.exec(s);
  if (!m) return s;
  const [y, mo, dd] = [Number(m[1]), Number(m[2]), Number(m[3])];
  // Noon keeps the calendar day whatever the clock changes do that night.
  const d = new Date(y, mo - 1, dd, 12);
  if (d.getFullYear() !== y || d.getMonth() !== mo - 1 || d.getDate() !== dd) return s;
  return dateLong(d);
}

// Local time as two-digit hours and minutes.
function hm(when) {
  const d = asDate(when);
  return d ? dateFormat('time', d) : '';
}

// Local two-digit day, month, hours and minutes.
function dayTime(when) {
  const d = asDate(when);
  return d ? dateFormat('stamp', d) : '';
}

// The full local date and time.
function fullTime(when) {
  const d = asDate(when);
  return d ? dateFormat('full', d) : '';
}

// The month's short name without its abbreviation point: "Mar", "мар", "mars".
function monShort(when) {
  const d = asDate(when);
  return d ? dateFormat('month', d).replace('.', '') : '';
}
