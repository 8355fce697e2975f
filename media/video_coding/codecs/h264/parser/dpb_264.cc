// Reference picture tracking: order counts, the picture store, reference
// lists and marking, as a decoder would keep them, without decoding.
#include <algorithm>

#include "media/video_coding/codecs/h264/parser/parser_264.h"

namespace KovraRTC {

Picture_264* Parser_264::pop_unused() {
  Picture_264* p;
  if (!pool_.empty()) {
    p = pool_.back();
    pool_.pop_back();
  } else {
    p = new Picture_264;
  }
  *p = Picture_264();
  return p;
}

void Parser_264::push_unused(Picture_264* picture) {
  if (picture == nullptr) return;
  picture->in_store = false;
  if (static_cast<int>(pool_.size()) < kPicturePool264) {
    pool_.push_back(picture);
  } else {
    delete picture;
  }
}

void Parser_264::ReleasePicture(int index) {
  if (index < 0 || index >= dpb_count_) return;
  push_unused(dpb_[index]);
  for (int i = index; i + 1 < dpb_count_; ++i) dpb_[i] = dpb_[i + 1];
  dpb_[--dpb_count_] = nullptr;
}

int Parser_264::OldestShortTermIndex() const {
  for (int i = 0; i < dpb_count_; ++i) {
    if (!dpb_[i]->is_long_term) return i;
  }
  return -1;
}

void Parser_264::clear_DPB() {
  while (dpb_count_ > 0) ReleasePicture(dpb_count_ - 1);
  for (int i = 0; i < 16; ++i) ref_list0[i] = ref_list1[i] = nullptr;
}

void Parser_264::reinit_Parser() {
  clear_DPB();
  last_ref_frame_num_ = -1;
  stored_width_ = stored_height_ = 0;
  prev_poc_lsb_ = prev_poc_msb_ = 0;
  prev_frame_num_ = -1;
  frame_num_offset_ = 0;
  mmco5_seen_ = false;
}

void Parser_264::dpb_save() {
  saved_.pictures.clear();
  for (int i = 0; i < dpb_count_; ++i) saved_.pictures.push_back(*dpb_[i]);
  saved_.last_ref_frame_num = last_ref_frame_num_;
  saved_.stored_width = stored_width_;
  saved_.stored_height = stored_height_;
  saved_.prev_poc_lsb = prev_poc_lsb_;
  saved_.prev_poc_msb = prev_poc_msb_;
  saved_.prev_frame_num = prev_frame_num_;
  saved_.frame_num_offset = frame_num_offset_;
  saved_.mmco5_seen = mmco5_seen_;
}

void Parser_264::dpb_restore(bool keep) {
  if (!keep) {
    clear_DPB();
    for (const Picture_264& saved : saved_.pictures) {
      Picture_264* p = pop_unused();
      *p = saved;
      p->in_store = true;
      dpb_[dpb_count_++] = p;
    }
    last_ref_frame_num_ = saved_.last_ref_frame_num;
    stored_width_ = saved_.stored_width;
    stored_height_ = saved_.stored_height;
    prev_poc_lsb_ = saved_.prev_poc_lsb;
    prev_poc_msb_ = saved_.prev_poc_msb;
    prev_frame_num_ = saved_.prev_frame_num;
    frame_num_offset_ = saved_.frame_num_offset;
    mmco5_seen_ = saved_.mmco5_seen;
  }
  saved_.pictures.clear();
}

bool Parser_264::decode_POC() {
  const Slice_264& slice = *cur_slice_;
  const SPS_264* sps = slice.active_sps;
  if (sps == nullptr) return false;
  switch (sps->pic_order_cnt_type) {
    case 0: {
      const int max_lsb = 1 << (sps->log2_max_pic_order_cnt_lsb_minus4 + 4);
      int prev_msb = prev_poc_msb_;
      int prev_lsb = prev_poc_lsb_;
      if (slice.idr_flag || mmco5_seen_) prev_msb = prev_lsb = 0;
      const int lsb = slice.pic_order_cnt_lsb;
      int msb = prev_msb;
      if (lsb < prev_lsb && prev_lsb - lsb >= max_lsb / 2) {
        msb = prev_msb + max_lsb;
      } else if (lsb > prev_lsb && lsb - prev_lsb > max_lsb / 2) {
        msb = prev_msb - max_lsb;
      }
      // Order counts only grow within an IDR period; a stream that pushes
      // them out of range (only a damaged or hostile one can) is refused.
      if (msb > (1 << 29) || msb < -(1 << 29)) return false;
      cur_pic_->poc = msb + lsb;
      if (!slice.non_reference) {
        prev_poc_msb_ = msb;
        prev_poc_lsb_ = lsb;
      }
      return true;
    }
    case 2: {
      int offset;
      if (slice.idr_flag) {
        offset = 0;
      } else {
        const int prev_offset = mmco5_seen_ ? 0 : frame_num_offset_;
        const int prev_frame_num = mmco5_seen_ ? 0 : prev_frame_num_;
        offset = prev_frame_num > slice.frame_num ? prev_offset + sps->max_frame_num : prev_offset;
      }
      if (offset > (1 << 29)) return false;
      frame_num_offset_ = offset;
      cur_pic_->poc = slice.idr_flag ? 0 : 2 * (offset + slice.frame_num) - (slice.non_reference ? 1 : 0);
      prev_frame_num_ = slice.frame_num;
      return true;
    }
    default:
      return false;
  }
}

void Parser_264::update_Pic_Num(int frame_num) {
  const int max_frame_num = cur_slice_->active_sps->max_frame_num;
  for (int i = 0; i < dpb_count_; ++i) {
    Picture_264* p = dpb_[i];
    if (p->is_long_term) {
      p->pic_num = p->long_term_frame_idx;
    } else {
      p->pic_num = p->frame_num > frame_num ? p->frame_num - max_frame_num : p->frame_num;
    }
  }
}

void Parser_264::insert_frame(Picture_264* picture) {
  if (dpb_count_ >= kMaxRefFrames264) {
    const int oldest = OldestShortTermIndex();
    ReleasePicture(oldest >= 0 ? oldest : dpb_count_ - 1);
  }
  int at = dpb_count_;
  if (picture->is_long_term) {
    // Long-term pictures lead, in descending index.
    at = 0;
    while (at < dpb_count_ && dpb_[at]->is_long_term &&
           dpb_[at]->long_term_frame_idx > picture->long_term_frame_idx) {
      ++at;
    }
  }
  for (int i = dpb_count_; i > at; --i) dpb_[i] = dpb_[i - 1];
  dpb_[at] = picture;
  ++dpb_count_;
  dpb_[dpb_count_] = nullptr;
  picture->in_store = true;
}

void Parser_264::remove_frame(int long_term_frame_idx, int frame_num) {
  for (int i = 0; i < dpb_count_; ++i) {
    const Picture_264* p = dpb_[i];
    if (long_term_frame_idx >= 0 ? (p->is_long_term && p->long_term_frame_idx == long_term_frame_idx)
                                 : (!p->is_long_term && p->frame_num == frame_num)) {
      ReleasePicture(i);
      return;
    }
  }
}

int Parser_264::check_DPB(int frame_num) {
  const Slice_264& slice = *cur_slice_;
  const SPS_264& sps = *slice.active_sps;
  if (stored_width_ != sps.width || stored_height_ != sps.height) {
    // Nothing before the first I picture (or after a size change) can be
    // predicted from what is held.
    if (slice.slice_type != 2) return -1;
    // The order count of this picture is already worked out; keep it.
    const int lsb = prev_poc_lsb_, msb = prev_poc_msb_, fn = prev_frame_num_, off = frame_num_offset_;
    reinit_Parser();
    prev_poc_lsb_ = lsb;
    prev_poc_msb_ = msb;
    prev_frame_num_ = fn;
    frame_num_offset_ = off;
  }
  if (slice.idr_flag) {
    clear_DPB();
    return 0;
  }
  if (last_ref_frame_num_ < 0) return 0;
  if (frame_num == last_ref_frame_num_) return -1;
  update_Pic_Num(frame_num);
  const int max_frame_num = sps.max_frame_num;
  const int expected = (last_ref_frame_num_ + 1) % max_frame_num;
  if (frame_num == expected) return 0;

  // Frames were lost: hold undecodable placeholders in their places, as a
  // decoder does for gaps in frame_num, so pictures predicted from them are
  // judged undecodable. Only the last num_ref_frames of them can survive the
  // sliding window, so that many are enough.
  const int window = std::max(1, sps.num_ref_frames);
  int missing = (frame_num - expected + max_frame_num) % max_frame_num;
  int first = expected;
  int poc = dpb_count_ > 0 ? dpb_[dpb_count_ - 1]->poc : 0;
  if (missing > window) {
    first = (expected + missing - window) % max_frame_num;
    poc += 2 * (missing - window);
    missing = window;
  }
  for (int k = 0; k < missing; ++k) {
    if (dpb_count_ >= window) {
      const int oldest = OldestShortTermIndex();
      if (oldest < 0) break;
      ReleasePicture(oldest);
    }
    Picture_264* p = pop_unused();
    p->frame_num = (first + k) % max_frame_num;
    poc += 2;
    p->poc = poc;
    p->decodable = false;
    insert_frame(p);
    last_ref_frame_num_ = p->frame_num;
  }
  update_Pic_Num(frame_num);
  return 0;
}

bool Parser_264::build_default_list() {
  const Slice_264& slice = *cur_slice_;
  std::vector<Picture_264*> st;
  std::vector<Picture_264*> lt;
  for (int i = 0; i < dpb_count_; ++i) (dpb_[i]->is_long_term ? lt : st).push_back(dpb_[i]);
  std::sort(lt.begin(), lt.end(), [](const Picture_264* a, const Picture_264* b) {
    return a->long_term_frame_idx < b->long_term_frame_idx;
  });
  std::vector<Picture_264*> l0;
  std::vector<Picture_264*> l1;
  if (slice.slice_type == 0 || slice.slice_type == 3) {
    std::sort(st.begin(), st.end(), [](const Picture_264* a, const Picture_264* b) { return a->pic_num > b->pic_num; });
    l0 = st;
  } else if (slice.slice_type == 1) {
    const int poc = cur_pic_->poc;
    std::vector<Picture_264*> before;
    std::vector<Picture_264*> after;
    for (Picture_264* p : st) (p->poc < poc ? before : after).push_back(p);
    std::sort(before.begin(), before.end(), [](const Picture_264* a, const Picture_264* b) { return a->poc > b->poc; });
    std::sort(after.begin(), after.end(), [](const Picture_264* a, const Picture_264* b) { return a->poc < b->poc; });
    l0 = before;
    l0.insert(l0.end(), after.begin(), after.end());
    l1 = after;
    l1.insert(l1.end(), before.begin(), before.end());
    l1.insert(l1.end(), lt.begin(), lt.end());
  }
  l0.insert(l0.end(), lt.begin(), lt.end());
  if (slice.slice_type == 1 && l1.size() > 1 && l1.size() == l0.size() && std::equal(l1.begin(), l1.end(), l0.begin())) {
    std::swap(l1[0], l1[1]);
  }
  for (size_t i = 0; i < l0.size() && i < 16; ++i) ref_list0[i] = l0[i];
  for (size_t i = 0; i < l1.size() && i < 16; ++i) ref_list1[i] = l1[i];
  return true;
}

bool Parser_264::reorder_Ref() {
  const Slice_264& slice = *cur_slice_;
  for (int i = 0; i < 16; ++i) ref_list0[i] = ref_list1[i] = nullptr;
  if (!build_default_list()) return false;
  const int max_frame_num = slice.active_sps->max_frame_num;
  const int curr = slice.frame_num;
  const int lists = slice.slice_type == 1 ? 2 : 1;
  for (int list = 0; list < lists; ++list) {
    Picture_264** ref = list ? ref_list1 : ref_list0;
    const int active = slice.num_ref_idx_active[list];
    if (active < 1 || active > 16) return false;
    if (slice.ref_pic_list_reordering_flag[list]) {
      Picture_264* work[17] = {};
      for (int i = 0; i < active; ++i) work[i] = ref[i];
      int pred = curr;
      int ref_idx = 0;
      for (int c = 0; c < slice.num_reorder_commands[list] && ref_idx < active; ++c) {
        const int idc = slice.modification_of_pic_nums_idc[list][c];
        Picture_264* pic = nullptr;
        if (idc == 0 || idc == 1) {
          const int abs_diff = slice.abs_diff_pic_num_minus1[list][c] + 1;
          int no_wrap;
          if (idc == 0) {
            no_wrap = pred - abs_diff;
            if (no_wrap < 0) no_wrap += max_frame_num;
          } else {
            no_wrap = pred + abs_diff;
            if (no_wrap >= max_frame_num) no_wrap -= max_frame_num;
          }
          pred = no_wrap;
          const int pic_num = no_wrap > curr ? no_wrap - max_frame_num : no_wrap;
          for (int i = 0; i < dpb_count_; ++i) {
            if (!dpb_[i]->is_long_term && dpb_[i]->pic_num == pic_num) pic = dpb_[i];
          }
        } else if (idc == 2) {
          for (int i = 0; i < dpb_count_; ++i) {
            if (dpb_[i]->is_long_term && dpb_[i]->long_term_frame_idx == slice.long_term_pic_num[list][c]) {
              pic = dpb_[i];
            }
          }
        } else {
          break;
        }
        if (pic == nullptr) return false;
        for (int i = active; i > ref_idx; --i) work[i] = work[i - 1];
        work[ref_idx++] = pic;
        int n = ref_idx;
        for (int i = ref_idx; i <= active; ++i) {
          if (work[i] != pic) work[n++] = work[i];
        }
        for (int i = n; i <= active; ++i) work[i] = nullptr;
      }
      for (int i = 0; i < 16; ++i) ref[i] = i < active ? work[i] : nullptr;
    }
    for (int i = 0; i < active; ++i) {
      if (ref[i] == nullptr || !ref[i]->decodable) return false;
    }
  }
  return true;
}

void Parser_264::update_DPB() {
  const Slice_264& slice = *cur_slice_;
  const SPS_264& sps = *slice.active_sps;
  stored_width_ = sps.width;
  stored_height_ = sps.height;
  if (slice.non_reference) return;
  mmco5_seen_ = false;
  Picture_264* cur = cur_pic_;
  if (slice.idr_flag) {
    if (slice.long_term_reference_flag) {
      cur->is_long_term = true;
      cur->long_term_frame_idx = 0;
    }
  } else if (slice.adaptive_ref_pic_marking_mode_flag) {
    const int curr_pic_num = slice.frame_num;
    for (const DecRefPicMarking_t& op : slice.dec_ref_pic_marking_buffer) {
      switch (op.memory_management_control_operation) {
        case 1: {
          const int pic_num = curr_pic_num - (op.difference_of_pic_nums_minus1 + 1);
          for (int i = 0; i < dpb_count_; ++i) {
            if (!dpb_[i]->is_long_term && dpb_[i]->pic_num == pic_num) {
              ReleasePicture(i);
              break;
            }
          }
          break;
        }
        case 2:
          remove_frame(op.long_term_pic_num, -1);
          break;
        case 3: {
          const int pic_num = curr_pic_num - (op.difference_of_pic_nums_minus1 + 1);
          int found = -1;
          for (int i = 0; i < dpb_count_; ++i) {
            if (!dpb_[i]->is_long_term && dpb_[i]->pic_num == pic_num) found = i;
          }
          if (found < 0) break;
          Picture_264* p = dpb_[found];
          for (int i = found; i + 1 < dpb_count_; ++i) dpb_[i] = dpb_[i + 1];
          dpb_[--dpb_count_] = nullptr;
          remove_frame(op.long_term_frame_idx, -1);
          p->is_long_term = true;
          p->long_term_frame_idx = op.long_term_frame_idx;
          p->pic_num = op.long_term_frame_idx;
          insert_frame(p);
          break;
        }
        case 4:
          for (int i = dpb_count_ - 1; i >= 0; --i) {
            if (dpb_[i]->is_long_term && dpb_[i]->long_term_frame_idx >= op.max_long_term_frame_idx_plus1) {
              ReleasePicture(i);
            }
          }
          break;
        case 5:
          clear_DPB();
          mmco5_seen_ = true;
          break;
        case 6:
          remove_frame(op.long_term_frame_idx, -1);
          cur->is_long_term = true;
          cur->long_term_frame_idx = op.long_term_frame_idx;
          break;
        default:
          break;
      }
    }
  } else {
    const int window = std::max(1, sps.num_ref_frames);
    if (dpb_count_ >= window) {
      const int oldest = OldestShortTermIndex();
      if (oldest >= 0) ReleasePicture(oldest);
    }
  }
  if (mmco5_seen_) {
    // After operation 5 the picture counts as frame 0 with order count 0.
    cur->frame_num = 0;
    cur->pic_num = 0;
    cur->poc = 0;
    prev_frame_num_ = 0;
  }
  cur->pic_num = cur->is_long_term ? cur->long_term_frame_idx : cur->frame_num;
  insert_frame(cur);
  last_ref_frame_num_ = cur->frame_num;
}

}  // namespace KovraRTC
