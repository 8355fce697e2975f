// libFuzzer target: received audio packets on their way into the jitter
// buffer: RED splitting, the payload-type checks of the redundant blocks,
// in-band FEC splitting, the split of multi-frame linear PCM and G.722
// payloads, and insertion into the packet buffer.
//
// Input: a run of packets, each one byte of payload type, two of sequence
// number, four of timestamp, then a two-byte length and the payload. The
// payload types of a small table are registered (PCM16B at three rates and
// in stereo, G.722, RED, comfort noise, telephone events, Opus); other types
// reach the checks unknown.
//
// The same input then drives a whole jitter buffer: each command byte
// inserts a packet (L16, G.722, Opus, AAC, RED, comfort noise, DTMF, the
// second-stream bit 0x80, sequence and timestamp jumps, 0 to 1500 bytes),
// inserts a sync packet, flushes, switches DTX mode, or pulls 10 ms with an
// output capacity of the input's choosing.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "fuzz/fuzz_support.h"
#include "media/audio_coding/jitter_buffer/decoders/decoder_database.h"
#include "media/audio_coding/jitter_buffer/neteq.h"
#include "media/audio_coding/jitter_buffer/buffers/packet.h"
#include "media/audio_coding/jitter_buffer/buffers/packet_buffer.h"
#include "media/audio_coding/jitter_buffer/buffers/payload_splitter.h"
#include "media/audio_coding/jitter_buffer/control/statistics_calculator.h"

namespace {

using namespace KovraRTC;

void register_types(DecoderDatabase* db) {
  static const struct {
    uint8_t type;
    NetEqDecoder codec;
  } kTypes[] = {
      {93, kDecoderPCM16B},   {94, kDecoderPCM16Bwb},    {95, kDecoderPCM16Bswb32kHz},
      {96, kDecoderPCM16B_2ch}, {9, kDecoderG722},       {127, kDecoderRED},
      {13, kDecoderCNGnb},    {98, kDecoderCNGwb},       {106, kDecoderAVT},
      {111, kDecoderOpus},
  };
  for (const auto& t : kTypes) db->RegisterPayload(t.type, t.codec);
}

void free_list(PacketList* list) {
  for (Packet* p : *list) delete p;
  list->clear();
}

}  // namespace

