'use strict';
// A page of the agent in a process of its own, for bench/browser_call_compare.js:
// joins the channel over the agent's plain WebSocket with the codec and
// profile given, unmutes, sends its camera, opens a video connection for
// the first other user announced and reads every frame (as a page drawing
// them would), printing a line of JSON per event on stdout:
//   {"joined":uid}, {"watching":uid}, {"frames":n} every second.
//
//   node agent_page.js URL CODEC PROFILE CHANNEL CONTROL_PORT

const path = require('node:path');

const E2E = path.join(__dirname, '..', 'tests', 'e2e');
const { connect, waitForText } = require(path.join(E2E, 'e2e_helpers'));

const [url, codec, profile, channel, controlPort] = process.argv.slice(2);
const APP_ID = '0123456789abcdef0123456789abcdef';
const ORIGIN = 'http://127.0.0.1:8000';

async function command(ws, message) {
  const from = ws.received.length;
  ws.send(JSON.stringify(message));
  return (await waitForText(ws, (j) => j.command === message.command, message.command, 20000, from)).json;
}

async function main() {
  const page = await connect(url, { origin: ORIGIN });
  await command(page, { command: 'initialize', appID: APP_ID });
  await command(page, { command: 'setParameters', parameters: JSON.stringify({
    'rtc.video.codec': codec, 'rtc.zelk_list': ['127.0.0.1'], 'rtc.zelk_port': Number(controlPort) }) });
  await command(page, { command: 'setVideoProfile', profile });
  const joined = await command(page, { command: 'joinChannel', channelKey: APP_ID, channelName: channel });
  console.log(JSON.stringify({ joined: joined.uid }));
  await command(page, { command: 'unmuteLocal' });
  await command(page, { command: 'enableLocalVideo', enabled: true });
  await command(page, { command: 'enableVideo', streamID: 0 });
  const added = await waitForText(page, (j) => j.command === 'onAddVideoStream', 'onAddVideoStream', 60000);
  const uid = added.json.uid;
  const video = await connect(url, { origin: ORIGIN });
  let frames = 0;
  let part = 0;
  let checksum = 0;
  video.on('message', (data, isBinary) => {
    video.received.length = 0;
    if (!isBinary) return;
    if (data.length === 20) {
      part = 1;
      return;
    }
    if (part === 0) return;
    // Touch the picture as a page that draws it would read it.
    for (let i = 0; i < data.length; i += 64) checksum = (checksum + data[i]) | 0;
    if (++part === 4) {
      part = 0;
      frames++;
    }
  });
  video.send(JSON.stringify({ command: 'subscribe', uid, viewWidth: 640, viewHeight: 480 }));
  console.log(JSON.stringify({ watching: uid }));
  setInterval(() => {
    page.received.length = 0;
    console.log(JSON.stringify({ frames, checksum }));
  }, 1000);
}

main().catch((err) => {
  console.error(err);
  process.exit(1);
});
