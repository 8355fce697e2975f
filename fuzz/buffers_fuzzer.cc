// Bit and byte buffers driven by a script of reads (and, for the writers,
// writes), and the receive statistics fed arbitrary sequence numbers, send
// and receive times and sizes with windows evaluated at arbitrary times.
// Input: one selector byte, then the script.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "engine/commons/receive_stat.h"
#include "fuzz/fuzz_support.h"
#include "media/base/data/bit_buffer.h"
#include "media/base/data/byte_buffer.h"

namespace {

using kovra::fuzz::Input;

// The buffer under test is the tail of the input; the script the head.
void bit_reader(Input& in) {
  // The script is at most 255 bytes, taken as pairs of operation and argument, so up to 127 steps;
  // an odd last byte is ignored.
  const std::string script = in.bytes(in.u8());
  const std::string bytes = in.rest();
  KovraRTC::BitBuffer b(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
  for (size_t i = 0; i + 1 < script.size(); i += 2) {
    const uint8_t op = static_cast<uint8_t>(script[i]);
    const uint8_t arg = static_cast<uint8_t>(script[i + 1]);
    uint8_t u8 = 0;
    uint16_t u16 = 0;
    uint32_t u32 = 0;
    int32_t i32 = 0;
    size_t byte_offset = 0, bit_offset = 0;
    switch (op % 10) {
      case 0: b.ReadUInt8(&u8); break;
      case 1: b.ReadUInt16(&u16); break;
      case 2: b.ReadUInt32(&u32); break;
      // The count runs from 0 to 39, so it also asks for more bits than the 32-bit output holds.
      // An argument of 45, for example, asks for 5.
      case 3: b.ReadBits(&u32, arg % 40); break;
      case 4: b.PeekBits(&u32, arg % 40); break;
      case 5: b.ConsumeBytes(arg); break;
      case 6: b.ConsumeBits(arg * 3u); break;
      case 7: b.ReadExponentialGolomb(&u32); break;
      case 8: b.ReadSignedExponentialGolomb(&i32); break;
      // Bit offsets 8 and 9 lie outside a byte and test how the seek treats them.
      case 9: b.Seek(arg, arg % 10); break;
    }
    // Results of the reads are ignored, so this check also runs after a refused one. The position
    // must stay within the buffer, and at its very end the only bit offset allowed is 0.
    b.GetCurrentOffset(&byte_offset, &bit_offset);
    if (byte_offset > bytes.size() || bit_offset > 7 ||
        (byte_offset == bytes.size() && bit_offset != 0))
      std::abort();
  }
}

void bit_writer(Input& in) {
  // The room is fixed at 0 to 255 bytes and never grows, so long scripts go on writing after it is
  // full.
  std::vector<uint8_t> room(in.u8());
  KovraRTC::BitBufferWriter w(room.data(), room.size());
  int steps = 0;
  while (!in.empty() && ++steps < 256) {
    const uint8_t op = in.u8();
    switch (op % 6) {
      case 0: w.WriteUInt8(in.u8()); break;
      case 1: w.WriteUInt16(in.u16()); break;
      case 2: w.WriteUInt32(in.u32()); break;
      case 3: {
        const uint64_t v = (static_cast<uint64_t>(in.u32()) << 32) | in.u32();
        // Counts up to 71 go past the 64 bits of the value.
        w.WriteBits(v, in.u8() % 72);
        break;
      }
      case 4: w.WriteExponentialGolomb(in.u32()); break;
      case 5: {
        // Read in its own statement because the order in which call arguments are evaluated is not
        // fixed; the same input must always give the same seek.
        const uint8_t a = in.u8();
        w.Seek(a, in.u8() % 10);
        break;
      }
    }
  }
}

void byte_reader(Input& in, bool network) {
  const std::string script = in.bytes(in.u8());
  const std::string bytes = in.rest();
  KovraRTC::ByteBufferReader r(bytes.data(), bytes.size(),
                               network ? KovraRTC::ByteBuffer::ORDER_NETWORK
                                       : KovraRTC::ByteBuffer::ORDER_HOST);
  for (size_t i = 0; i + 1 < script.size(); i += 2) {
    const uint8_t op = static_cast<uint8_t>(script[i]);
    const uint8_t arg = static_cast<uint8_t>(script[i + 1]);
    uint8_t u8 = 0;
    uint16_t u16 = 0;
    uint32_t u32 = 0;
    uint64_t u64 = 0;
    std::string s;
    // The argument is one byte, so a read of at most 255 always fits here.
    char out[256];
    switch (op % 9) {
      case 0: r.ReadUInt8(&u8); break;
      case 1: r.ReadUInt16(&u16); break;
      case 2: r.ReadUInt24(&u32); break;
      case 3: r.ReadUInt32(&u32); break;
      case 4: r.ReadUInt64(&u64); break;
      case 5: r.ReadUVarint(&u64); break;
      case 6: r.ReadString(&s, arg); break;
      case 7: r.ReadBytes(out, arg); break;
      case 8: r.Consume(arg); break;
    }
    // The comparison is unsigned, so a remaining length that wrapped below zero is caught as well.
    if (r.Length() > bytes.size()) std::abort();
  }
}

void byte_writer(Input& in) {
  KovraRTC::ByteBufferWriter w;
  int steps = 0;
  while (!in.empty() && ++steps < 256) {
    const uint8_t op = in.u8();
    switch (op % 9) {
      case 0: w.WriteUInt8(in.u8()); break;
      case 1: w.WriteUInt16(in.u16()); break;
      case 2: w.WriteUInt24(in.u32()); break;
      case 3: w.WriteUInt32(in.u32()); break;
      case 4: w.WriteUVarint((static_cast<uint64_t>(in.u32()) << 32) | in.u32()); break;
      case 5: w.WriteString(in.small_string()); break;
      // The new size is unrelated to the current length, so this may shrink or grow the content.
      case 6: w.Resize(in.u8()); break;
      case 7: w.Clear(); break;
      case 8: {
        char* room = w.ReserveWriteBuffer(in.u8());
        (void)room;
        break;
      }
    }
  }
  // What was written reads back through a reader of the same bytes.
  KovraRTC::ByteBufferReader r(w.Data(), w.Length());
  uint64_t v = 0;
  // Fields of every width are parsed as varints here, so values are not compared. The loop ends
  // when the bytes run out or a varint is refused.
  while (r.Length() > 0 && r.ReadUVarint(&v)) {
  }
}

// Runs one script against either statistics class, whose own sequence type decides how far the
// 32-bit input values are truncated. The clock only moves forward, and one record is reused for
// every window.
template <class Stat>
void receive_stat(Input& in) {
  using Seq = typename Stat::sequence_type;
  Stat stat(in.u16());
  uint64_t now = in.u32();
  kovra::rtc::protocol::simple_receive_stat_data record;
  int steps = 0;
  while (!in.empty() && ++steps < 4096) {
    const uint8_t op = in.u8();
    // Operations 0 to 223 are packets, 224 to 253 evaluate a window, and 254 and 255 reset, so
    // long runs of packets build up between resets.
    if (op < 224) {
      const Seq seq = static_cast<Seq>(in.u32());
      const Seq ts = static_cast<Seq>(in.u32());
      now += in.u8();
      // An odd operation passes the current time, an even one a time up to 111 earlier: 20 gives
      // now - 10. With a clock still below that, the unsigned result wraps to a huge time.
      stat.onReceive(seq, ts, op & 1 ? now : now - (op >> 1), in.u16() % 1600);
    } else if (op < 254) {
      now += in.u16();
      stat.calculate(now, in.u16() % 60000, record);
    } else {
      stat.reset();
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  kovra::fuzz::quiet_log();
  Input in(data, size);
  // Changing the modulus or the case order gives saved inputs a different meaning.
  switch (in.u8() % 7) {
    case 0: bit_reader(in); break;
    case 1: bit_writer(in); break;
    case 2: byte_reader(in, true); break;
    case 3: byte_reader(in, false); break;
    case 4: byte_writer(in); break;
    case 5: receive_stat<kovra::commons::ReceiveStat>(in); break;
    case 6: receive_stat<kovra::commons::ReceiveStat2>(in); break;
  }
  return 0;
}
