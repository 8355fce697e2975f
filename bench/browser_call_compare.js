'use strict';
// A 640x480 VP8 call on this machine, two ways, for the CPU each side
// takes: the browser's own call (two headless chromium instances, each with
// chromium's fake 640x480 camera and fake microphone, in an RTCPeerConnection
// call over loopback, VP8 and Opus, each playing the other's sound into a
// PulseAudio daemon of its own and showing the other's video in a <video>)
// against a two-agent call (two test hosts with the real media engine,
// 640x480 synthetic cameras, "vp8", speech played into each agent's
// microphone sink, each agent's page a `ws` client process of its own
// reading every frame). A side is every process of it, counted from /proc
// over the same window: the browser's whole process tree and its sound
// daemon, or the agent, its page and its sound daemon (the speech player
// stands for the microphone and is not counted). The calls run one after
// the other, interleaved ROUNDS times, so that both see the same load of a
// shared machine. Not a pass/fail test; prints one line per call and the
// ratios.
//
//   node bench/browser_call_compare.js KOVRANT_TEST_HOST GEN_CERT LOOPBACK_SERVICE TEST_PA
//
// KOVRA_BENCH_SECONDS (default 60) is the window, KOVRA_BENCH_ROUNDS
// (default 3) the number of interleaved pairs. Only 127.0.0.1 is used: the
// browsers' candidates other than loopback ones are removed from the
// offers and answers, and chromium resolves no name.

const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const http = require('node:http');
const { spawn, spawnSync } = require('node:child_process');

const E2E = path.join(__dirname, '..', 'tests', 'e2e');
const {
  makeSandbox, startAgent, stopAgent, startLoopbackService, withTimeout, sleep, waitUntil,
} = require(path.join(E2E, 'e2e_helpers'));
const { startPulse, stopPulse } = require(path.join(E2E, 'call_helpers'));
const { chromium } = require(path.join(E2E, 'node_modules', 'playwright-core'));

const [testHost, genCert, loopbackService, testPa] = process.argv.slice(2);
if (!testHost || !genCert || !loopbackService || !testPa) {
  console.error('usage: node browser_call_compare.js KOVRANT_TEST_HOST GEN_CERT LOOPBACK_SERVICE TEST_PA');
  process.exit(2);
}
const SECONDS = Number(process.env.KOVRA_BENCH_SECONDS || 60);
const ROUNDS = Number(process.env.KOVRA_BENCH_ROUNDS || 3);
const CHROMIUM = '/usr/bin/chromium';
const ORIGIN = 'http://127.0.0.1:8000';
const TICKS = Number(spawnSync('getconf', ['CLK_TCK'], { encoding: 'utf8' }).stdout.trim()) || 100;
const PAGE_SIZE = Number(spawnSync('getconf', ['PAGESIZE'], { encoding: 'utf8' }).stdout.trim()) || 4096;

// utime + stime (s) and RSS (bytes) of every live process, with its parent.
function processTable() {
  const table = new Map();
  for (const name of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(name)) continue;
    let stat;
    try {
      stat = fs.readFileSync(`/proc/${name}/stat`, 'utf8');
    } catch (err) {
      continue;
    }
    const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
    const comm = stat.slice(stat.indexOf('(') + 1, stat.lastIndexOf(')'));
    table.set(Number(name), { ppid: Number(fields[1]), cpu: (Number(fields[11]) + Number(fields[12])) / TICKS,
      rss: Number(fields[21]) * PAGE_SIZE, name: comm });
  }
  return table;
}

// The pids of roots and all their descendants in a table.
function tree(table, roots) {
  const out = new Set(roots.filter((pid) => table.has(pid)));
  let grew = true;
  while (grew) {
    grew = false;
    for (const [pid, p] of table) {
      if (!out.has(pid) && out.has(p.ppid)) {
        out.add(pid);
        grew = true;
      }
    }
  }
  return out;
}

