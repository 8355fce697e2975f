// Chooses how runs of small VP8 partitions share packets: a binary tree of
// "join the current packet" / "start a new packet" decisions searched for
// the most even packet sizes, with a penalty per packet.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace KovraRTC {

class PartitionTreeNode {
 public:
  enum Children { kLeftChild = 0, kRightChild = 1 };

  static PartitionTreeNode* CreateRootNode(const size_t* size_vector, size_t num_partitions);
  ~PartitionTreeNode();

  int Cost(size_t penalty);
  bool CreateChildren(size_t max_size);
  int NumPackets();
  PartitionTreeNode* GetOptimalNode(size_t max_size, size_t penalty);

  PartitionTreeNode* parent() const { return parent_; }
  PartitionTreeNode* left_child() const { return children_[kLeftChild]; }
  PartitionTreeNode* right_child() const { return children_[kRightChild]; }
  size_t this_size() const { return this_size_; }
  bool packet_start() const { return packet_start_; }
  void set_max_parent_size(int size) { max_parent_size_ = size; }
  void set_min_parent_size(int size) { min_parent_size_ = size; }
  void set_packet_start(bool value) { packet_start_ = value; }

 private:
  PartitionTreeNode(PartitionTreeNode* parent, const size_t* size_vector, size_t num_partitions, size_t this_size);

  PartitionTreeNode* parent_;
  PartitionTreeNode* children_[2];
  size_t this_size_;
  const size_t* size_vector_;
  size_t num_partitions_;
  int max_parent_size_;
  int min_parent_size_;
  bool packet_start_;
};

class Vp8PartitionAggregator {
 public:
  typedef std::vector<size_t> ConfigVec;

  // Partitions first_partition_idx..last_partition_idx of the sizes given.
  Vp8PartitionAggregator(const std::vector<size_t>& partition_sizes, size_t first_partition_idx,
                         size_t last_partition_idx);
  ~Vp8PartitionAggregator();

  void SetPriorMinMax(int min_size, int max_size);
  // A packet number for each partition of the run.
  ConfigVec FindOptimalConfiguration(size_t max_size, size_t penalty);
  // Smallest and largest packet of the configuration, with the priors
  // (negative: none).
  void CalcMinMax(const ConfigVec& config, int* min_size, int* max_size) const;
  // How many equal fragments a large partition should be cut into.
  static size_t CalcNumberOfFragments(size_t large_partition_size, size_t max_payload_size, size_t penalty,
                                      int min_size, int max_size);

 private:
  PartitionTreeNode* root_;
  size_t num_partitions_;
  std::vector<size_t> size_vector_;
  size_t largest_partition_size_;
};

}  // namespace KovraRTC
