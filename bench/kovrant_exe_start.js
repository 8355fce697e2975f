'use strict';
// How long Kovrant.exe takes under wine from its start to both ports
// (8921, 8922) listening, beside a bare mingw program that only listens on
// the same two ports, in the same run, with wine already up (its server and
// desktop process running). Rounds alternate between the two.
//
//   node bench/kovrant_exe_start.js WINDOWS_BUILD_DIR [ROUNDS]
//
// scripts/gen-cert makes the certificate beside a copy of the program. The
// figures go to docs/performance.md by hand.

const { spawn, spawnSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');

const [winBuild, roundsArg] = process.argv.slice(2);
if (!winBuild) {
  console.error('usage: node bench/kovrant_exe_start.js WINDOWS_BUILD_DIR [ROUNDS]');
  process.exit(2);
}
const ROUNDS = Number(roundsArg || 10);
const WINE = '/usr/lib/wine/wine64';
const WINESERVER = '/usr/lib/wine/wineserver';
const SOURCE = path.resolve(__dirname, '..');
const PORTS = [8921, 8922];
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

function listeningPorts() {
  const out = spawnSync('ss', ['-ltnH'], { encoding: 'utf8' }).stdout;
  return new Set([...out.matchAll(/127\.0\.0\.1:(\d+)\s/g)].map((m) => Number(m[1])));
}
const allListening = () => { const p = listeningPorts(); return PORTS.every((x) => p.has(x)); };
const noneListening = () => { const p = listeningPorts(); return PORTS.every((x) => !p.has(x)); };

async function until(cond, ms = 60000) {
  const t0 = Date.now();
  while (!cond()) {
    if (Date.now() - t0 > ms) throw new Error('timed out');
    await sleep(2);
  }
}

// Milliseconds from the spawn to both ports listening.
async function timeStart(env, program, args) {
  await until(noneListening);
  const t0 = process.hrtime.bigint();
  const proc = spawn(WINE, [program, ...args], { env, stdio: 'ignore' });
  const exited = new Promise((r) => proc.on('exit', r));
  await until(allListening);
  const ms = Number(process.hrtime.bigint() - t0) / 1e6;
  return { ms, proc, exited };
}

const median = (a) => { const s = [...a].sort((x, y) => x - y); return s[Math.floor(s.length / 2)]; };

(async () => {
  const tmp = fs.mkdtempSync(path.join(os.tmpdir(), 'kovrant-start-'));
  const fdFile = path.join(tmp, 'display');
  const fd = fs.openSync(fdFile, 'w');
  const xvfb = spawn('Xvfb', ['-displayfd', '3', '-screen', '0', '1280x1024x24', '-nolisten', 'tcp'],
    { stdio: ['ignore', 'ignore', 'ignore', fd] });
  await until(() => fs.readFileSync(fdFile, 'utf8').includes('\n'), 10000);
  const display = `:${fs.readFileSync(fdFile, 'utf8').trim()}`;
  const env = {
    ...process.env, DISPLAY: display, WINEPREFIX: path.join(winBuild, 'wine-prefix'), WINEDEBUG: '-all',
    WINEDLLOVERRIDES: 'mscoree=;mshtml=', WINEARCH: 'win64',
  };
  spawnSync(path.join(SOURCE, 'tests/hosts/windows/wine_run.sh'), [winBuild, 'cmd', '/c', 'exit', '0'],
    { env: { ...env, KOVRA_WINE_DISPLAY: display } });
  // Wine up for the whole run: a program that waits keeps its server and
  // desktop process alive.
  const keeper = spawn(WINE, ['cmd', '/c', 'pause'], { env, stdio: ['pipe', 'ignore', 'ignore'] });
  await sleep(2000);

  const dir = path.join(tmp, 'program');
  fs.mkdirSync(dir);
  for (const f of ['Kovrant.exe', 'kovrartc.dll']) fs.copyFileSync(path.join(winBuild, 'bin', f), path.join(dir, f));
  spawnSync(path.join(SOURCE, 'scripts/gen-cert'), [dir]);
  const exe = path.join(dir, 'Kovrant.exe');
  const bare = path.join(winBuild, 'bin', 'bare_listener.exe');

  const times = { kovrant: [], bare: [] };
  for (let i = 0; i < ROUNDS; ++i) {
    const b = await timeStart(env, bare, PORTS.map(String));
    times.bare.push(b.ms);
    b.proc.kill('SIGKILL');
    await b.exited;
    const k = await timeStart(env, exe, []);
    times.kovrant.push(k.ms);
    spawnSync(WINE, [exe, '-kill'], { env });
    await k.exited;
  }
  keeper.kill('SIGKILL');
  spawnSync(WINESERVER, ['-k'], { env });
  xvfb.kill();
  fs.rmSync(tmp, { recursive: true, force: true });
  const line = (name, a) => `${name.padEnd(26)} median ${median(a).toFixed(0).padStart(5)} ms  ` +
    `min ${Math.min(...a).toFixed(0).padStart(5)}  max ${Math.max(...a).toFixed(0).padStart(5)}`;
  console.log(`start to 8921 and 8922 listening, wine up, ${ROUNDS} rounds each (${os.cpus().length} cpus visible)`);
  console.log(line('Kovrant.exe', times.kovrant));
  console.log(line('bare mingw listener', times.bare));
  console.log(`Kovrant.exe / bare: ${(median(times.kovrant) / median(times.bare)).toFixed(2)}`);
})().catch((err) => { console.error(err); process.exit(1); });