// A side's CPU over a window: the processes of its trees at the start and
// at the end (one that started within the window counts from 0).
function windowCpu(before, after, rootsOf) {
  const pidsBefore = tree(before, rootsOf());
  const pidsAfter = tree(after, rootsOf());
  let cpu = 0;
  let rss = 0;
  const byName = new Map();
  for (const pid of new Set([...pidsBefore, ...pidsAfter])) {
    const end = after.get(pid);
    const start = before.get(pid);
    if (end) {
      const used = end.cpu - (start ? start.cpu : 0);
      cpu += used;
      rss += end.rss;
      byName.set(end.name, (byName.get(end.name) || 0) + used);
    }
  }
  const top = [...byName].sort((x, y) => y[1] - x[1]).slice(0, 4)
    .map(([name, used]) => `${name} ${used.toFixed(1)}`).join(', ');
  return { cpu, rss, processes: pidsAfter.size, top };
}

const PAGE = `<!doctype html>
<meta charset="utf-8">
<title>browser call</title>
<video id="remote" autoplay playsinline></video>
<audio id="sound" autoplay></audio>
<script>
'use strict';
window.call = {
  pc: null, frames: 0,
  stream: null,
  async start() {
    this.stream = await navigator.mediaDevices.getUserMedia({
      audio: true, video: { width: 640, height: 480, frameRate: 30 } });
    const pc = new RTCPeerConnection({ iceServers: [] });
    this.pc = pc;
    pc.ontrack = (event) => {
      const remote = event.streams[0];
      document.getElementById('sound').srcObject = remote;
      const video = document.getElementById('remote');
      if (video.srcObject !== remote) {
        video.srcObject = remote;
        const count = () => { this.frames++; video.requestVideoFrameCallback(count); };
        video.requestVideoFrameCallback(count);
      }
    };
  },
  // The local tracks on the call's transceivers, VP8 for video.
  send() {
    for (const track of this.stream.getTracks()) this.pc.addTrack(track, this.stream);
    for (const t of this.pc.getTransceivers()) {
      if (t.sender.track && t.sender.track.kind === 'video') {
        const codecs = RTCRtpReceiver.getCapabilities('video').codecs;
        t.setCodecPreferences(codecs.filter((c) => c.mimeType === 'video/VP8'));
      }
    }
  },
  async gathered() {
    if (this.pc.iceGatheringState === 'complete') return;
    await new Promise((resolve) => {
      this.pc.onicegatheringstatechange = () => { if (this.pc.iceGatheringState === 'complete') resolve(); };
    });
  },
  async offer() {
    this.send();
    await this.pc.setLocalDescription(await this.pc.createOffer());
    await this.gathered();
    return this.pc.localDescription.sdp;
  },
  async answer(sdp) {
    await this.pc.setRemoteDescription({ type: 'offer', sdp });
    this.send();
    await this.pc.setLocalDescription(await this.pc.createAnswer());
    await this.gathered();
    return this.pc.localDescription.sdp;
  },
  async accept(sdp) { await this.pc.setRemoteDescription({ type: 'answer', sdp }); },
  state() { return this.pc.connectionState; },
};
</script>
`;

// Only loopback candidates cross: nothing is sent to another address.
function loopbackOnly(sdp) {
  return sdp.split('\r\n').filter((line) => !line.startsWith('a=candidate:') ||
    / 127\.0\.0\.1 \d+ typ host/.test(line)).join('\r\n');
}

