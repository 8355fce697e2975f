// SEI messages: reading, writing, and rewriting access units with the
// system's own messages (99: reference frame ids, 100: mm string).
#include <cstring>

#include "media/base/system/trace/trace.h"
#include "media/video_coding/codecs/h264/parser/parser_264.h"

namespace KovraRTC {

namespace {

void AppendLe32(std::vector<uint8_t>* out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out->push_back(static_cast<uint8_t>(v >> (8 * i)));
}

uint32_t ReadLe32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
         static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

// A payload type or size: 0xFF bytes each adding 255, then a last byte.
bool ReadSeiNumber(const uint8_t* p, int length, int* pos, int* value) {
  int v = 0;
  while (*pos < length && p[*pos] == 0xFF) {
    v += 255;
    ++*pos;
  }
  if (*pos >= length) return false;
  v += p[(*pos)++];
  *value = v;
  return true;
}

}  // namespace

void SEI_264::interpret_ref_idx_info(const uint8_t* bytes, int length, Parser_264* parser) {
  ref0_present = length >= 4;
  ref0_value = ref0_present ? ReadLe32(bytes) : 0;
  ref1_present = length >= 8;
  ref1_value = ref1_present ? ReadLe32(bytes + 4) : 0;
  parser->SetRefExpectations(ref0_present, ref0_value, ref1_present, ref1_value);
}

void SEI_264::interpret_recovery_point_info(const uint8_t* bytes, int length) {
  // Read for completeness; nothing here uses it.
  Bitstream_264 bs(bytes, length);
  read_ue_v(&bs);
  read_u_1(&bs);
  read_u_1(&bs);
  read_u_v(2, &bs);
}

void SEI_264::interpret_mm_command(const uint8_t* bytes, int length) {
  mm_command.assign(bytes, bytes + length);
}

int SEI_264::InterpretSEI(const uint8_t* payload, int length, Parser_264* parser) {
  int pos = 0;
  while (pos < length) {
    if (payload[pos] == 0x80) break;  // rbsp trailing bits
    int type = 0;
    int size = 0;
    if (!ReadSeiNumber(payload, length, &pos, &type) || !ReadSeiNumber(payload, length, &pos, &size)) {
      return kParse264Malformed;
    }
    // A message claiming more than the unit holds ends the reading.
    if (size > length - pos) {
      Trace::Add(kTraceWarning, kTraceVideoCoding, -1, "H.264 SEI: message %d of %d bytes overruns the unit",
                 type, size);
      return kParse264Malformed;
    }
    const uint8_t* body = payload + pos;
    pos += size;
    if (type == 6) {
      interpret_recovery_point_info(body, size);
      continue;
    }
    parser->sei_messages()[type].assign(body, body + size);
    if (type == 100) {
      interpret_mm_command(body, size);
      parser->mm_string().assign(body, body + size);
    } else if (type == 99) {
      interpret_ref_idx_info(body, size, parser);
    }
  }
  return kParse264Ok;
}

int SEI_264::ProcessSEI(NALU_264* nalu, Parser_264* parser) {
  if (nalu->len < 2) return kParse264Malformed;
  return InterpretSEI(nalu->buf.data() + 1, nalu->len - 1, parser);
}

void Parser_264::AppendSEIRawInfo(std::vector<uint8_t>* out, const std::vector<uint8_t>& payload, int type) {
  for (int t = type; t >= 255; t -= 255) out->push_back(0xFF);
  out->push_back(static_cast<uint8_t>(type % 255));
  const int size = static_cast<int>(payload.size());
  for (int s = size; s >= 255; s -= 255) out->push_back(0xFF);
  out->push_back(static_cast<uint8_t>(size % 255));
  out->insert(out->end(), payload.begin(), payload.end());
}

void Parser_264::GenerateSEIInfo(std::vector<uint8_t>* nal, const std::vector<uint8_t>& raw) {
  int zeros = 0;
  for (uint8_t b : raw) {
    if (zeros >= 2 && b <= 3) {
      nal->push_back(0x03);
      zeros = 0;
    }
    nal->push_back(b);
    zeros = b == 0 ? zeros + 1 : 0;
  }
  nal->push_back(0x80);
}

bool Parser_264::SetMmString(const uint8_t* bytes, int length) {
  if (bytes == nullptr || length <= 0) return false;
  if (static_cast<size_t>(length) > kMaxMmString264) {
    Trace::Add(kTraceWarning, kTraceVideoCoding, -1,
               "H.264: mm string of %d bytes refused (at most %zu)", length, kMaxMmString264);
    return false;
  }
  mm_string_.assign(bytes, bytes + length);
  return true;
}

int Parser_264::GetMmString(uint8_t* dst, int capacity) {
  int n = static_cast<int>(mm_string_.size());
  if (dst == nullptr || capacity < 0) capacity = 0;
  if (n > capacity) n = capacity;
  if (n > 0) memcpy(dst, mm_string_.data(), n);
  mm_string_.clear();
  return n;
}

int Parser_264::CopyNALU(uint8_t* dst, int* dst_length, const uint8_t* src, int* src_offset, int index,
                         int capacity) {
  if (index < 0 || index + 1 >= static_cast<int>(nal_ends_.size())) return -1;
  const int begin = nal_ends_[index];
  const int end = nal_ends_[index + 1];
  const int n = end - begin;
  if (capacity != 0 && *dst_length + n > capacity) return -1;
  memcpy(dst + *dst_length, src + begin, n);
  *dst_length += n;
  *src_offset = end;
  return 0;
}

int Parser_264::BuildSeiNal(const std::map<int, std::vector<uint8_t>>& messages, std::vector<uint8_t>* nal) {
  nal->clear();
  if (messages.empty()) return 0;
  std::vector<uint8_t> raw;
  for (const auto& m : messages) AppendSEIRawInfo(&raw, m.second, m.first);
  *nal = {0, 0, 0, 1, 0x06};
  GenerateSEIInfo(nal, raw);
  return static_cast<int>(messages.size());
}

int Parser_264::WriteWithSei(uint8_t* dst, int capacity, const uint8_t* src, int length,
                             const std::vector<uint8_t>& sei_nal) {
  const int units = static_cast<int>(nal_types_.size());
  if (units == 0 || nal_ends_.back() > length) return -1;
  std::vector<int> sizes, offsets, types, ends(1, 0);
  int out = 0;
  auto copy = [&](int i) -> bool {
    const int begin = nal_ends_[i];
    const int n = nal_ends_[i + 1] - begin;
    if (capacity != 0 && out + n > capacity) return false;
    memcpy(dst + out, src + begin, n);
    sizes.push_back(nal_sizes_[i]);
    offsets.push_back(out + (nal_offsets_[i] - begin));
    types.push_back(nal_types_[i]);
    out += n;
    ends.push_back(out);
    return true;
  };
  int i = 0;
  // Delimiter and parameter sets stay ahead of the SEI unit.
  while (i < units && (nal_types_[i] == 9 || nal_types_[i] == 7 || nal_types_[i] == 8)) {
    if (!copy(i++)) return -1;
  }
  // The encoder's own SEI units: their messages go into the new one.
  while (i < units && nal_types_[i] == 6) ++i;
  if (!sei_nal.empty()) {
    const int n = static_cast<int>(sei_nal.size());
    if (capacity != 0 && out + n > capacity) return -1;
    memcpy(dst + out, sei_nal.data(), n);
    sizes.push_back(n - 4);
    offsets.push_back(out + 4);
    types.push_back(6);
    out += n;
    ends.push_back(out);
  }
  while (i < units) {
    if (!copy(i++)) return -1;
  }
  nal_sizes_ = sizes;
  nal_offsets_ = offsets;
  nal_types_ = types;
  nal_ends_ = ends;
  return out;
}

int Parser_264::AddSeiInfo(uint8_t* dst, int dst_capacity, const uint8_t* src, int length, int frame_id) {
  if (dst == nullptr || src == nullptr || length <= 0 || dst_capacity < length) {
    Trace::Add(kTraceError, kTraceVideoCoding, -1, "H.264 AddSeiInfo: %d bytes do not fit %d", length,
               dst_capacity);
    return -1;
  }
  auto pass_through = [&]() {
    memmove(dst, src, length);
    return length;
  };
  if (last_parse_result_ != kParse264Ok || !slice_in_unit_ || nal_ends_.back() > length) {
    return pass_through();
  }
  const bool is_i = cur_slice_->slice_type == 2;
  const bool is_b = cur_slice_->slice_type == 1;
  int ref_ids[2];
  if (!RegisterCurrentPicture(frame_id, false, ref_ids)) return pass_through();

  std::map<int, std::vector<uint8_t>> messages;
  messages.swap(sei_messages_);
  if (is_i) {
    if (!mm_string_.empty()) messages[100] = mm_string_;
    mm_string_.clear();
  } else {
    std::vector<uint8_t> refs;
    AppendLe32(&refs, static_cast<uint32_t>(ref_ids[0]));
    if (is_b) AppendLe32(&refs, static_cast<uint32_t>(ref_ids[1]));
    messages[99] = refs;
  }
  std::vector<uint8_t> sei_nal;
  BuildSeiNal(messages, &sei_nal);
  if (sei_nal.empty()) return pass_through();
  const int written = WriteWithSei(dst, dst_capacity, src, length, sei_nal);
  if (written < 0) {
    Trace::Add(kTraceWarning, kTraceVideoCoding, -1,
               "H.264 AddSeiInfo: no room for %zu SEI bytes; frame %d sent without them", sei_nal.size(),
               frame_id);
    return pass_through();
  }
  return written;
}

int Parser_264::ReplaceVideoSEI(uint8_t* dst, int capacity, const uint8_t* src, int length,
                                const uint8_t* payload, int payload_length, int type) {
  if (dst == nullptr || src == nullptr || type < 0 || payload_length < 0 ||
      (payload_length > 0 && payload == nullptr)) {
    return -1;
  }
  if (ParseHead(src, length) == kParse264Malformed || nal_types_.empty()) return -1;
  sei_messages_[type].assign(payload, payload + payload_length);
  std::vector<uint8_t> sei_nal;
  BuildSeiNal(sei_messages_, &sei_nal);
  sei_messages_.clear();
  return WriteWithSei(dst, capacity, src, length, sei_nal);
}

int Parser_264::GetVideoSEI(uint8_t* dst, int capacity, const uint8_t* src, int length, int type) {
  if (src == nullptr || ParseHead(src, length) == kParse264Malformed) return 0;
  auto it = sei_messages_.find(type);
  if (it == sei_messages_.end()) return 0;
  const int n = static_cast<int>(it->second.size());
  if (n > capacity || (n > 0 && dst == nullptr)) return -1;
  if (n > 0) memcpy(dst, it->second.data(), n);
  return n;
}

}  // namespace KovraRTC
