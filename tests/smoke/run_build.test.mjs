// One start of the program as the README's build makes it (scripts/run.sh's settings: release
// defaults, placeholder hosts and keys), driven like the whole-program tests through
// WebKitWebDriver. scripts/test.sh runs it inside a network namespace that holds loopback alone,
// under Xvfb and a session bus of that namespace:
//
//   OBRYN_SMOKE_PROGRAM=<build folder>/obryn-launcher node --test tests/smoke/
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { mkdtempSync, openSync, readFileSync, rmSync } from 'node:fs';
import net from 'node:net';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { inflateSync } from 'node:zlib';

const program = process.env.OBRYN_SMOKE_PROGRAM;
const driverPath = '/usr/bin/WebKitWebDriver';

// Network interfaces of this process's namespace.
function interfaces() {
  return readFileSync('/proc/self/net/dev', 'utf8')
    .split('\n')
    .slice(2)
    .map((line) => line.split(':')[0].trim())
    .filter((name) => name !== '');
}

function freePort() {
  return new Promise((resolve, reject) => {
    const server = net.createServer();
    server.once('error', reject);
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

async function until(what, limitMs, probe) {
  const deadline = Date.now() + limitMs;
  let last;
  for (;;) {
    try {
      last = await probe();
      if (last.done) return last.value;
    } catch (error) {
      last = { value: String(error) };
    }
    if (Date.now() > deadline) throw new Error(`${what}: ${JSON.stringify(last.value)}`);
    await sleep(100);
  }
}

// The pixels of an 8-bit RGB or RGBA PNG, as WebKit writes its screenshots.
function decodePng(bytes) {
  assert.equal(bytes.subarray(1, 4).toString('latin1'), 'PNG', 'the screenshot is not a PNG');
  let at = 8;
  let width = 0;
  let height = 0;
  let channels = 0;
  const data = [];
  while (at < bytes.length) {
    const length = bytes.readUInt32BE(at);
    const type = bytes.subarray(at + 4, at + 8).toString('latin1');
    const body = bytes.subarray(at + 8, at + 8 + length);
    if (type === 'IHDR') {
      width = body.readUInt32BE(0);
      height = body.readUInt32BE(4);
      assert.equal(body[8], 8, 'bit depth');
      channels = { 2: 3, 6: 4 }[body[9]];
      assert.ok(channels, `colour type ${body[9]}`);
      assert.equal(body[12], 0, 'interlaced');
    } else if (type === 'IDAT') {
      data.push(body);
    }
    at += 12 + length;
  }
  const raw = inflateSync(Buffer.concat(data));
  const stride = width * channels;
  const pixels = Buffer.alloc(stride * height);
  for (let y = 0; y < height; y++) {
    const filter = raw[y * (stride + 1)];
    const line = raw.subarray(y * (stride + 1) + 1, (y + 1) * (stride + 1));
    const out = pixels.subarray(y * stride, (y + 1) * stride);
    const up = y > 0 ? pixels.subarray((y - 1) * stride, y * stride) : Buffer.alloc(stride);
    for (let x = 0; x < stride; x++) {
      const a = x >= channels ? out[x - channels] : 0;
      const b = up[x];
      const c = x >= channels ? up[x - channels] : 0;
      let add = 0;
      if (filter === 1) add = a;
      else if (filter === 2) add = b;
      else if (filter === 3) add = (a + b) >> 1;
      else if (filter === 4) {
        const p = a + b - c;
        const pa = Math.abs(p - a);
        const pb = Math.abs(p - b);
        const pc = Math.abs(p - c);
        add = pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
      }
      out[x] = (line[x] + add) & 255;
    }
  }
  return { width, height, channels, pixels };
}

class Driver {
  constructor(base) {
    this.base = base;
    this.session = '';
  }

  async request(method, route, body) {
    const answer = await fetch(this.base + route, {
      method,
      headers: { 'Content-Type': 'application/json' },
      body: body === undefined ? undefined : JSON.stringify(body),
      signal: AbortSignal.timeout(60000),
    });
    const parsed = await answer.json();
    if (!answer.ok || (parsed.value && parsed.value.error)) {
      throw new Error(`${method} ${route}: ${JSON.stringify(parsed.value)}`);
    }
    return parsed.value;
  }

  command(method, route, body) {
    return this.request(method, `/session/${this.session}${route}`, body);
  }

  execute(script, args = []) {
    return this.command('POST', '/execute/sync', { script, args });
  }

  // A command called the way the page calls it.
  invoke(cmd, args = {}) {
    return this.command('POST', '/execute/async', {
      script: `const done = arguments[arguments.length - 1];
        window.pageBridge.core.invoke(arguments[0], arguments[1]).then(
          (v) => done({ ok: true, value: v === undefined ? null : v }),
          (e) => done({ ok: false, value: String(e) }));`,
      args: [cmd, args],
    });
  }
}

test('the README build starts, draws its window and answers its status without a network', async (t) => {
  assert.ok(program, 'OBRYN_SMOKE_PROGRAM names no program');
  assert.deepEqual(interfaces(), ['lo'], 'run this check in a network namespace of its own');

  const home = mkdtempSync(path.join(tmpdir(), 'obryn-smoke-'));
  const logPath = path.join(home, 'program.log');
  const log = openSync(logPath, 'a');
  const port = await freePort();
  const driverProcess = spawn(driverPath, [`--port=${port}`, '--host=127.0.0.1'], {
    env: {
      ...process.env,
      HOME: home,
      XDG_CONFIG_HOME: path.join(home, '.config'),
      XDG_DATA_HOME: path.join(home, '.local/share'),
      XDG_CACHE_HOME: path.join(home, '.cache'),
    },
    stdio: ['ignore', log, log],
    detached: true,
  });
  const driver = new Driver(`http://127.0.0.1:${port}`);
  t.after(async () => {
    if (driver.session) await driver.request('DELETE', `/session/${driver.session}`).catch(() => {});
    try {
      process.kill(-driverProcess.pid, 'SIGKILL');
    } catch {}
    rmSync(home, { recursive: true, force: true });
  });

  try {
    await until('WebKitWebDriver did not become ready', 10000, async () => {
      const status = await driver.request('GET', '/status');
      return { done: status.ready === true, value: status };
    });
    const created = await driver.request('POST', '/session', {
      capabilities: {
        alwaysMatch: { 'webkitgtk:browserOptions': { binary: program, args: ['--automation'] } },
      },
    });
    driver.session = created.sessionId;
    await until('the page did not load', 15000, async () => {
      const ready = await driver.execute(
        "return document.readyState === 'complete' && typeof window.pageBridge === 'object';");
      return { done: ready === true, value: ready };
    });

    const status = await driver.invoke('get_status');
    assert.equal(status.ok, true, JSON.stringify(status.value));
    assert.equal(typeof status.value.launcher_version, 'string');
    assert.equal(status.value.config_loaded, false);
    // The start-up refresh finds no mirror it may ask and ends with a reason, not a hang.
    await until('the start-up refresh did not end', 30000, async () => {
      const now = await driver.invoke('get_status');
      return { done: now.ok && now.value.last_error !== '', value: now.value };
    });
    // Placeholder API bases count as none.
    const community = await driver.invoke('c_status');
    assert.equal(community.ok, true, JSON.stringify(community.value));
    assert.equal(community.value.configured, false);

    // The window draws: the view's picture has the window's size and more than a few colours.
    const rect = await driver.command('GET', '/window/rect');
    const shot = decodePng(Buffer.from(await driver.command('GET', '/screenshot'), 'base64'));
    assert.ok(shot.width >= rect.width - 2 && shot.width <= rect.width, `${shot.width} wide in ${rect.width}`);
    assert.ok(shot.height >= rect.height - 40 && shot.height <= rect.height, `${shot.height} high in ${rect.height}`);
    const colours = new Set();
    for (let i = 0; i < shot.pixels.length; i += shot.channels * 7) {
      colours.add(shot.pixels.readUIntBE(i, 3));
    }
    assert.ok(colours.size >= 16, `the screenshot holds ${colours.size} colours`);
  } catch (error) {
    throw new Error(`${error.message ?? error}\n--- program.log\n${readFileSync(logPath, 'utf8')}---`,
                    { cause: error });
  }
});
