'use strict';
// The options of scripts/demo, apart from the call so that the script can
// check them before it installs and builds (this file needs no npm package):
//
//   node demo_options.js OPTIONS...   exits 0, or 2 with the reason
//
// demo_call.js takes them after its programs and folders.

const VIDEO_CODECS = ['evp', 'e264', 'vp8', 'h264'];
// The names a page may give "rtc.audio.codec": the send codecs of the audio
// coding module's table (media/audio_coding/acm2/acm_codec_database.cc),
// spelled as there; comfort noise and RED are not voice codecs. The engine
// takes an unknown name without a word and keeps its default.
const VOICE_CODECS = ['QERD', 'RUVA', 'OPUS', 'OPUSSWB', 'OPUSFB', 'SILK', 'SILKWB', 'G722',
  'G722_2ch', 'L16', 'HELP', 'AACLC', 'AACLC_2ch', 'HEAAC', 'HEAAC_2ch', 'HWAAC'];
function usageError(message) {
  console.error(`demo: ${message} (scripts/demo --help lists the options)`);
  process.exit(2);
}

function parseArgs(argv) {
  const [kovrant, loopbackService, genCert, testPa, out, ...rest] = argv;
  if (!out) usageError('usage: node demo_call.js KOVRANT LOOPBACK_SERVICE GEN_CERT TEST_PA OUT [options]');
  const options = { kovrant, loopbackService, genCert, testPa, out, seconds: 10, codec: '',
    videoCodec: 'evp', keep: false };
  return parseOptions(rest, options);
}

function parseOptions(rest, options) {
  for (let i = 0; i < rest.length; i++) {
    const arg = rest[i];
    const value = () => {
      if (i + 1 >= rest.length) usageError(`${arg} needs a value`);
      return rest[++i];
    };
    if (arg === '--seconds') {
      const text = value();
      options.seconds = Number(text);
      if (!/^\d+$/.test(text) || options.seconds < 5 || options.seconds > 600) {
        usageError(`--seconds takes a whole number from 5 to 600, not "${text}"`);
      }
    } else if (arg === '--codec') {
      options.codec = value();
      if (!VOICE_CODECS.includes(options.codec)) {
        usageError(`--codec takes one of ${VOICE_CODECS.join(', ')}, not "${options.codec}"`);
      }
    } else if (arg === '--video-codec') {
      options.videoCodec = value();
      if (!VIDEO_CODECS.includes(options.videoCodec)) {
        usageError(`--video-codec takes one of ${VIDEO_CODECS.join(', ')}, not "${options.videoCodec}"`);
      }
    } else if (arg === '--keep') {
      options.keep = true;
    } else {
      usageError(`unknown option "${arg}"`);
    }
  }
  return options;
}

module.exports = { parseArgs, parseOptions, VOICE_CODECS, VIDEO_CODECS };

if (require.main === module) parseOptions(process.argv.slice(2), {});
