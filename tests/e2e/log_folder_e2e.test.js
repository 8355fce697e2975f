'use strict';
// What a page of an allowed origin can do to the disk through the log key
// ("rtc.log_file"): it stays inside the agent's own log folder, within its
// budget in files and bytes, and never takes over another program's log; a
// refused value reaches the page as a warning event. (The recording keys
// need a joined call with the media engine: voice_call_e2e covers them.)
//
// Usage: node log_folder_e2e.test.js <kovrant> <gen-cert>

const test = require('node:test');
const assert = require('node:assert/strict');
const crypto = require('node:crypto');
const fs = require('node:fs');
const path = require('node:path');
const {
  makeSandbox, startAgent, stopAgent, connect, request, waitForText, sleep,
} = require('./e2e_helpers');

const [kovrant, genCert] = process.argv.slice(2);
if (!kovrant || !genCert) {
  console.error('usage: log_folder_e2e.test.js <kovrant> <gen-cert>');
  process.exit(2);
}

const ORIGIN = 'http://page.example.test';
// The bounds the README names.
const LOG_BUDGET_FILES = 8;
const LOG_BUDGET_BYTES = 2 * 1024 * 1024;
const LOG_FILE_LIMIT = 262144;

const sandbox = makeSandbox(genCert, 'kovrant-e2e-safety-');
const logs = path.join(sandbox.tmp, 'data', 'Kovrant', 'Logs');
let agent;
let page;

const sum = (file) => crypto.createHash('sha256').update(fs.readFileSync(file)).digest('hex');

async function setParameters(parameters) {
  return request(page, { command: 'setParameters', parameters: JSON.stringify(parameters) });
}

test.before(async () => {
  fs.mkdirSync(logs, { recursive: true });
  // Another program's log in the folder.
  fs.writeFileSync(path.join(logs, 'other.log'), 'another program\'s log\n');
  agent = await startAgent(kovrant, sandbox, ['--allow-origin', ORIGIN]);
  page = await connect(`ws://127.0.0.1:${agent.plainPort}/`, { origin: ORIGIN });
  assert.equal((await request(page, { command: 'initialize', appID: '0123456789abcdef0123456789abcdef' })).text,
    '{"command":"initialize","code":true}');
});

test.after(async () => {
  if (page) page.terminate();
  if (agent) await stopAgent(agent, 'SIGKILL').catch(() => {});
  sandbox.remove();
});

test('30 log names leave no more files and bytes than the budget; another program\'s log keeps its bytes', async () => {
  const foreign = sum(path.join(logs, 'other.log'));
  const before = page.received.length;
  assert.equal((await setParameters({ 'rtc.log_file': path.join(logs, 'other.log') })).text,
    '{"command":"setParameters","code":true}');
  await waitForText(page, (j) => j.event === 'warning' && j.code === 2, 'the warning for other.log',
    undefined, before);
  // Every line the engine has, and long lines: each name fills past its
  // size limit, so roll-overs leave their older generation.
  assert.equal((await setParameters({ 'rtc.log_filter': 65535 })).text,
    '{"command":"setParameters","code":true}');
  const filler = 'x'.repeat(230);
  for (let i = 0; i < 30; i++) {
    await setParameters({ 'rtc.log_file': path.join(logs, `page${i}.log`) });
    // The last names get past the size limit (checked every 1000 lines)
    // and roll over.
    const lines = i >= 27 ? 2200 : 40;
    for (let k = 0; k < lines; k++) {
      page.send(JSON.stringify({ command: 'setParameters', parameters: JSON.stringify({ [`rtc.k${k}`]: filler }) }));
      // Paced, so that the log writer's queue keeps every line.
      if (k % 50 === 49) await sleep(15);
    }
    await setParameters({});
  }
  await setParameters({ 'rtc.log_filter': 15 });
  await sleep(1500);  // the log writer's last batch
  const rolled = fs.readdirSync(logs).filter((n) => /^page\d+_1\.log$/.test(n));
  const made = fs.readdirSync(logs).filter((n) => !/^(kovrasdk|Kovrant)(_1)?\.log$/.test(n) && n !== 'other.log');
  const bytes = made.reduce((total, n) => total + fs.statSync(path.join(logs, n)).size, 0);
  console.log(`# files made through rtc.log_file: ${made.length}, ${bytes} bytes; rolled over: ${rolled.join(' ')}`);
  assert.ok(made.length <= LOG_BUDGET_FILES, made.join(' '));
  assert.ok(made.includes('page29.log'), made.join(' '));
  assert.ok(rolled.length >= 1, 'no name rolled over: the test would not count roll-overs');
  // The bound holds when a name is taken; the one in use grows up to its
  // limit and one more batch of lines after that.
  assert.ok(bytes <= LOG_BUDGET_BYTES + 2 * LOG_FILE_LIMIT, String(bytes));
  const all = fs.readdirSync(logs);
  assert.ok(all.length <= LOG_BUDGET_FILES + 5, all.join(' '));
  assert.equal(sum(path.join(logs, 'other.log')), foreign);
});