async function browserCall(tmp, pageUrl, config) {
  const sides = [];
  try {
    for (const name of ['A', 'B']) {
      const pulse = await startPulse(tmp, config);
      const profile = fs.mkdtempSync(path.join(tmp, `chromium-${name}-`));
      const context = await withTimeout(chromium.launchPersistentContext(profile, {
        executablePath: CHROMIUM,
        headless: true,
        env: { ...process.env, PULSE_SERVER: pulse.server, XDG_RUNTIME_DIR: pulse.dir },
        args: ['--headless', '--no-sandbox', '--disable-gpu', '--no-first-run',
          '--disable-background-networking', '--disable-component-update', '--disable-sync',
          '--use-fake-device-for-media-stream=fps=30', '--use-fake-ui-for-media-stream',
          '--autoplay-policy=no-user-gesture-required', '--allow-loopback-in-peer-connection',
          '--host-resolver-rules=MAP * ~NOTFOUND, EXCLUDE 127.0.0.1',
          '--proxy-server=http://127.0.0.1:9'],
      }), 'chromium to start', 60000);
      const page = context.pages()[0] || await context.newPage();
      await page.goto(pageUrl);
      await page.evaluate(() => window.call.start());
      sides.push({ name, pulse, context, page, profile });
    }
    const [a, b] = sides;
    const offer = loopbackOnly(await a.page.evaluate(() => window.call.offer()));
    const answer = loopbackOnly(await b.page.evaluate((sdp) => window.call.answer(sdp), offer));
    await a.page.evaluate((sdp) => window.call.accept(sdp), answer);
    await waitUntil(async () => (await a.page.evaluate(() => window.call.state())) === 'connected', 'the peer connection', 30000);
    // The browser's own processes: chromium's process is the child of the
    // driver's launch; found by its profile directory on the command line.
    for (const side of sides) side.roots = browserRoots(side.profile);
    return sides;
  } catch (err) {
    await endBrowserCall(sides);
    throw err;
  }
}

function browserRoots(profile) {
  const roots = [];
  for (const name of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(name)) continue;
    let cmdline = '';
    try {
      cmdline = fs.readFileSync(`/proc/${name}/cmdline`, 'utf8');
    } catch (err) {
      continue;
    }
    if (cmdline.includes(`--user-data-dir=${profile}`) && !cmdline.includes('--type=')) roots.push(Number(name));
  }
  return roots;
}

async function endBrowserCall(sides) {
  for (const side of sides) {
    await side.context.close().catch(() => {});
    await stopPulse(side.pulse);
  }
}

function startPage(url, controlPort) {
  const proc = spawn(process.execPath, [path.join(__dirname, 'agent_page.js'), url, 'vp8', '480P_4', 'compare',
    String(controlPort)], { stdio: ['ignore', 'pipe', 'inherit'] });
  const page = { proc, frames: 0, joined: false, watching: false };
  let buffer = '';
  proc.stdout.on('data', (chunk) => {
    buffer += chunk;
    let nl;
    while ((nl = buffer.indexOf('\n')) >= 0) {
      const line = JSON.parse(buffer.slice(0, nl));
      buffer = buffer.slice(nl + 1);
      if (line.joined !== undefined) page.joined = true;
      if (line.watching !== undefined) page.watching = true;
      if (line.frames !== undefined) page.frames = line.frames;
    }
  });
  page.exited = new Promise((resolve) => proc.on('exit', resolve));
  return page;
}

async function agentCall(tmp, config, speech, service) {
  const sides = [];
  try {
    for (const name of ['A', 'B']) {
      const pulse = await startPulse(tmp, config);
      const sandbox = makeSandbox(genCert, `agent-${name}-`, tmp);
      sandbox.env = { ...sandbox.env, PULSE_SERVER: pulse.server, XDG_RUNTIME_DIR: pulse.dir,
        KOVRANT_SYNTHETIC_CAMERA: 'pattern@640x480' };
      const host = await startAgent(testHost, sandbox, ['--allow-origin', ORIGIN]);
      const talk = spawn('/usr/bin/paplay', ['--latency-msec=20', '-d', 'mic', speech],
        { env: pulse.env, stdio: 'ignore' });
      const side = { name, pulse, sandbox, host, talk };
      sides.push(side);
      side.page = startPage(`ws://127.0.0.1:${host.plainPort}/`, service.controlPort);
    }
    await waitUntil(() => sides.every((s) => s.page.watching && s.page.frames > 0), 'frames on both pages', 60000);
    for (const side of sides) side.roots = [side.host.proc.pid, side.page.proc.pid];
    return sides;
  } catch (err) {
    await endAgentCall(sides);
    throw err;
  }
}

async function endAgentCall(sides) {
  for (const side of sides) {
    side.page.proc.kill('SIGTERM');
    await withTimeout(side.page.exited, 'the page to end').catch(() => {});
    side.talk.kill('SIGTERM');
    await stopAgent(side.host, 'SIGTERM');
    await stopPulse(side.pulse);
    side.sandbox.remove();
  }
}

