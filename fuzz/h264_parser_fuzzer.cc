// libFuzzer target: arbitrary bytes as a run of H.264 access units (Annex B)
// from a remote sender into one parser: the head parse (parameter sets,
// slice header, SEI), the reference check that decides whether a unit can be
// decoded, the SEI rewrites, and the RTP depacketizer's SPS size parse and
// the layout text rewrite on the same bytes.
//
// Input: a run of units, each a two-byte length and that many bytes; the
// low bits of each unit's length also pick which extra calls it gets.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "media/video_coding/codecs/h264/parser/parser_264.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  kovra::fuzz::quiet_log();
  kovra::fuzz::Input in(data, size);
  KovraRTC::Parser_264 parser;
  std::vector<uint8_t> out;
  for (int frame_id = 1; !in.empty() && frame_id <= 32; frame_id++) {
    const std::string bytes = in.string16();
    const int len = static_cast<int>(bytes.size());
    // An exact-size heap copy, so that any read past the unit is caught.
    uint8_t* unit = static_cast<uint8_t*>(std::malloc(len > 0 ? len : 1));
    std::memcpy(unit, bytes.data(), bytes.size());

    parser.ParseHead(unit, len);
    parser.GetQp();
    parser.IsDecodable(unit, len, frame_id);

    const int pick = len & 3;
    if (pick == 1) {
      out.assign(static_cast<size_t>(len) + 512, 0);
      const int n = parser.AddSeiInfo(out.data(), static_cast<int>(out.size()), unit, len, frame_id);
      if (n > static_cast<int>(out.size())) std::abort();
    } else if (pick == 2) {
      out.assign(static_cast<size_t>(len) + 64, 0);
      const int n = parser.GetVideoSEI(out.data(), static_cast<int>(out.size()), unit, len, 5);
      if (n > static_cast<int>(out.size())) std::abort();
      static const uint8_t kPayload[8] = {1, 2, 3, 4, 5, 6, 7, 8};
      const int m = parser.ReplaceVideoSEI(out.data(), static_cast<int>(out.size()), unit, len,
                                           kPayload, sizeof(kPayload), 5);
      if (m > static_cast<int>(out.size())) std::abort();
    } else if (pick == 3) {
      KovraRTC::H264SpsParser sps(unit, static_cast<size_t>(len));
      sps.Parse();
      std::vector<char> text(static_cast<size_t>(len) * 2 + 16);
      const int regions = KovraRTC::change_pelu_sei(reinterpret_cast<const char*>(unit), len,
                                                    text.data(), static_cast<int>(text.size()));
      if (regions > 0 && std::memchr(text.data(), 0, text.size()) == nullptr) std::abort();
    }
    std::free(unit);
  }
  return 0;
}