void drive_neteq(const uint8_t* data, size_t size) {
  static const struct {
    uint8_t type;
    NetEqDecoder codec;
  } kTypes[] = {
      {107, kDecoderPCM16B}, {108, kDecoderPCM16Bwb}, {9, kDecoderG722},
      {119, kDecoderG722_2ch}, {120, kDecoderOpus}, {122, kDecoderOpusFb},
      {75, kDecoderAacLc},   {74, kDecoderAacLc_2ch}, {79, kDecoderHeAac},
      {127, kDecoderRED},    {13, kDecoderCNGnb},  {98, kDecoderCNGwb},
      {106, kDecoderAVT},    {86, kDecoderSilk},   {83, kDecoderSilkWb},
      {82, kDecoderRuva},    {85, kDecoderQerd},   {84, kDecoderHvxc2k},
      {87, kDecoderHvxc4k},
  };
  constexpr size_t kNumTypes = sizeof(kTypes) / sizeof(kTypes[0]);
  kovra::fuzz::Input in(data, size);
  NetEq::Config config;
  config.sample_rate_hz = 16000;
  config.max_packets_in_buffer = 50;
  std::unique_ptr<NetEq> neteq(NetEq::Create(config));
  for (const auto& t : kTypes) neteq->RegisterPayloadType(t.codec, t.type);
  uint16_t sequence_number = in.u16();
  uint32_t timestamp = in.u32();
  uint32_t receive = 0;
  int16_t output[5760 * 2];
  for (int n = 0; !in.empty() && n < 200; n++) {
    const uint8_t command = in.u8();
    switch (command & 7) {
      case 0:
      case 1:
      case 2: {
        const uint8_t selector = in.u8();
        KovraRtcRTPHeader header = {};
        header.payload_type = static_cast<uint8_t>(kTypes[(selector & 0x7F) % kNumTypes].type |
                                                   (selector & 0x80));
        if (command & 0x08) sequence_number = static_cast<uint16_t>(sequence_number + in.u16());
        if (command & 0x10) timestamp += in.u32();
        if (!(command & 0x20)) {
          ++sequence_number;
          timestamp += 320;
        }
        header.sequence_number = sequence_number;
        header.timestamp = timestamp;
        header.ssrc = command & 0x40 ? in.u8() : 7;
        size_t length = in.u16() % 1501;
        const std::string bytes = in.bytes(length);
        // Exact size, so that a read past the payload is caught.
        std::unique_ptr<uint8_t[]> payload(new uint8_t[bytes.size() > 0 ? bytes.size() : 1]);
        std::memcpy(payload.get(), bytes.data(), bytes.size());
        receive += 320;
        neteq->InsertPacket(header, payload.get(), static_cast<int>(bytes.size()), receive);
        break;
      }
      case 3: {
        KovraRtcRTPHeader header = {};
        header.payload_type = kTypes[in.u8() % kNumTypes].type;
        header.sequence_number = ++sequence_number;
        timestamp += 320;
        header.timestamp = timestamp;
        header.ssrc = 7;
        neteq->InsertSyncPacket(header, receive);
        break;
      }
      case 4:
        if (command & 0x08) neteq->FlushBuffers();
        else neteq->SetDtxMode(command & 0x10 ? 2 : 0);
        break;
      default: {
        // Pulls at a rate the input chooses, into a capacity it chooses.
        const size_t capacity = in.u16() % (sizeof(output) / sizeof(output[0]) + 1);
        const int pulls = 1 + (command >> 5);
        for (int k = 0; k < pulls; ++k) {
          int samples_per_channel = 0, channels = 0;
          NetEqOutputType type;
          neteq->GetAudio(capacity, output, &samples_per_channel, &channels, &type);
          if (samples_per_channel < 0 || channels < 0 ||
              static_cast<size_t>(samples_per_channel) * static_cast<size_t>(channels) >
                  sizeof(output) / sizeof(output[0])) {
            std::abort();
          }
        }
        break;
      }
    }
  }
  NetEqNetworkStatistics stats;
  neteq->NetworkStatistics(&stats);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  kovra::fuzz::quiet_log();
  kovra::fuzz::Input in(data, size);
  DecoderDatabase db;
  register_types(&db);
  PayloadSplitter splitter;
  PacketBuffer buffer(50);
  uint8_t current_type = 0xFF;
  uint8_t current_cng_type = 0xFF;

  for (int n = 0; !in.empty() && n < 64; n++) {
    Packet* packet = new Packet;
    packet->header.payloadType = in.u8() & 0x7F;
    packet->header.sequenceNumber = in.u16();
    packet->header.timestamp = in.u32();
    packet->header.ssrc = 0x1234;
    const std::string bytes = in.string16();
    packet->payload_length = static_cast<int>(bytes.size());
    // Exact size, so that a read past the payload is caught.
    packet->payload = new uint8_t[bytes.size() > 0 ? bytes.size() : 1];
    std::memcpy(packet->payload, bytes.data(), bytes.size());

    PacketList list;
    list.push_back(packet);
    if (db.IsRed(packet->header.payloadType)) {
      if (splitter.SplitRed(&list) != PayloadSplitter::kOK) {
        free_list(&list);
        continue;
      }
      splitter.CheckRedPayloads(&list, db);
    }
    if (db.CheckPayloadTypes(list) != DecoderDatabase::kOK) {
      free_list(&list);
      continue;
    }
    if (splitter.SplitFec(&list, &db) != PayloadSplitter::kOK ||
        splitter.SplitAudio(&list, db) != PayloadSplitter::kOK) {
      free_list(&list);
      continue;
    }
    for (const Packet* p : list) {
      if (p->payload_length < 0 || (p->payload_length > 0 && p->payload == nullptr)) std::abort();
    }
    // The buffer takes the packets, whatever it answers.
    buffer.InsertPacketList(&list, db, &current_type, &current_cng_type);
    free_list(&list);
    if (n % 3 == 2) {
      int discarded = 0;
      delete buffer.GetNextPacket(&discarded);
    }
  }
  drive_neteq(data, size);
  return 0;
}
