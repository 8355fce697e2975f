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
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "fuzz/fuzz_support.h"
#include "media/audio_coding/jitter_buffer/decoder_database.h"
#include "media/audio_coding/jitter_buffer/packet.h"
#include "media/audio_coding/jitter_buffer/packet_buffer.h"
#include "media/audio_coding/jitter_buffer/payload_splitter.h"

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
  return 0;
}
