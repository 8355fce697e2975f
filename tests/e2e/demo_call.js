'use strict';
// The call that scripts/demo shows (not a test; scripts/demo --help tells
// its options): on ports the system picks and in a scratch folder it starts
// the loopback service, two private PulseAudio daemons (null sinks "mic"
// and "spk", never the session's server), two shipped `kovrant` agents with
// synthetic cameras of different patterns, and two `ws` pages that join
// channel "demo" as the README's "Two pages talk" and "Two pages see each
// other" say. During the call a spoken sentence goes into A's microphone,
// then another into B's, while each agent's speaker is recorded, and each
// page keeps the frames it is shown. It prints a report per direction (frames a
// second shown, capture-to-page latency from the cameras' stamps, PSNR of
// the pictures against their source, the speech's envelope correlation
// with what was played) and saves the recordings (WAV) and the last frame
// each page showed (PNG). Every process it starts is stopped by its id
// when it ends, Ctrl-C included; their ids are listed in OUT/pids.
//
//   node demo_call.js KOVRANT LOOPBACK_SERVICE GEN_CERT TEST_PA OUT
//     [--seconds N] [--codec NAME] [--video-codec NAME] [--keep] [--loss PERCENT]
//
// --loss (for the loss test, which runs this in a network namespace of its
// own; scripts/demo does not offer it): once both pages show frames,
// nftables drops that share of the UDP datagrams sent on lo, at random
// (every datagram crosses lo twice: to the service and on to the other
// agent); the rule goes before the pages leave, and its counters go into
// the report.

const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { spawnSync } = require('node:child_process');
const {
  makeSandbox, startAgent, connect, command, expectText, startLoopbackService, waitUntil, sleep,
  stopProcess,
} = require('./e2e_helpers');
const {
  startPulse, record, play, WIDTH, HEIGHT, makeSource, medianPsnr, stampLatency,
} = require('./call_helpers');
const { makeFrameReader } = require('./video_frame_reader');
const { parseArgs } = require('./demo_options');

const PYTHON = '/usr/bin/python3';
const ANALYSE = path.join(__dirname, 'voice_call_analyse.py');
const APP_ID = '0123456789abcdef0123456789abcdef';
const CHANNEL = 'demo';
// The pages' origin, allowed by both agents: video connections need one.
const ORIGIN = 'http://127.0.0.1';
const SAMPLE_EVERY = 3;  // frames whose pictures are kept for the PSNR
// A speaks first and B answers once A's sentence has crossed: both at once
// measured lower here (envelope correlations 0.71 to 0.83, against 0.89 to
// 0.93 in turn), and so did sentences under 3 s, with fewer talk spurts.
const SENTENCES = {
  A: 'Hello from page A, speaking through the loopback service.',
  B: 'Page B hears you clearly and answers back.',
};
const CROSSING_MS = 600;
const SETTLE_MS = 1500;
const TOOLS = ['/usr/bin/pulseaudio', '/usr/bin/pactl', '/usr/bin/paplay', '/usr/bin/parec',
  '/usr/bin/espeak-ng', '/usr/bin/ffmpeg', PYTHON];

// --loss belongs to the loss test, not to scripts/demo: it is taken out
// before the demo's own options are read.
function takeLoss(argv) {
  const at = argv.indexOf('--loss');
  if (at < 0) return { argv, loss: 0 };
  const text = argv[at + 1] || '';
  const loss = Number(text);
  if (!/^\d+$/.test(text) || loss < 1 || loss > 50) {
    console.error(`demo: --loss takes a whole percentage from 1 to 50, not "${text}"`);
    process.exit(2);
  }
  return { argv: argv.slice(0, at).concat(argv.slice(at + 2)), loss };
}
const lossArgs = takeLoss(process.argv.slice(2));
const options = { ...parseArgs(lossArgs.argv), loss: lossArgs.loss };
const started = [];  // { name, proc } of every process started, in order
let scratch;
let stage = { name: 'start', log: '' };
let ending = false;
const sides = [];
let service;

function progress(line) {
  console.log(`demo: ${line}`);
}

// Records a started process (its id goes to OUT/pids at once, so that a
// checker finds it whatever happens next) and returns it.
function track(name, proc) {
  started.push({ name, proc });
  fs.appendFileSync(path.join(options.out, 'pids'), `${proc.pid} ${name}\n`);
  return proc;
}

async function inStage(name, log, fn) {
  stage = { name, log };
  progress(`${name}...`);
  return fn();
}

const alive = (proc) => proc.exitCode === null && proc.signalCode === null;