async function measure(sides, framesOf) {
  await sleep(3000);  // past the start
  const framesBefore = await Promise.all(sides.map(framesOf));
  const before = processTable();
  const startedAt = Date.now();
  await sleep(SECONDS * 1000);
  const after = processTable();
  const elapsed = (Date.now() - startedAt) / 1000;
  const framesAfter = await Promise.all(sides.map(framesOf));
  return sides.map((side, i) => {
    const daemon = [side.pulse.proc.pid];
    const w = windowCpu(before, after, () => [...side.roots, ...daemon]);
    return { name: side.name, cpu: w.cpu, share: w.cpu / elapsed, rss: w.rss, processes: w.processes,
      fps: (framesAfter[i] - framesBefore[i]) / elapsed, top: w.top };
  });
}

function line(kind, round, result) {
  return `${kind} call, round ${round}: ` + result.map((r) => `${r.name} ${r.cpu.toFixed(1)} s CPU ` +
    `(${(100 * r.share).toFixed(0)} % of a core), RSS ${(r.rss / 2 ** 20).toFixed(0)} MiB in ${r.processes} processes, ` +
    `shows ${r.fps.toFixed(1)} frames/s (${r.top})`).join('; ');
}

async function main() {
  const tmp = fs.mkdtempSync(path.join(os.tmpdir(), 'kovrant-browser-compare-'));
  const config = fs.readFileSync(testPa, 'utf8');
  const speech = path.join(tmp, 'speech.wav');
  const said = spawnSync('/usr/bin/espeak-ng', ['-w', path.join(tmp, 'one.wav'), '-s', '150',
    'Hello from the other side of the call, we are talking to measure what the call costs.'], { encoding: 'utf8' });
  if (said.status !== 0) throw new Error(`espeak-ng failed: ${said.stderr}`);
  // Speech with short pauses, as long as a window and its start.
  const repeats = Math.ceil((SECONDS + 60) / 6);
  const made = spawnSync('/usr/bin/sox', [path.join(tmp, 'one.wav'), '-r', '48000', '-c', '1', speech,
    'pad', '0', '1', 'repeat', String(repeats)], { encoding: 'utf8' });
  if (made.status !== 0) throw new Error(`sox failed: ${made.stderr}`);
  const server = http.createServer((req, res) => {
    res.writeHead(200, { 'content-type': 'text/html' });
    res.end(PAGE);
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const pageUrl = `http://127.0.0.1:${server.address().port}/`;
  const service = await startLoopbackService(loopbackService);
  const totals = { browser: [], agents: [] };
  try {
    for (let round = 1; round <= ROUNDS; round++) {
      const browsers = await browserCall(tmp, pageUrl, config);
      try {
        const r = await measure(browsers, (s) => s.page.evaluate(() => window.call.frames));
        console.log(line('browser', round, r));
        totals.browser.push(r);
      } finally {
        await endBrowserCall(browsers);
      }
      const agents = await agentCall(tmp, config, speech, service);
      try {
        const r = await measure(agents, (s) => s.page.frames);
        console.log(line('agent', round, r));
        totals.agents.push(r);
      } finally {
        await endAgentCall(agents);
      }
    }
    for (let round = 0; round < ROUNDS; round++) {
      const b = totals.browser[round];
      const a = totals.agents[round];
      console.log(`round ${round + 1}: agent side / browser side CPU ` +
        `A ${(a[0].cpu / b[0].cpu).toFixed(2)}x, B ${(a[1].cpu / b[1].cpu).toFixed(2)}x; RSS ` +
        `A ${(a[0].rss / b[0].rss).toFixed(2)}x, B ${(a[1].rss / b[1].rss).toFixed(2)}x`);
    }
  } finally {
    service.proc.kill('SIGTERM');
    await withTimeout(service.exited, 'the loopback service to end');
    server.close();
    fs.rmSync(tmp, { recursive: true, force: true });
  }
}

main().catch((err) => {
  console.error(err);
  process.exit(1);
});
