/*
 * Assigns consecutive small partitions to packets by searching a binary tree in which each level
 * places one more partition, and separately picks the fragment count for a large one. The
 * aggregator copies the sizes of its run, and the tree nodes point into that copy. GetOptimalNode
 * grows the tree while searching and returns a leaf; FindOptimalConfiguration then reads the
 * decisions back by following the parents. Prior sizes must be set before the search, since
 * children copy them when created.
 */
#include "media/video_transport/rtp_rtcp/format/vp8_partition_aggregator.h"

#include <algorithm>
#include <climits>

namespace KovraRTC {

PartitionTreeNode::PartitionTreeNode(PartitionTreeNode* parent, const size_t* size_vector, size_t num_partitions,
                                     size_t this_size)
    : parent_(parent),
      this_size_(this_size),
      size_vector_(size_vector),
      num_partitions_(num_partitions),
      max_parent_size_(0),
      min_parent_size_(INT_MAX),
      packet_start_(false) {
  children_[kLeftChild] = nullptr;
  children_[kRightChild] = nullptr;
}

// Needs at least one partition. With exactly one, the pointer to the remaining sizes is one past
// the end, but it is not read because num_partitions_ is 0.
PartitionTreeNode* PartitionTreeNode::CreateRootNode(const size_t* size_vector, size_t num_partitions) {
  PartitionTreeNode* root = new PartitionTreeNode(nullptr, &size_vector[1], num_partitions - 1, size_vector[0]);
  root->set_packet_start(true);
  return root;
}

PartitionTreeNode::~PartitionTreeNode() {
  delete children_[kLeftChild];
  delete children_[kRightChild];
}

// The cost is the spread of packet sizes plus a penalty per packet. Before the last partition is
// placed, the open packet can still grow, so it counts towards the maximum but not the minimum.
// For a leaf with closed packets of 300 and 500 bytes, an open one of 400 and a penalty of 10, the
// cost is 500 - 300 + 3 * 10 = 230.
int PartitionTreeNode::Cost(size_t penalty) {
  const int this_size = static_cast<int>(this_size_);
  int cost;
  if (num_partitions_ == 0) {
    cost = std::max(max_parent_size_, this_size) - std::min(min_parent_size_, this_size);
  } else {
    cost = std::max(max_parent_size_, this_size) - min_parent_size_;
  }
  return cost + NumPackets() * static_cast<int>(penalty);
}

bool PartitionTreeNode::CreateChildren(size_t max_size) {
  bool children_added = false;
  if (num_partitions_ > 0) {
    if (this_size_ + size_vector_[0] <= max_size) {
      children_[kLeftChild] =
          new PartitionTreeNode(this, &size_vector_[1], num_partitions_ - 1, this_size_ + size_vector_[0]);
      children_[kLeftChild]->set_max_parent_size(max_parent_size_);
      children_[kLeftChild]->set_min_parent_size(min_parent_size_);
      children_[kLeftChild]->set_packet_start(false);
      children_added = true;
    }
    // Starting a new packet closes the current one, so its size enters the range passed to the
    // right child; the left child keeps the old range because its packet is still open. A packet
    // without bytes is not closed.
    if (this_size_ > 0) {
      children_[kRightChild] = new PartitionTreeNode(this, &size_vector_[1], num_partitions_ - 1, size_vector_[0]);
      children_[kRightChild]->set_max_parent_size(std::max(max_parent_size_, static_cast<int>(this_size_)));
      children_[kRightChild]->set_min_parent_size(std::min(min_parent_size_, static_cast<int>(this_size_)));
      children_[kRightChild]->set_packet_start(true);
      children_added = true;
    }
  }
  return children_added;
}

int PartitionTreeNode::NumPackets() {
  // The root's packet is counted here, as the loop stops before reaching the root.
  int packets = 1;
  for (PartitionTreeNode* node = this; node->parent_ != nullptr; node = node->parent_)
    if (node->packet_start_) ++packets;
  return packets;
}

PartitionTreeNode* PartitionTreeNode::GetOptimalNode(size_t max_size, size_t penalty) {
  CreateChildren(max_size);
  PartitionTreeNode* left = children_[kLeftChild];
  PartitionTreeNode* right = children_[kRightChild];
  if (left == nullptr && right == nullptr) return this;
  if (left == nullptr) return right->GetOptimalNode(max_size, penalty);
  if (right == nullptr) return left->GetOptimalNode(max_size, penalty);
  PartitionTreeNode* first = left;
  PartitionTreeNode* second = right;
  // On equal cost the left child, which joins the current packet, is searched first.
  if (right->Cost(penalty) < left->Cost(penalty)) std::swap(first, second);
  first = first->GetOptimalNode(max_size, penalty);
  // Costs only grow down the tree: a branch already dearer than the first
  // solution cannot hold a better one.
  if (second->Cost(penalty) <= first->Cost(penalty)) {
    second = second->GetOptimalNode(max_size, penalty);
    if (second->Cost(penalty) < first->Cost(penalty)) first = second;
  }
  return first;
}

Vp8PartitionAggregator::Vp8PartitionAggregator(const std::vector<size_t>& partition_sizes,
                                               size_t first_partition_idx, size_t last_partition_idx)
    : root_(nullptr),
      num_partitions_(last_partition_idx - first_partition_idx + 1),
      size_vector_(partition_sizes.begin() + first_partition_idx,
                   partition_sizes.begin() + last_partition_idx + 1),
      largest_partition_size_(0) {
  for (size_t s : size_vector_) largest_partition_size_ = std::max(largest_partition_size_, s);
  root_ = PartitionTreeNode::CreateRootNode(size_vector_.data(), num_partitions_);
}

Vp8PartitionAggregator::~Vp8PartitionAggregator() { delete root_; }

void Vp8PartitionAggregator::SetPriorMinMax(int min_size, int max_size) {
  root_->set_min_parent_size(min_size);
  root_->set_max_parent_size(max_size);
}

// The walk from leaf to root meets one node per partition, last partition first. Sizes 100, 200
// and 900 with a limit of 1000 give {0, 0, 1}: the leaf starts packet 1, and the two nodes above
// it belong to packet 0.
Vp8PartitionAggregator::ConfigVec Vp8PartitionAggregator::FindOptimalConfiguration(size_t max_size,
                                                                                   size_t penalty) {
  PartitionTreeNode* opt = root_->GetOptimalNode(max_size, penalty);
  ConfigVec config_vector(num_partitions_, 0);
  PartitionTreeNode* temp_node = opt;
  size_t packet_index = static_cast<size_t>(opt->NumPackets() - 1);
  for (size_t i = num_partitions_; i > 0 && temp_node != nullptr; --i) {
    config_vector[i - 1] = packet_index;
    if (temp_node->packet_start() && packet_index > 0) --packet_index;
    temp_node = temp_node->parent();
  }
  return config_vector;
}

void Vp8PartitionAggregator::CalcMinMax(const ConfigVec& config, int* min_size, int* max_size) const {
  if (*min_size < 0) *min_size = INT_MAX;
  if (*max_size < 0) *max_size = 0;
  size_t i = 0;
  while (i < config.size()) {
    size_t this_size = 0;
    size_t j = 0;
    while (i + j < config.size() && config[i] == config[i + j]) {
      this_size += size_vector_[i + j];
      ++j;
    }
    i += j;
    *min_size = std::min(*min_size, static_cast<int>(this_size));
    *max_size = std::max(*max_size, static_cast<int>(this_size));
  }
}

size_t Vp8PartitionAggregator::CalcNumberOfFragments(size_t large_partition_size, size_t max_payload_size,
                                                     size_t penalty, int min_size, int max_size) {
  const size_t min_number_of_fragments = (large_partition_size + max_payload_size - 1) / max_payload_size;
  // Without an earlier packet size there is nothing to match, so the fewest fragments win. This
  // also keeps zero out of the division below.
  if (min_size <= 0 || max_size < 0) return min_number_of_fragments;
  const size_t max_number_of_fragments = (large_partition_size + min_size - 1) / min_size;
  size_t num_fragments = 0;
  int64_t best_cost = INT64_MAX;
  // Each count costs its penalty plus the distance of its fragment size from the range min_size to
  // max_size. For 2500 bytes, a limit of 1000, a range of 400 to 600 and a penalty of 10, 4
  // fragments of 625 cost 65, 5 of 500 cost 50 and 6 of 417 cost 60, so 5 is chosen.
  for (size_t n = min_number_of_fragments; n <= max_number_of_fragments; ++n) {
    const int64_t fragment_size = static_cast<int64_t>((large_partition_size + n - 1) / n);
    int64_t cost = static_cast<int64_t>(n * penalty);
    if (fragment_size < min_size) {
      cost += min_size - fragment_size;
    } else if (fragment_size > max_size) {
      cost += fragment_size - max_size;
    }
    if (fragment_size <= static_cast<int64_t>(max_payload_size) && cost < best_cost) {
      num_fragments = n;
      best_cost = cost;
    }
  }
  // If min_size is above the payload limit, the range of counts can be empty, and the minimum
  // count is used.
  return num_fragments > 0 ? num_fragments : min_number_of_fragments;
}

}  // namespace KovraRTC