// Stops every process still running, the last started first: SIGTERM, and
// SIGKILL for one that has not ended 5 s later.
async function stopAll() {
  // One that outlives even SIGKILL is named by finish() below.
  for (const { proc } of started.slice().reverse()) await stopProcess(proc).catch(() => {});
}

// The output of the service and the agents, kept in memory by the helpers
// that started them, into their log files.
function writeLogs() {
  if (!scratch || !fs.existsSync(scratch)) return;
  if (service) fs.writeFileSync(path.join(scratch, 'service.log'), service.stdout + service.stderr);
  for (const side of sides) {
    if (side.host) fs.writeFileSync(side.agentLog, side.host.stdout + side.host.stderr);
    if (side.page) {
      fs.writeFileSync(side.pageLog, side.page.received.filter((m) => !m.isBinary)
        .map((m) => m.data.toString()).join('\n') + '\n');
    }
  }
}

// Ends the run once: every process stopped, the logs written, the scratch
// folder removed unless --keep or a stage failed (its logs are there).
async function finish(code, message) {
  if (ending) return;
  ending = true;
  for (const side of sides) if (side.page) side.page.close();
  for (const side of sides) if (side.video) side.video.close();
  await stopAll();
  writeLogs();
  // An agent stops in order on SIGTERM and ends with 0.
  for (const side of sides) {
    const proc = side.host && side.host.proc;
    if (code !== 0 || !proc || proc.exitCode === 0) continue;
    code = 1;
    message = `agent ${side.name} ended with ${proc.exitCode !== null ? `code ${proc.exitCode}` : proc.signalCode}`;
    stage.log = side.agentLog;
  }
  const left = started.filter(({ proc }) => alive(proc)).map(({ name, proc }) => `${name} (${proc.pid})`);
  if (left.length) {
    console.error(`demo: still running: ${left.join(', ')}`);
    if (code === 0) code = 1;
  }
  // Something else may remove the scratch folder under a running call (a
  // clean-up of the temporary folder by another program): that is a
  // failure of its own, and a folder that is gone is never named as kept.
  const gone = scratch && !fs.existsSync(scratch);
  if (gone && code === 0) {
    code = 1;
    message = `the scratch folder ${scratch} was removed during the run, not by this demo`;
  }
  const failed = code !== 0 && code !== 130;
  if (code !== 0) console.error(`demo: ${message}`);
  if (failed && stage.log) console.error(`demo: its log: ${stage.log}`);
  if (gone) {
    console.error(`demo: the scratch folder is gone (removed by something else): ${scratch}`);
  } else if (scratch && (failed || options.keep)) {
    (failed ? console.error : console.log)(`demo: the scratch folder is kept: ${scratch}`);
  } else if (scratch) {
    fs.rmSync(scratch, { recursive: true, force: true });
  }
  process.exit(code);
}

for (const signal of ['SIGINT', 'SIGTERM', 'SIGHUP']) {
  process.on(signal, () => finish(130, `interrupted (${signal}) during "${stage.name}"`));
}

// espeak-ng opens a sound server connection even when it writes a file:
// it is given the private one (env).
function speak(text, file, env) {
  const run = spawnSync('/usr/bin/espeak-ng', ['-w', file, '-s', '150', text], { env, encoding: 'utf8' });
  if (run.status !== 0) throw new Error(`espeak-ng failed: ${run.stderr}`);
}

// The envelope correlation of what was played with what was recorded.
function speechCorrelation(played, heard) {
  const run = spawnSync(PYTHON, [ANALYSE, 'speech', played, heard], { encoding: 'utf8' });
  if (run.status !== 0) throw new Error(`the speech measure failed: ${run.stderr}`);
  return JSON.parse(run.stdout).correlation;
}

// A page's video connection: the stamps of every frame it is shown (with
// every SAMPLE_EVERY-th picture) and the last whole frame (header, Y, U, V).
async function watch(side, uid) {
  const ws = await connect(side.url, { origin: ORIGIN });
  const frames = [];
  const read = makeFrameReader(SAMPLE_EVERY, (f) => frames.push(f));
  let parts = [];
  ws.on('message', (data, isBinary) => {
    if (!isBinary) return;
    const bytes = new Uint8Array(data);
    read(bytes);
    if (bytes.length === 20) parts = [];
    parts.push(Buffer.from(bytes));
    if (parts.length === 4) ws.lastFrame = parts;
  });
  // Only the texts are kept.
  ws.on('message', () => { ws.received = ws.received.filter((m) => !m.isBinary); });
  ws.send(JSON.stringify({ command: 'subscribe', uid, viewWidth: WIDTH, viewHeight: HEIGHT }));
  ws.frames = frames;
  return ws;
}

