// The Online play panel as data: the publisher's servers, the makers' relay nodes, their lobby
// servers and the forwarding servers, judged by the rules the add-ons use to pick a server.
// Besides the frame (00-09), uses: 30-banners (compById, relicWhy).

// GN_PLACE (relay place names by address) and GN_RELIC_API_HOST come from the build's
// game-network settings, in a part the build writes.
const GN_SLOW_MS = 200;

// Whether the held check found this build without servers of one kind ("nodes", "lobby").
function gnUnconfigured(gn, part) {
  return !!gn && Array.isArray(gn.unconfigured) && gn.unconfigured.includes(part);
}

// A build with no game servers of any kind built in, nor any named by the player's own
// Relay.ini or HostLobby.ini: there is nothing to check, and the panel says so once.
function gnNothingToCheck(gn) {
  if (!['nodes', 'lobby', 'relic'].every((part) => gnUnconfigured(gn, part))) return false;
  const nodes = Array.isArray(gn.nodes) ? gn.nodes : [];
  const servers = gn.lobby && Array.isArray(gn.lobby.servers) ? gn.lobby.servers : [];
  return !nodes.length && !servers.length;
}

// The held result is out of date once a refresh or a job ended after it: an add-on may have
// brought a Relay.ini or HostLobby.ini since. Opening the panel then checks again, as it does
// while nothing is held.
function gnDueOnOpen(gn, outdated) {
  return !gn || !!outdated;
}

// Check is off while a check runs or a start or the game is on, and while the held result found
// nothing to check and nothing has changed since.
function gnCheckOff(gn, outdated, busy, running) {
  return !!(busy || running || (gnNothingToCheck(gn) && !outdated));
}

function gnName(node) {
  if (!node) return '';
  if (ownKey(GN_PLACE, node.ip)) return t(GN_PLACE[node.ip]);
  return node.name || node.ip || '';
}

// The add-on chip of a group heading.
function gnTick(st, id) {
  const c = compById(st, id);
  if (!c) return { text: t('gnTickNone'), hot: false };
  return c.enabled ? { text: t('gnTickOn'), hot: true } : { text: t('gnTickOff'), hot: false };
}

// Milliseconds as seconds with one decimal: 1250 reads "1.3", nothing reads "0".
function gnSecs(ms) {
  const n = Number(ms);
  return String(Math.round((Number.isFinite(n) ? n : 0) / 100) / 10);
}

function gnRelicGroup(st, r) {
  const g = { head: t('gnRelic'), rows: [], sums: [], notes: [], wait: null };
  if (r && r.configured === false) {
    g.notes.push(t('gnNoServers'));
    return g;
  }
  if (!r || !Array.isArray(r.relays_ms)) {
    g.wait = t('gnRelicWait');
    return g;
  }
  const relays = Array.isArray(r.relays) ? r.relays : [];
  const noRoute = Array.isArray(r.relays_no_route) ? r.relays_no_route : [];
  relays.forEach((addr, i) => {
    const ms = Number(r.relays_ms[i]);
    // Without a route nothing was asked of the port: it is neither open nor closed.
    if (!(ms >= 0) && (noRoute[i] === true || r.no_route === true)) {
      g.rows.push({ cls: 'off', place: t('gnRelicRelay'), host: String(addr), info: t('gnNoRoute'), chip: '' });
      return;
    }
    const cls = !(ms >= 0) ? 'bad' : ms > GN_SLOW_MS ? 'warn' : 'ok';
    const info = cls === 'bad' ? t('gnClosed') : cls === 'warn' ? t('gnSlowMs', { n: ms }) : t('netMs', { n: ms });
    g.rows.push({ cls, place: t('gnRelicRelay'), host: String(addr), info, chip: '' });
  });
  const unreached = !r.stream_ok && r.stream_reached === false;
  g.rows.push({
    cls: r.stream_ok ? 'ok' : unreached ? 'off' : 'bad',
    place: t('gnRelicApi'),
    host: GN_RELIC_API_HOST,
    info: r.stream_ok ? t('gnStreamOk', { kb: r.stream_kb, s: r.stream_s })
      : unreached ? t('gnStreamNone') : t('gnStreamCut', { kb: r.stream_kb }),
    chip: '',
  });
  if (!r.problem) g.sums.push({ cls: 'ok', text: t('gnRelicOk') });
  else if (r.no_route === true) g.sums.push({ cls: 'bad', text: t('gnRelicNoRoute') });
  else {
    const fwd = compById(st, 'relay_fwd');
    const why = relicWhy(r);
    g.sums.push(fwd && fwd.enabled ? { cls: 'warn', text: t('gnRelicFwdOn', { why }) }
      : { cls: 'bad', text: t('gnRelicBad', { why }) });
  }
  return g;
}

