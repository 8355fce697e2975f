// Access units and decodability.
#include "media/video_coding/codecs/h264/parser/parser_264.h"

#include <cstring>

#include "media/base/system/trace/trace.h"

namespace KovraRTC {

// Splits an access unit into NAL units, keeps its parameter sets and latest slice, and judges
// whether the picture can be decoded from the references held. ParseHead lists the units and gives
// those it knows to an object for their type. IsDecodable then calls RegisterCurrentPicture, which
// saves the reference state, tries the picture against it and either keeps the change or rolls it
// back. ParseHead has to run first, because registration works on the cur_slice_ it leaves behind.
Parser_264::Parser_264() = default;

// Pictures are owned through raw pointers, each by just one of dpb_, pool_ and cur_pic_; one held
// in two places would be freed twice. The reference lists only borrow.
Parser_264::~Parser_264() {
  for (int i = 0; i < dpb_count_; ++i) delete dpb_[i];
  for (Picture_264* p : pool_) delete p;
  delete cur_pic_;
}

// A parameter set may be replaced after the slice that uses it, within the
// same access unit or before the next one: the slice was read with the old
// set and keeps pointing at it, so the old set is retired, not freed, while
// that slice is current.
void Parser_264::StoreSps(std::unique_ptr<SPS_264> sps) {
  const int id = sps->seq_parameter_set_id;
  if (id < 0 || id >= kMaxSps264) return;
  // If the same id is replaced again, the table entry is no longer the slice's, so it is freed and
  // retired_sps_ keeps the one in use.
  if (cur_slice_ && sps_table_[id] && cur_slice_->active_sps == sps_table_[id].get())
    retired_sps_ = std::move(sps_table_[id]);
  sps_table_[id] = std::move(sps);
}

void Parser_264::StorePps(std::unique_ptr<PPS_264> pps) {
  const int id = pps->pic_parameter_set_id;
  if (id < 0 || id >= kMaxPps264) return;
  if (cur_slice_ && pps_table_[id] && cur_slice_->active_pps == pps_table_[id].get())
    retired_pps_ = std::move(pps_table_[id]);
  pps_table_[id] = std::move(pps);
}

void Parser_264::SetRefExpectations(bool ref0, uint32_t id0, bool ref1, uint32_t id1) {
  ref0_expected_ = ref0;
  ref0_frame_id_ = id0;
  ref1_expected_ = ref1;
  ref1_frame_id_ = id1;
}

int Parser_264::ParseHead(const uint8_t* data, int size) {
  last_parse_result_ = kParse264Ok;
  if (data == nullptr || size < 1) return kParse264Ok;
  nal_sizes_.clear();
  nal_offsets_.clear();
  nal_types_.clear();
  // Starts with 0, so listed unit i spans nal_ends_[i] to nal_ends_[i + 1], and this vector is one
  // longer than the others.
  nal_ends_.assign(1, 0);
  // The messages describe this access unit only.
  sei_messages_.clear();
  slice_in_unit_ = false;
  if (static_cast<int>(nalu_.buf.size()) < size) nalu_.buf.resize(size);

  // A NAL unit cannot end in a zero byte, so trailing zeros are padding. Input of zeros alone
  // yields no units and kParse264Ok.
  int end = size;
  while (end > 0 && data[end - 1] == 0) --end;

  int result = kParse264Ok;
  int pos = 0;
  while (pos < end) {
    const int unit_start = pos;
    const int next = nalu_.read_one_nalu(data, end, pos);
    if (next < 0) {
      Trace::Add(kTraceWarning, kTraceVideoCoding, -1, "H.264: bad NAL unit at byte %d", pos);
      last_parse_result_ = kParse264Malformed;
      return kParse264Malformed;
    }
    pos = next;
    if (nalu_.raw_len == 0) continue;
    nal_sizes_.push_back(nalu_.raw_len);
    nal_offsets_.push_back(nalu_.offset);
    nal_types_.push_back(nalu_.nal_unit_type);
    nal_ends_.push_back(next);

    int rc = kParse264Ok;
    switch (nalu_.nal_unit_type) {
      case 1:
      case 5:
        cur_slice_ = std::make_unique<Slice_264>();
        rc = cur_slice_->ProcessSlice(&nalu_, this);
        if (rc == kParse264Malformed && nalu_.truncated) {
          // A header longer than the prefix: read the whole unit.
          nalu_.full_slices = true;
          // pos has already moved on, so the second read starts from unit_start. A new slice
          // object follows, because the failed attempt may have filled some fields.
          nalu_.read_one_nalu(data, end, unit_start);
          nalu_.full_slices = false;
          cur_slice_ = std::make_unique<Slice_264>();
          rc = cur_slice_->ProcessSlice(&nalu_, this);
        }
        if (rc == kParse264Ok || rc == kParse264Untracked) slice_in_unit_ = true;
        break;
      case 6:
        cur_sei_ = std::make_unique<SEI_264>();
        // The result is ignored, so a bad SEI message does not reject the unit.
        cur_sei_->ProcessSEI(&nalu_, this);
        break;
      case 7:
        cur_sps_ = std::make_unique<SPS_264>();
        rc = cur_sps_->ProcessSPS(&nalu_, this);
        break;
      case 8:
        cur_pps_ = std::make_unique<PPS_264>();
        rc = cur_pps_->ProcessPPS(&nalu_, this);
        break;
      default:
        break;
    }
    // Stops at once, but parameter sets stored earlier in this unit remain in the tables.
    if (rc == kParse264Malformed) {
      last_parse_result_ = rc;
      return rc;
    }
    // An untracked feature is remembered, but the rest of the unit is still
    // listed so that rewriting it loses nothing.
    if (rc == kParse264Untracked) result = rc;
  }
  last_parse_result_ = result;
  return result;
}

// For example, pic_init_qp_minus26 of -2 and slice_qp_delta of 4 give 28.
int Parser_264::CalculateSliceQp(bool valid) {
  if (!valid || !cur_slice_ || !cur_slice_->active_pps) return -1;
  return 26 + cur_slice_->active_pps->pic_init_qp_minus26 + cur_slice_->slice_qp_delta;
}

bool Parser_264::get_parsed_ref_idx() {
  if (cur_slice_ && cur_slice_->slice_type == 2) {
    i_frame_seen_ = true;
    return true;
  }
  return reorder_Ref();
}

// Needs a current slice, which is dereferenced unchecked. An id of -3 in ref_ids means no
// reference.
bool Parser_264::RegisterCurrentPicture(int frame_id, bool apply_sei_expectations, int ref_ids[2]) {
  const Slice_264& slice = *cur_slice_;
  ref_ids[0] = ref_ids[1] = -3;
  // Must precede every step that alters the reference state, or the rollback below would have
  // nothing to return to.
  dpb_save();
  cur_pic_ = pop_unused();
  cur_pic_->frame_num = slice.frame_num;
  cur_pic_->pic_num = slice.frame_num;
  cur_pic_->frame_id = frame_id;

  bool decodable = decode_POC();
  if (decodable) decodable = check_DPB(slice.frame_num) == 0;
  if (decodable) {
    if (slice.slice_type == 2) {
      i_frame_seen_ = true;
    } else {
      decodable = reorder_Ref();
      if (decodable && apply_sei_expectations) {
        if (ref0_expected_) {
          decodable = ref_list0[0] != nullptr &&
                      static_cast<uint32_t>(ref_list0[0]->frame_id) == ref0_frame_id_;
        }
        if (decodable && ref1_expected_ && slice.slice_type == 1) {
          decodable = ref_list1[0] != nullptr &&
                      static_cast<uint32_t>(ref_list1[0]->frame_id) == ref1_frame_id_;
        }
      }
      if (decodable) {
        // The ids are copied out now because the lists are cleared before the store is updated.
        if (ref_list0[0]) ref_ids[0] = ref_list0[0]->frame_id;
        if (slice.slice_type == 1 && ref_list1[0]) ref_ids[1] = ref_list1[0]->frame_id;
      }
    }
  }
  // The lists point into the store, which is about to change.
  for (int i = 0; i < 16; ++i) ref_list0[i] = ref_list1[i] = nullptr;
  if (decodable) {
    update_DPB();
    dpb_restore(true);
    qp = CalculateSliceQp(true);
    last_poc_ = cur_pic_->poc;
    const SPS_264* sps = slice.active_sps;
    last_num_reorder_frames_ =
        (sps->vui_parameters_present_flag && sps->vui.bitstream_restriction_flag)
            ? sps->vui.max_num_reorder_frames
            : 0;
    // Operation 5 empties the reference store much as an IDR picture does, so both are reported
    // alike.
    last_is_idr_ = slice.idr_flag || mmco5_seen_;
  } else {
    dpb_restore(false);
    qp = -1;
  }
  // A picture that entered the store now belongs to it; otherwise it returns to the pool. Clearing
  // cur_pic_ then keeps the destructor from freeing it as well.
  if (!cur_pic_->in_store) push_unused(cur_pic_);
  cur_pic_ = nullptr;
  return decodable;
}

bool Parser_264::IsDecodable(const uint8_t* data, int size, int frame_id) {
  const int rc = ParseHead(data, size);
  // Untracked units are let through without being registered, so the store does not change.
  if (rc == kParse264Untracked) return true;
  if (rc != kParse264Ok) return false;
  // Nothing to judge without a slice; the store stays as it was.
  if (!slice_in_unit_) return false;
  int ref_ids[2];
  return RegisterCurrentPicture(frame_id, true, ref_ids);
}

}  // namespace KovraRTC