// The last frame a page showed as a PNG: I420 rows of `stride` bytes,
// cropped to the picture by ffmpeg.
function savePng(parts, file) {
  const [h, y, u, v] = parts;
  const width = h.readUInt16BE(2);
  const height = h.readUInt16BE(4);
  const stride = width + h.readUInt16BE(10);
  const raw = `${file}.yuv`;
  fs.writeFileSync(raw, Buffer.concat([y, u, v]));
  const run = spawnSync('/usr/bin/ffmpeg', ['-v', 'error', '-y', '-f', 'rawvideo', '-pix_fmt', 'yuv420p',
    '-s', `${stride}x${height}`, '-i', raw, '-vf', `crop=${width}:${height}:0:0`, '-frames:v', '1', file],
  { encoding: 'utf8' });
  fs.rmSync(raw, { force: true });
  if (run.status !== 0) throw new Error(`ffmpeg could not write ${file}: ${run.stderr}`);
}

async function expectOk(page, message) {
  const reply = await command(page, message);
  if (reply.text !== `{"command":"${message.command}","code":true}`) {
    throw new Error(`${message.command} answered ${reply.text}`);
  }
}

// The payload type of the voice codec the agent sends, from its engine log
// (the last "SetCodec by type" line): a page's codec name the engine does
// not know leaves its default in place, with no error to the page.
function voicePayloadType(side) {
  const dir = path.dirname(side.engineLog);
  let type = null;
  for (const file of fs.readdirSync(dir).filter((name) => /^Kovrant(_\d+)?\.log$/.test(name)).sort().reverse()) {
    for (const m of fs.readFileSync(path.join(dir, file), 'utf8').matchAll(/SetCodec by type : No\. (\d+)/g)) {
      type = Number(m[1]);
    }
  }
  return type;
}

// The loss on lo (--loss): an nftables rule in the caller's own network
// namespace, with a counter of every UDP datagram sent and one of those
// dropped.
const NFT = '/usr/sbin/nft';
const LOSS_TABLE = 'kovrademoloss';
function nft(args) {
  const run = spawnSync(NFT, args, { encoding: 'utf8' });
  if (run.error || run.status !== 0) {
    throw new Error(`nft ${args.join(' ')} failed: ${(run.stderr || String(run.error)).trim()}`);
  }
  return run.stdout;
}
function startLoss(percent) {
  nft(['add', 'table', 'inet', LOSS_TABLE]);
  nft(['add', 'chain', 'inet', LOSS_TABLE, 'out', '{ type filter hook output priority 0; }']);
  nft(['add', 'rule', 'inet', LOSS_TABLE, 'out', 'meta', 'l4proto', 'udp', 'counter',
    'numgen', 'random', 'mod', '100', '<', String(percent), 'counter', 'drop']);
}
function stopLoss() {
  const text = nft(['list', 'table', 'inet', LOSS_TABLE]);
  nft(['delete', 'table', 'inet', LOSS_TABLE]);
  const m = /counter packets (\d+) bytes \d+ numgen random mod 100 < \d+ counter packets (\d+) bytes/.exec(text);
  if (!m) throw new Error(`the loss counters were not read:\n${text}`);
  return { datagrams: Number(m[1]), dropped: Number(m[2]) };
}

function fixed(value, digits) {
  return Number.isFinite(value) ? value.toFixed(digits) : 'n/a';
}

