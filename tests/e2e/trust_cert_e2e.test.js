'use strict';
// A real browser and the agent's TLS server, as the README has a user set
// them up: scripts/gen-cert signs the certificate with the install's local
// authority, scripts/trust-cert adds the authority to a fresh HOME's NSS
// database, and headless chromium started with that HOME (without being
// told to ignore certificate errors) opens wss://127.0.0.1 from a page and
// talks to the agent; with another fresh HOME, whose database lacks the
// authority, the same page's connection fails. --remove takes it out.
//
//   node trust_cert_e2e.test.js KOVRANT GEN_CERT_SCRIPT TRUST_CERT_SCRIPT
//
// Skipped, saying so, only when /usr/bin/chromium or certutil is missing
// (scripts/install-deps installs both).

const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { spawnSync } = require('node:child_process');
const fs = require('node:fs');
const http = require('node:http');
const os = require('node:os');
const path = require('node:path');
const { makeSandbox, startAgent, stopAgent, withTimeout } = require('./e2e_helpers');

const [kovrant, genCert, trustCert] = process.argv.slice(2);
if (!kovrant || !genCert || !trustCert) {
  console.error('usage: node trust_cert_e2e.test.js KOVRANT GEN_CERT_SCRIPT TRUST_CERT_SCRIPT');
  process.exit(2);
}

const CHROMIUM = '/usr/bin/chromium';
const HAVE_TOOLS = fs.existsSync(CHROMIUM) &&
  spawnSync('sh', ['-c', 'command -v certutil']).status === 0;

// The page opens the agent's TLS server and says on window.result what came
// of it: the agent's answer to "initialize", or how the connection ended.
const PAGE = `<!doctype html>
<meta charset="utf-8">
<title>trust test</title>
<script>
'use strict';
window.result = null;
function run(url) {
  const ws = new WebSocket(url);
  ws.onopen = () => ws.send(JSON.stringify({ command: 'initialize', appID: 'demo' }));
  ws.onmessage = (event) => { window.result = { answer: String(event.data) }; ws.close(); };
  ws.onclose = (event) => { if (!window.result) window.result = { closed: event.code }; };
}
</script>`;

let sandbox;
let agent;
let pageServer;
let pageUrl;
let chromium;

before(async () => {
  if (!HAVE_TOOLS) return;
  ({ chromium } = require('playwright-core'));
  sandbox = makeSandbox(genCert, 'kovrant-trust-');
  pageServer = http.createServer((req, res) => {
    res.writeHead(200, { 'Content-Type': 'text/html' });
    res.end(PAGE);
  });
  await new Promise((resolve) => pageServer.listen(0, '127.0.0.1', resolve));
  pageUrl = `http://127.0.0.1:${pageServer.address().port}/`;
  agent = await startAgent(kovrant, sandbox, ['--allow-origin', pageUrl.replace(/\/$/, '')]);
});

after(async () => {
  if (pageServer) pageServer.close();
  if (agent) {
    const { code } = await stopAgent(agent, 'SIGTERM');
    assert.equal(code, 0, agent.stderr);
  }
  if (sandbox) sandbox.remove();
});

// A fresh home (the browser's profile inside it), with or without the
// authority in its NSS database.
function freshHome(name) {
  const home = path.join(sandbox.tmp, name);
  fs.mkdirSync(home);
  return home;
}

function trust(home, ...args) {
  return spawnSync(trustCert, [...args, path.join(sandbox.tmp, 'kovra-ca', 'kovra_ca.pem')], {
    env: { ...process.env, HOME: home }, encoding: 'utf8',
  });
}

function listed(home) {
  const list = spawnSync('certutil', ['-d', `sql:${home}/.pki/nssdb`, '-L'], { encoding: 'utf8' });
  return list.stdout;
}

async function openFromPage(home) {
  const args = ['--headless', '--disable-gpu', '--disable-quic', '--no-first-run',
    '--disable-background-networking', '--disable-component-update', '--disable-sync',
    // Nothing may leave the machine: no name is looked up, and anything not
    // for 127.0.0.1 goes to a proxy port where nothing listens.
    '--host-resolver-rules=MAP * ~NOTFOUND, EXCLUDE 127.0.0.1', '--proxy-server=http://127.0.0.1:9'];
  if (process.getuid && process.getuid() === 0) args.push('--no-sandbox');
  const browser = await withTimeout(chromium.launchPersistentContext(path.join(home, 'profile'), {
    executablePath: CHROMIUM, headless: true, args, env: { ...process.env, HOME: home },
  }), 'chromium to start', 60000);
  try {
    const page = browser.pages()[0] || await browser.newPage();
    await page.goto(pageUrl);
    await page.evaluate((url) => run(url), `wss://127.0.0.1:${agent.tlsPort}/`);
    await page.waitForFunction(() => window.result !== null, null, { timeout: 20000 });
    return await page.evaluate(() => window.result);
  } finally {
    await browser.close().catch(() => {});
  }
}

test('without the authority in its database chromium refuses the agent\'s certificate',
  { skip: !HAVE_TOOLS && 'chromium or certutil missing' }, async () => {
    const result = await openFromPage(freshHome('untrusted'));
    assert.equal(result.answer, undefined, JSON.stringify(result));
    assert.equal(result.closed, 1006);
  });

test('scripts/trust-cert makes chromium accept wss://127.0.0.1, and --remove takes it out',
  { skip: !HAVE_TOOLS && 'chromium or certutil missing' }, async () => {
    const home = freshHome('trusted');
    const added = trust(home);
    assert.equal(added.status, 0, added.stderr);
    assert.match(listed(home), /Kovrant local authority [0-9A-F]{16}\s+C,,/);
    // Twice is the same as once.
    assert.equal(trust(home).status, 0);
    assert.equal((listed(home).match(/Kovrant local authority/g) || []).length, 1);

    const result = await openFromPage(home);
    assert.deepEqual(JSON.parse(result.answer || '{}'), { command: 'initialize', code: true },
      JSON.stringify(result));

    const removed = trust(home, '--remove');
    assert.equal(removed.status, 0, removed.stderr);
    assert.doesNotMatch(listed(home), /Kovrant local authority/);
    const again = await openFromPage(home);
    assert.equal(again.closed, 1006, JSON.stringify(again));
  });