function gnNodeRow(n, nearest) {
  const udp = n.udp || {};
  const tcp = n.tcp || {};
  const hasUdp = udp.ms != null;
  const udpNoRoute = !hasUdp && udp.no_route === true;
  const tcpNoRoute = tcp.state !== 'ok' && tcp.state !== 'cut' && tcp.no_route === true;
  const info = [hasUdp ? t('gnUdpMs', { n: udp.ms }) : udpNoRoute ? t('gnUdpNoRoute') : t('gnUdpNone')];
  if (hasUdp) {
    info.push(udp.usable ? t('gnBurst', { got: udp.got, n: udp.n })
      : t('gnBurstCut', { got: udp.got, n: udp.n, tail: udp.tail }));
  }
  info.push(tcp.state === 'ok' ? t('gnTcpOk', { kb: tcp.kb })
    : tcp.state === 'cut' ? t('gnTcpCut', { kb: tcp.kb }) : tcpNoRoute ? t('gnTcpNoRoute') : t('gnTcpNone'));
  // No route either way: one phrase says it for both.
  if (udpNoRoute && tcpNoRoute) info.splice(0, info.length, t('gnNoRoute'));
  const isNearest = !!nearest && n === nearest;
  return {
    cls: udp.usable ? 'ok' : hasUdp ? 'warn' : udpNoRoute ? 'off' : 'bad',
    place: gnName(n),
    host: n.ip || '',
    info: info.join(' · '),
    chip: isNearest ? t('gnNearest') : !udp.usable ? t('gnNotUsed') : '',
    chipDim: !isNearest && !udp.usable,
  };
}

function gnLobbyRow(s, i, pick) {
  const hasConn = s.connect_ms != null;
  const noRoute = s.state === 'none' && s.no_route === true;
  let info = s.state === 'dns' ? t('gnLobbyDns') : noRoute ? t('gnNoRoute') : s.state === 'none' ? t('gnLobbyNone')
    : t('gnLobbyConn', { n: s.connect_ms });
  if (hasConn) {
    const vals = { b: s.bytes, s: gnSecs(s.stream_ms) };
    const stream = !s.stream ? t('gnLobbyNoStream') : s.state === 'ok' ? t('gnLobbyStream', vals)
      : s.state === 'cut' ? t('gnLobbyCut', vals) : t('gnLobbyNoAns');
    info += ` · ${stream}`;
  }
  const picked = pick != null && i === pick;
  return {
    cls: s.state === 'ok' ? 'ok' : hasConn ? 'warn' : noRoute ? 'off' : 'bad',
    place: `${s.host}:${s.port}`,
    host: s.ip && s.ip !== s.host ? s.ip : '',
    info,
    chip: picked ? t('gnLobbyUsed') : s.state !== 'ok' ? t('gnNotUsed') : '',
    chipDim: !picked && s.state !== 'ok',
  };
}