async function main() {
  const missing = TOOLS.filter((tool) => !fs.existsSync(tool));
  if (missing.length) throw new Error(`missing ${missing.join(', ')}: scripts/install-deps installs them`);
  fs.rmSync(options.out, { recursive: true, force: true });
  fs.mkdirSync(options.out, { recursive: true });
  scratch = fs.mkdtempSync(path.join(os.tmpdir(), 'kovrant-demo-'));
  const voice = options.codec || 'QERD (the default)';
  progress(`a call of at least ${options.seconds} s, video "${options.videoCodec}", voice ${voice}; ` +
    `scratch folder ${scratch}`);

  const sources = {};
  const speech = {};
  await inStage('making the cameras\' frames (ffmpeg)', '', async () => {
    sources.A = makeSource(scratch, 'A', '');
    sources.B = makeSource(scratch, 'B', ',negate');
  });

  await inStage('starting the loopback service', path.join(scratch, 'service.log'), async () => {
    service = await startLoopbackService(options.loopbackService, [], undefined,
      (proc) => track('loopback service', proc));
    progress(`loopback service: control server 127.0.0.1:${service.controlPort}, media edge 127.0.0.1:${service.edgePort}`);
  });

  const testPa = fs.readFileSync(options.testPa, 'utf8');
  for (const name of ['A', 'B']) {
    const side = { name, source: sources[name] };
    sides.push(side);
    await inStage(`starting sound server ${name} (private, null sinks "mic" and "spk")`, '', async () => {
      side.pulse = await startPulse(scratch, testPa, (proc, log) => {
        track(`sound server ${name}`, proc);
        stage.log = log;
      });
    });
  }
  await inStage('making the sentences (espeak-ng)', '', async () => {
    for (const side of sides) {
      speech[side.name] = path.join(options.out, `${side.name}-said.wav`);
      speak(SENTENCES[side.name], speech[side.name], side.pulse.env);
    }
  });
  for (const side of sides) {
    side.agentLog = path.join(scratch, `agent-${side.name}.log`);
    await inStage(`starting agent ${side.name} (kovrant, synthetic camera)`, side.agentLog, async () => {
      const sandbox = makeSandbox(options.genCert, `agent-${side.name}-`, scratch);
      side.engineLog = path.join(sandbox.tmp, 'data', 'Kovrant', 'Logs', 'Kovrant.log');
      sandbox.env = { ...sandbox.env, HOME: sandbox.tmp, PULSE_SERVER: side.pulse.server,
        XDG_RUNTIME_DIR: side.pulse.dir, KOVRANT_SYNTHETIC_CAMERA: side.source.camera };
      side.host = await startAgent(options.kovrant, sandbox, ['--allow-origin', ORIGIN],
        (proc) => track(`agent ${side.name}`, proc)).catch((err) => {
        // What it said before it ended is in the message.
        fs.writeFileSync(side.agentLog, `${err.message}\n`);
        throw err;
      });
      side.url = `ws://127.0.0.1:${side.host.plainPort}/`;
      progress(`agent ${side.name}: ws://127.0.0.1:${side.host.plainPort}, engine log ${side.engineLog}`);
    });
  }

  for (const side of sides) {
    side.pageLog = path.join(scratch, `page-${side.name}.log`);
    await inStage(`page ${side.name} joins "${CHANNEL}"`, side.engineLog, async () => {
      side.page = await connect(side.url, { origin: ORIGIN });
      await expectOk(side.page, { command: 'initialize', appID: APP_ID });
      // The service runs on ports of its own, so the page names its control
      // server, as a page may.
      const parameters = { 'rtc.zelk_list': ['127.0.0.1'], 'rtc.zelk_port': service.controlPort,
        'rtc.video.codec': options.videoCodec };
      if (options.codec) parameters['rtc.audio.codec'] = options.codec;
      await expectOk(side.page, { command: 'setParameters', parameters: JSON.stringify(parameters) });
      await expectOk(side.page, { command: 'setVideoProfile', profile: '480P_4' });
      const reply = await command(side.page,
        { command: 'joinChannel', channelKey: APP_ID, channelName: CHANNEL });
      const joined = /^\{"command":"joinChannel","uid":(\d+),"code":true\}$/.exec(reply.text);
      if (!joined) throw new Error(`joinChannel answered ${reply.text}`);
      side.uid = Number(joined[1]);
      await expectOk(side.page, { command: 'unmuteLocal' });
      await expectOk(side.page, { command: 'enableLocalVideo', enabled: true });
      await expectOk(side.page, { command: 'enableVideo', streamID: 0 });
      progress(`page ${side.name}: uid ${side.uid}`);
    });
  }

  const [a, b] = sides;
  for (const [side, other] of [[a, b], [b, a]]) {
    await inStage(`page ${side.name} subscribes to ${other.name}'s video`, side.engineLog, async () => {
      await expectText(side.page, (j) => j.command === 'onAddVideoStream' && j.uid === other.uid,
        `onAddVideoStream for ${other.uid}`, 30000);
      side.video = await watch(side, other.uid);
    });
  }
  await inStage('waiting for the first frames on both pages', a.engineLog, async () => {
    await waitUntil(() => a.video.frames.length > 0 && b.video.frames.length > 0,
      'the first frames on both pages', 30000).catch((err) => {
      err.message += ` (A shows ${a.video.frames.length} frames, B ${b.video.frames.length})`;
      throw err;
    });
    // The sound paths settle (devices started, the first packets through,
    // the receivers' playout delay found) as a person takes a breath.
    await sleep(SETTLE_MS);
  });
  if (options.loss) {
    await inStage(`dropping ${options.loss} % of the UDP datagrams on lo (nftables)`, '', async () => {
      startLoss(options.loss);
    });
  }

  const window = {};
  await inStage(`the call: at least ${options.seconds} s; A says a sentence, then B answers`, a.engineLog, async () => {
    window.start = Date.now();
    for (const side of sides) {
      side.heard = path.join(options.out, `${side.name}-heard.wav`);
      side.recorder = record(side.pulse, side.heard);
      track(`recorder ${side.name}`, side.recorder.proc);
    }
    await sleep(300);
    for (const side of sides) {
      await play(side.pulse, speech[side.name], (proc) => track(`player ${side.name}`, proc));
      await sleep(CROSSING_MS);
    }
    // What the last syllable needs to cross the call, then the rest of the window.
    await sleep(Math.max(1500 - CROSSING_MS, window.start + options.seconds * 1000 - Date.now()));
    window.end = Date.now();
    for (const side of sides) await side.recorder.stop();
  });

  const report = { seconds: (window.end - window.start) / 1000, videoCodec: options.videoCodec,
    voiceCodec: options.codec || 'QERD', voicePayloadTypes: {}, directions: {}, files: {} };
  if (options.loss) {
    await inStage('ending the loss', '', async () => {
      report.loss = { percent: options.loss, ...stopLoss() };
    });
  }
  await inStage('leaving the channel', a.engineLog, async () => {
    for (const side of sides) await command(side.page, { command: 'leaveChannel' });
  });
  await inStage('measuring', '', async () => {
    for (const side of sides) report.voicePayloadTypes[side.name] = voicePayloadType(side);
    for (const [from, to] of [[a, b], [b, a]]) {
      const shown = to.video.frames.filter((f) => f.index >= 0 && f.at >= window.start && f.at <= window.end);
      if (shown.length === 0) throw new Error(`page ${to.name} was shown no frame of ${from.name} in the call`);
      const latency = stampLatency(shown);
      const label = `${from.name}-to-${to.name}`;
      report.directions[`${from.name}->${to.name}`] = {
        framesShown: shown.length,
        fps: shown.length / report.seconds,
        latencyP50: latency.p50,
        latencyP95: latency.p95,
        psnr: medianPsnr(shown, from.source, scratch, label),
        speechCorrelation: speechCorrelation(speech[from.name], to.heard),
      };
      if (!to.video.lastFrame) throw new Error(`page ${to.name} has no whole frame of ${from.name}`);
      to.saw = path.join(options.out, `${to.name}-saw-${from.name}.png`);
      savePng(to.video.lastFrame, to.saw);
    }
  });

  report.files = {
    [`${b.name} heard ${a.name}`]: b.heard,
    [`${a.name} heard ${b.name}`]: a.heard,
    [`${a.name} said`]: speech.A,
    [`${b.name} said`]: speech.B,
    [`${b.name} saw ${a.name} (last frame)`]: b.saw,
    [`${a.name} saw ${b.name} (last frame)`]: a.saw,
  };
  const reportFile = path.join(options.out, 'report.json');
  fs.writeFileSync(reportFile, `${JSON.stringify(report, null, 2)}\n`);
  const types = [...new Set(Object.values(report.voicePayloadTypes))].join(', ');
  progress(`report: a ${fixed(report.seconds, 1)} s call, video "${report.videoCodec}", ` +
    `voice "${report.voiceCodec}" (sent as payload type ${types})`);
  if (report.loss) {
    console.log(`  loss on lo: ${report.loss.dropped} of ${report.loss.datagrams} UDP datagrams dropped ` +
      `(${fixed(100 * report.loss.dropped / Math.max(report.loss.datagrams, 1), 1)} %)`);
  }
  for (const [direction, r] of Object.entries(report.directions)) {
    console.log(`  ${direction}: ${fixed(r.fps, 1)} frames/s shown, capture-to-page latency ` +
      `p50 ${r.latencyP50} ms p95 ${r.latencyP95} ms, picture PSNR ${fixed(r.psnr, 1)} dB, ` +
      `speech envelope correlation ${fixed(r.speechCorrelation, 2)}`);
  }
  progress(`saved in ${options.out}:`);
  for (const [what, file] of Object.entries(report.files)) console.log(`  ${what}: ${file}`);
  console.log(`  the figures: ${reportFile}`);
  stage = { name: 'stopping', log: '' };
  progress('stopping the agents, the sound servers and the service');
}

main().then(() => finish(0, ''), (err) => finish(1, `stage "${stage.name}" failed: ${err.message}`));
