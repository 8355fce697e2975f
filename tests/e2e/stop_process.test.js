'use strict';
// The e2e tests' way of ending what they start (Xvfb, its clients, the
// demo's processes): a child that ends on SIGTERM ends by it; one that
// lets SIGTERM go unanswered is killed once the grace is over; one that
// has already ended is left alone.
//
//   node stop_process.test.js

const { test } = require('node:test');
const assert = require('node:assert/strict');
const { spawn } = require('node:child_process');
const { stopProcess, waitUntil } = require('./e2e_helpers');

// A node child that says "ready" once its SIGTERM answer is in place, so
// the outcome does not depend on how soon the signal comes.
async function child(ignoreTerm) {
  const code = `${ignoreTerm ? "process.on('SIGTERM', () => {});" : ''}` +
    "console.log('ready'); setInterval(() => {}, 1000);";
  const proc = spawn(process.execPath, ['-e', code], { stdio: ['ignore', 'pipe', 'ignore'] });
  let out = '';
  proc.stdout.on('data', (d) => { out += d; });
  await waitUntil(() => out.includes('ready'), 'the child to be ready', 20000);
  return proc;
}

test('stopProcess ends a child by SIGTERM, or by SIGKILL after the grace', async () => {
  for (const { ignoreTerm, signal } of [{ ignoreTerm: false, signal: 'SIGTERM' },
    { ignoreTerm: true, signal: 'SIGKILL' }]) {
    const proc = await child(ignoreTerm);
    const grace = 300;
    const start = Date.now();
    await stopProcess(proc, grace);
    assert.equal(proc.signalCode, signal, `ignoreTerm ${ignoreTerm}`);
    if (signal === 'SIGKILL') assert.ok(Date.now() - start >= grace, 'SIGKILL before the grace was over');
  }
});

test('stopProcess leaves an ended child and a missing one alone', async () => {
  const proc = await child(false);
  proc.kill('SIGTERM');
  await new Promise((resolve) => proc.once('exit', resolve));
  await stopProcess(proc, 300);
  assert.equal(proc.signalCode, 'SIGTERM');
  await stopProcess(undefined);
  const missing = spawn('/nonexistent/program');
  missing.on('error', () => {});
  await stopProcess(missing, 300);
});
