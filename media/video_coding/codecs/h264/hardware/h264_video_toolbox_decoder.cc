/*
 * Turns Annex B frames into platform samples, decodes them and delivers I420 pictures in
 * presentation order. Decode takes the format from leading parameter sets, rebuilds the session
 * when it changes, and sends each sample with a heap record of its timestamp, rotation and order.
 * The session's callback brings that record to OnDecodedFrame, which converts the picture and
 * passes it to OutputOneFrame for reordering; the frame that comes back free is kept for the next
 * picture. lock_ guards the state shared with the session thread, but format_ and session_ are
 * used without it, so Decode, Reset, Release and the flush call must not overlap.
 */
#include "media/video_coding/codecs/h264/hardware/h264_video_toolbox_decoder.h"

#include <libyuv/convert.h>

#include <algorithm>
#include <utility>
#include <vector>

#include "media/base/system/trace/trace.h"

namespace KovraRTC {

namespace {

namespace vt = video_toolbox;

// Carries what the session does not hand back with a picture. Decode allocates one per frame, and
// the output callback frees it.
struct DecodeRecord {
  H264VideoToolboxDecoder* decoder;
  uint32_t timestamp;
  int rotation;
  uint32_t order_count;
  bool idr;
};

void DecompressionOutput(void* /*context*/, void* source_ref, vt::Status status, vt::PixelBuffer* picture) {
  // Taking ownership first frees the record on each path, including when OnDecodedFrame returns
  // early on a failed picture.
  std::unique_ptr<DecodeRecord> record(static_cast<DecodeRecord*>(source_ref));
  if (!record) return;
  record->decoder->OnDecodedFrame(status, picture, record->timestamp, record->rotation,
                                  record->order_count, record->idr);
}

}  // namespace

// Leaves offset_ on the first start code and next_offset_ on the one after it, or on length_ if
// there is none. For 00 00 00 01 67 AA 00 00 01 68 BB these are 0 and 6, so the first payload is
// the two bytes 67 AA.
AnnexBBufferReader::AnnexBBufferReader(const uint8_t* data, size_t length)
    : data_(data), length_(data == nullptr ? 0 : length), offset_(0), next_offset_(0) {
  offset_ = FindNextNaluHeader(0);
  // Skipping 3 bytes gets past the current start code, so it is not found again.
  next_offset_ = FindNextNaluHeader(offset_ + 3);
}

// Returns the position of the next start code at or after offset, or length_ when there is none. A
// 4-byte code is reported at its first zero, which keeps that zero out of the payload before it.
size_t AnnexBBufferReader::FindNextNaluHeader(size_t offset) const {
  if (offset + 4 > length_) return length_;
  size_t p = offset;
  while (p + 4 <= length_) {
    // A byte above 1 cannot be part of a start code, so none can begin at p, p + 1 or p + 2, and
    // the scan jumps over all three.
    if (data_[p + 2] > 1) {
      p += 3;
    } else if (data_[p] == 0 && data_[p + 1] == 0 && data_[p + 2] == 1) {
      return p;
    } else if (data_[p] == 0 && data_[p + 1] == 0 && data_[p + 2] == 0 && data_[p + 3] == 1) {
      return p;
    } else {
      ++p;
    }
  }
  return length_;
}

size_t AnnexBBufferReader::StartCodeSize() const {
  // At least one byte has to follow a 3-byte code, so the reads below stay inside the buffer.
  if (offset_ + 3 >= length_) return 0;
  if (data_[offset_] == 0 && data_[offset_ + 1] == 0 && data_[offset_ + 2] == 1) return 3;
  if (offset_ + 4 <= length_ && data_[offset_] == 0 && data_[offset_ + 1] == 0 &&
      data_[offset_ + 2] == 0 && data_[offset_ + 3] == 1) {
    return 4;
  }
  return 0;
}

bool AnnexBBufferReader::ReadNalu(const uint8_t** out, size_t* out_length) {
  if (BytesRemaining() < 4) return false;
  const size_t start = StartCodeSize();
  if (start == 0) return false;
  *out = data_ + offset_ + start;
  *out_length = next_offset_ - offset_ - start;
  // At the end both offsets settle on length_, so BytesRemaining is 0 and further calls keep
  // returning false.
  offset_ = next_offset_;
  next_offset_ = FindNextNaluHeader(offset_ + 3);
  return true;
}

bool AvccBufferWriter::WriteNalu(const uint8_t* data, size_t length) {
  // written_ grows only after this check and so never passes capacity_, which keeps the
  // subtraction from wrapping. A unit that does not fit leaves the buffer untouched.
  if (capacity_ - written_ < length + 4 || capacity_ < written_) return false;
  uint8_t* p = dst_ + written_;
  p[0] = static_cast<uint8_t>(length >> 24);
  p[1] = static_cast<uint8_t>(length >> 16);
  p[2] = static_cast<uint8_t>(length >> 8);
  p[3] = static_cast<uint8_t>(length);
  std::copy(data, data + length, p + 4);
  written_ += length + 4;
  return true;
}

// Looks at the first NAL unit only: skips the zeros, expects the 1 that ends the start code, and
// takes the type from the low five bits of the next byte. 0x67 gives 7, an SPS; 8 is a PPS.
bool H264AnnexBBufferHasVideoFormatDescription(const uint8_t* data, size_t length) {
  size_t i = 0;
  while (i < length && data[i] == 0) ++i;
  if (i >= length || data[i] != 1 || i + 1 >= length) return false;
  const int type = data[i + 1] & 0x1f;
  return type == 7 || type == 8;
}

// Goes by position: the first unit is used as the SPS and the second as the PPS. The 4 passed
// below is the size of the length prefix and has to match what AvccBufferWriter writes.
vt::FormatDescription* CreateVideoFormatDescription(const uint8_t* data, size_t length) {
  if (!H264AnnexBBufferHasVideoFormatDescription(data, length)) return nullptr;
  AnnexBBufferReader reader(data, length);
  const uint8_t* sps = nullptr;
  const uint8_t* pps = nullptr;
  size_t sps_size = 0, pps_size = 0;
  if (!reader.ReadNalu(&sps, &sps_size)) {
    Trace::Add(kTraceError, kTraceVideoCoding, 0, "Failed to read SPS");
    return nullptr;
  }
  if (!reader.ReadNalu(&pps, &pps_size)) {
    Trace::Add(kTraceError, kTraceVideoCoding, 0, "Failed to read PPS");
    return nullptr;
  }
  vt::FormatDescription* description = nullptr;
  if (vt::FormatDescription::CreateFromH264ParameterSets(
          {std::vector<uint8_t>(sps, sps + sps_size), std::vector<uint8_t>(pps, pps + pps_size)}, 4,
          &description) != vt::kNoErr) {
    Trace::Add(kTraceError, kTraceVideoCoding, 0, "Failed to create video format description.");
    return nullptr;
  }
  return description;
}

bool H264AnnexBBufferToCMSampleBuffer(const uint8_t* data, size_t length, vt::FormatDescription* format,
                                      vt::SampleBuffer** out) {
  if (out == nullptr || format == nullptr) return false;
  *out = nullptr;
  AnnexBBufferReader reader(data, length);
  // Parameter sets and SEI are not part of the sample.
  for (;;) {
    if (reader.BytesRemaining() < 4) break;
    const size_t start = reader.StartCodeSize();
    if (start == 0) break;
    const int type = data[reader.offset() + start] & 0x1f;
    // Only units ahead of the first one of another type are skipped; the parameter sets among them
    // have already reached the session through its format.
    if (type != 7 && type != 8 && type != 6) break;
    const uint8_t* skip = nullptr;
    size_t skip_size = 0;
    if (!reader.ReadNalu(&skip, &skip_size)) {
      Trace::Add(kTraceError, kTraceVideoCoding, 0, "Failed to read SPS/PPS/SEI");
      return false;
    }
  }
  const size_t block_size = reader.BytesRemaining() + (reader.StartCodeSize() == 3 ? 1 : 0);
  std::vector<uint8_t> block(block_size);
  AvccBufferWriter writer(block.data(), block.size());
  const uint8_t* nalu = nullptr;
  size_t nalu_size = 0;
  while (reader.ReadNalu(&nalu, &nalu_size)) {
    if (!writer.WriteNalu(nalu, nalu_size)) break;
  }
  if (vt::SampleBuffer::Create(block.data(), writer.BytesWritten(), format, false, false, out) !=
      vt::kNoErr) {
    Trace::Add(kTraceError, kTraceVideoCoding, 0, "Failed to create sample buffer.");
    return false;
  }
  return true;
}

H264VideoToolboxDecoder::H264VideoToolboxDecoder() {
  // Slots always hold a frame object, never null; a slot counts as empty when its frame has zero
  // size.
  for (auto& s : slots_) s.reset(new H264VideoToolboxFrame());
}

H264VideoToolboxDecoder::~H264VideoToolboxDecoder() {
  DestroyDecompressionSession();
  if (format_ != nullptr) format_->Release();
}

int32_t H264VideoToolboxDecoder::RegisterDecodeCompleteCallback(DecodedImageCallback* callback) {
  std::lock_guard<std::mutex> l(lock_);
  callback_ = callback;
  return 0;
}

void H264VideoToolboxDecoder::DestroyDecompressionSession() {
  if (session_ != nullptr) {
    session_->Invalidate();
    delete session_;
    session_ = nullptr;
  }
}

int H264VideoToolboxDecoder::ResetDecompressionSession() {
  DestroyDecompressionSession();
  // Without a format there is nothing to build a session from. This is not an error: Decode makes
  // the session once parameter sets arrive.
  if (format_ == nullptr) return 0;
  if (vt::DecompressionSession::Create(format_, vt::kPixelFormatNV12FullRange, &DecompressionOutput,
                                       this, &session_) != vt::kNoErr) {
    session_ = nullptr;
    return -1;
  }
  std::lock_guard<std::mutex> l(lock_);
  // Pictures still held from the old session are dropped, so they cannot mix with the order counts
  // of the new one.
  for (auto& s : slots_) s.reset(new H264VideoToolboxFrame());
  return 0;
}

int32_t H264VideoToolboxDecoder::Decode(const EncodedImage& image, bool, const RTPFragmentationHeader*,
                                        const CodecSpecificInfo* info, int64_t) {
  if (image.buffer == nullptr || image.length == 0) return -1;
  if (H264AnnexBBufferHasVideoFormatDescription(image.buffer, image.length)) {
    vt::FormatDescription* description = CreateVideoFormatDescription(image.buffer, image.length);
    if (description != nullptr) {
      // Repeated, identical parameter sets keep the running session and the pictures held for
      // reordering. Only a real change rebuilds it, and format_ then takes over the reference that
      // the new description came with.
      if (format_ == nullptr || !format_->Equal(description)) {
        if (format_ != nullptr) format_->Release();
        format_ = description;
        if (ResetDecompressionSession() < 0) return -1;
      } else {
        description->Release();
      }
    }
  }
  if (format_ == nullptr) {
    Trace::Add(kTraceWarning, kTraceVideoCoding, 0, "Missing video format. Frame with sps/pps required.");
    return -1;
  }
  if (session_ == nullptr) return -1;
  vt::SampleBuffer* sample = nullptr;
  if (!H264AnnexBBufferToCMSampleBuffer(image.buffer, image.length, format_, &sample)) return -1;
  // Without H.264 info the order count stays 0, idr stays false and depth_ keeps its last value.
  DecodeRecord* record = new DecodeRecord{this, image.timeStamp, image.rotation, 0, false};
  if (info != nullptr && info->codecType == kVideoCodecH264) {
    std::lock_guard<std::mutex> l(lock_);
    depth_ = std::max(0, info->codecSpecific.H264.reorder_depth);
    record->order_count = static_cast<uint32_t>(info->codecSpecific.H264.order_count);
    record->idr = info->codecSpecific.H264.idr_frame;
  }
  const vt::Status status = session_->DecodeFrame(sample, record);
  sample->Release();
  if (status != vt::kNoErr) {
    // On failure the record is freed here; on success it belongs to the output callback and must
    // not be touched again.
    delete record;
    Trace::Add(kTraceError, kTraceVideoCoding, 0, "Failed to decode frame with code: %d", status);
    return -1;
  }
  return 0;
}

void H264VideoToolboxDecoder::OnDecodedFrame(vt::Status status, vt::PixelBuffer* picture,
                                             uint32_t timestamp, int rotation, uint32_t order_count,
                                             bool idr) {
  if (status != vt::kNoErr || picture == nullptr) {
    Trace::Add(kTraceError, kTraceVideoCoding, 0, "Failed to decode frame. Status: %d", status);
    return;
  }
  const int w = picture->WidthOfPlane(0);
  const int h = picture->HeightOfPlane(0);
  // The frame delivered last time is refilled: its planes are already the
  // right size (a fresh 720p frame is 1.4 MB to allocate and fault in).
  std::unique_ptr<H264VideoToolboxFrame> current;
  {
    std::lock_guard<std::mutex> l(lock_);
    // Moving the spare out under the lock leaves null behind, so no other call can fill the same
    // frame.
    current = std::move(spare_);
  }
  if (current == nullptr) current.reset(new H264VideoToolboxFrame());
  if (current->frame->CreateEmptyFrame(w, h, w, (w + 1) / 2, (w + 1) / 2) < 0) return;
  picture->LockBaseAddress(true);
  const int rc = libyuv::NV12ToI420(picture->BaseAddressOfPlane(0), picture->BytesPerRowOfPlane(0),
                                    picture->BaseAddressOfPlane(1), picture->BytesPerRowOfPlane(1),
                                    current->frame->buffer(kYPlane), w, current->frame->buffer(kUPlane),
                                    (w + 1) / 2, current->frame->buffer(kVPlane), (w + 1) / 2, w, h);
  // Unlocked before the result is checked, so the failure path releases the picture too.
  picture->UnlockBaseAddress();
  if (rc != 0) {
    // A picture that did not convert is not shown.
    Trace::Add(kTraceError, kTraceVideoCoding, 0, "Error converting NV12 to I420: %d", rc);
    return;
  }
  current->order_count = order_count;
  current->idr = idr;
  current->frame->set_timestamp(timestamp);
  current->frame->set_rotation(rotation);
  int depth;
  {
    std::lock_guard<std::mutex> l(lock_);
    // Copied in a short scope because OutputOneFrame takes lock_ itself, and std::mutex cannot be
    // locked twice by one thread.
    depth = depth_;
  }
  std::unique_ptr<H264VideoToolboxFrame> done = OutputOneFrame(std::move(current), depth);
  std::lock_guard<std::mutex> l(lock_);
  if (done != nullptr) {
    done->order_count = 0;
    done->idr = false;
    spare_ = std::move(done);
  }
}

// Occupied slots are contiguous from slot 0 and in arrival order; the search and the shift below
// rely on it. lock_ is held while the callback runs, so the callback must not call decoder methods
// that take it.
std::unique_ptr<H264VideoToolboxFrame> H264VideoToolboxDecoder::OutputOneFrame(
    std::unique_ptr<H264VideoToolboxFrame> current, int depth) {
  std::lock_guard<std::mutex> l(lock_);
  if (callback_ == nullptr) return current;
  // Five slots can serve a depth of at most 4, since a picture is chosen only once depth + 1 are
  // held. Deeper streams go out in arrival order.
  if (depth > 4) {
    callback_->Decoded(uid_, *current->frame);
    return current;
  }
  int slot = -1;
  for (int i = 0; i < kReorderSlots; ++i) {
    if (slots_[i]->Empty()) {
      slot = i;
      break;
    }
  }
  if (slot < 0) {
    // Five held: nothing beyond the fifth slot, the current frame goes out.
    callback_->Decoded(uid_, *current->frame);
    return current;
  }
  // The new picture goes into the slot, and current now holds the empty frame that was there.
  std::swap(slots_[slot], current);
  const int held = slot + 1;
  // Until more than depth pictures are held, slot 0 is delivered but stays held. With a depth of 2
  // this covers the first two pictures, and the third starts the choice below.
  if (held <= depth) {
    callback_->Decoded(uid_, *slots_[0]->frame);
    return current;
  }
  int candidate = 0;
  for (int i = 1; i < kReorderSlots && !slots_[i]->Empty(); ++i) {
    // Order counts start again at an IDR picture, so it and what follows are not compared with the
    // pictures before it. Without an IDR in the way, held counts 4, 2 and 8 give slot 1, the 2.
    if (slots_[i]->idr) break;
    if (slots_[i]->order_count < slots_[candidate]->order_count) candidate = i;
  }
  // current becomes the picture to deliver, and the empty frame takes its slot, so no slot ends up
  // null.
  std::swap(slots_[candidate], current);
  // The emptied slot moves to the end; the others keep their order.
  std::unique_ptr<H264VideoToolboxFrame> emptied = std::move(slots_[candidate]);
  for (int i = candidate; i + 1 < kReorderSlots; ++i) slots_[i] = std::move(slots_[i + 1]);
  slots_[kReorderSlots - 1] = std::move(emptied);
  // Output timestamps keep increasing.
  int smallest = -1;
  for (int i = 0; i < kReorderSlots; ++i) {
    if (slots_[i]->Empty()) continue;
    const uint32_t ts = slots_[i]->frame->timestamp();
    if (ts < current->frame->timestamp() &&
        (smallest < 0 || ts < slots_[smallest]->frame->timestamp())) {
      smallest = i;
    }
  }
  // If the chosen picture has timestamp 9000 and a held one has 6000, the two are exchanged: 6000
  // goes out now and 9000 stays for later.
  if (smallest >= 0) {
    const uint32_t ts = slots_[smallest]->frame->timestamp();
    slots_[smallest]->frame->set_timestamp(current->frame->timestamp());
    current->frame->set_timestamp(ts);
  }
  callback_->Decoded(uid_, *current->frame);
  return current;
}

int32_t H264VideoToolboxDecoder::Release() {
  // Waits before taking lock_, because pictures still on their way need that lock in
  // OnDecodedFrame; waiting while holding it would deadlock. They still reach the callback, which
  // is cleared only afterwards.
  if (session_ != nullptr) session_->WaitForAsynchronousFrames();
  DestroyDecompressionSession();
  if (format_ != nullptr) {
    format_->Release();
    format_ = nullptr;
  }
  std::lock_guard<std::mutex> l(lock_);
  callback_ = nullptr;
  return 0;
}

int32_t H264VideoToolboxDecoder::Reset() {
  ResetDecompressionSession();
  return 0;
}

// Waits for pictures still inside the session; those held in the reorder slots stay there.
void H264VideoToolboxDecoder::FlushRemainmingFrames() {
  if (session_ != nullptr) session_->WaitForAsynchronousFrames();
}

}  // namespace KovraRTC