// The whole panel: four groups in order, each {head, tick, rows, sums, notes, wait}; `wait` is
// the waiting note (null: none; '' while the game runs, when the panel note says it once).
function gameNetModel(st, gn, r, busy) {
  const running = !!(st && st.game_running);
  const waitText = (text) => (running ? '' : text);
  const idle = waitText(busy ? t('gnChecking') : t('gnNever'));
  const groups = [];

  const relic = gnRelicGroup(st, r);
  if (relic.wait != null) relic.wait = waitText(relic.wait);
  groups.push(relic);

  const nodes = gn && Array.isArray(gn.nodes) ? gn.nodes : [];
  const nearest = gn && gn.nearest ? nodes.find((n) => n && n.ip === gn.nearest) || null : null;
  const usable = nodes.filter((n) => n && n.udp && n.udp.usable);
  const own = { head: t('gnOwn'), tick: gnTick(st, 'relay_r2'), rows: [], sums: [], notes: [], wait: null };
  if (nodes.length) {
    own.rows = nodes.map((n) => gnNodeRow(n, nearest));
    const r2 = compById(st, 'relay_r2');
    if (r2) {
      if (!r2.enabled) own.sums.push({ cls: 'na', text: t('gnOwnOff') });
      else if (nearest) own.sums.push({ cls: 'ok', text: t('gnOwnPick', { node: gnName(nearest) }) });
      else own.sums.push({ cls: 'bad', text: t('gnOwnNone') });
    }
    own.notes.push(`${t('gnOwnHow')} ${t('gnTcpInfo')}`);
    own.notes.push(t(gn.list === 'ladder' ? 'gnListLadder' : 'gnListBuiltin', { port: gn.port }));
  } else if (gnUnconfigured(gn, 'nodes')) own.notes.push(t('gnNoServers'));
  else own.wait = idle;
  groups.push(own);

  const lobby = gn && gn.lobby && Array.isArray(gn.lobby.servers) ? gn.lobby : null;
  const lg = { head: t('gnLobby'), tick: gnTick(st, 'hostlobby'), rows: [], sums: [], notes: [], wait: null };
  if (lobby && lobby.servers.length) {
    const pick = lobby.pick == null ? null : Number(lobby.pick);
    lg.rows = lobby.servers.map((s, i) => gnLobbyRow(s || {}, i, pick));
    const hl = compById(st, 'hostlobby');
    if (hl) {
      const chosen = pick != null ? lobby.servers[pick] : null;
      if (!hl.enabled) lg.sums.push({ cls: 'na', text: t('gnLobbyOff') });
      else if (chosen) lg.sums.push({ cls: 'ok', text: t('gnLobbyPick', { host: `${chosen.host}:${chosen.port}` }) });
      else lg.sums.push({ cls: 'bad', text: t('gnLobbyRelic') });
    }
    lg.notes.push(t('gnLobbyHow'));
  } else if (gnUnconfigured(gn, 'lobby')) lg.notes.push(t('gnNoServers'));
  else lg.wait = idle;
  groups.push(lg);

  const fg = { head: t('gnFwd'), tick: gnTick(st, 'relay_fwd'), rows: [], sums: [], notes: [], wait: null };
  const fwd = compById(st, 'relay_fwd');
  if (!nodes.length) {
    if (gnUnconfigured(gn, 'nodes')) fg.notes.push(t('gnNoServers'));
    else fg.wait = idle;
  }
  else if (fwd) {
    if (usable.length) {
      fg.sums.push({ cls: fwd.enabled ? 'ok' : 'na', text: t('gnFwdFit', { list: usable.map(gnName).join(', ') }) });
    }
    if (fwd.enabled) {
      fg.sums.push(nearest ? { cls: 'ok', text: t('gnFwdVia', { node: gnName(nearest) }) }
        : { cls: 'bad', text: t('gnFwdNone') });
    } else if (r && r.problem && r.no_route !== true) {
      fg.sums.push(nearest
        ? { cls: 'warn', text: t('gnFwdOff'), btn: { text: t('fwdOn'), off: !!(st && (st.busy || running)) } }
        : { cls: 'bad', text: t('gnFwdNone') });
    } else fg.sums.push({ cls: 'na', text: t(r && !r.problem ? 'gnFwdNotNeeded' : 'gnFwdOff') });
  }
  groups.push(fg);
  return groups;
}
