'use strict';
// The sound of a call between two agents, each on a private PulseAudio
// daemon (call_helpers.startPulse): a fixed tone and a fixed espeak-ng
// sentence played into each microphone sink in turn, each heard at the
// other side's speaker monitor and measured by voice_call_analyse.py (the
// measure scripts/demo prints).

const assert = require('node:assert/strict');
const path = require('node:path');
const { spawnSync } = require('node:child_process');
const { sleep } = require('./e2e_helpers');
const { record, play } = require('./call_helpers');

const PYTHON = '/usr/bin/python3';
const ANALYSE = path.join(__dirname, 'voice_call_analyse.py');
// The recording starts this long before the sound is played.
const HEAD_MS = 300;

// The inputs: three 0.5 s bursts of 1 kHz at -10 dBFS with 0.5 s gaps, and
// a sentence (the talk test's).
function makeInputs(dir) {
  const tone = path.join(dir, 'tone.wav');
  assert.equal(spawnSync('/usr/bin/sox', ['-R', '-n', '-r', '48000', '-c', '1', '-b', '16', tone,
    'synth', '0.5', 'sine', '1000', 'vol', '0.316', 'pad', '0', '0.5', 'repeat', '2']).status, 0);
  const speech = path.join(dir, 'speech.wav');
  assert.equal(spawnSync('/usr/bin/espeak-ng', ['-w', speech, '-s', '150',
    'Two agents talk through the loopback service and hear each other clearly.']).status, 0);
  return { tone, speech };
}

function analyse(kind, input, output) {
  const run = spawnSync(PYTHON, [ANALYSE, kind, input, output], { encoding: 'utf8' });
  assert.equal(run.status, 0, run.stderr);
  return JSON.parse(run.stdout);
}

// Plays input into one way's `from` daemon and records its `to` daemon's
// speaker. One way at a time: the same sound into both microphones at once
// is, for each side's echo canceller, the far end's speech coming back,
// and is taken out as echo.
async function crossOnce(way, kind, input, dir, attempt) {
  const out = path.join(dir, `${way.label}-${kind}-${attempt}.wav`);
  const recorder = record(way.to, out);
  await sleep(HEAD_MS);
  await play(way.from, input);
  await sleep(1500);
  await recorder.stop();
  return analyse(kind, input, out);
}

// Each kind each way; one more try for a measure that misses (on a loaded
// machine a burst of late packets can cut into a short clip). Every try is
// printed. Returns kind -> label -> result of the last try.
async function crossBothWays(ways, inputs, passes, dir) {
  const all = { tone: {}, speech: {} };
  for (const w of ways) {
    for (const kind of ['tone', 'speech']) {
      for (let attempt = 1; attempt <= 2; attempt++) {
        const r = await crossOnce(w, kind, inputs[kind], dir, attempt);
        all[kind][w.label] = r;
        console.log(`# ${kind} ${w.label} (try ${attempt}): ${JSON.stringify(r)}`);
        if (passes(kind, r)) break;
      }
    }
  }
  return all;
}

function pactlJson(daemon, what) {
  const run = spawnSync('/usr/bin/pactl', ['-f', 'json', 'list', what], { env: daemon.env, encoding: 'utf8' });
  assert.equal(run.status, 0, run.stderr);
  return JSON.parse(run.stdout);
}

module.exports = { HEAD_MS, makeInputs, analyse, crossBothWays, pactlJson };
