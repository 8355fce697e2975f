// The process-wide set of SSRCs in use; every RTP sender draws its SSRC and
// its RTX SSRC here so that no two streams of the process share one.
#pragma once

#include <cstdint>
#include <memory>
#include <random>
#include <set>

namespace KovraRTC {

class CriticalSectionWrapper;

enum CountOperation { kRelease = 0, kAddRef = 1, kAddRefNoCreate = 2 };

class SSRCDatabase {
 public:
  static SSRCDatabase* GetSSRCDatabase();
  static void ReturnSSRCDatabase();

  // Never 0, 0xFFFFFFFF or a value in use.
  uint32_t CreateSSRC();
  int32_t RegisterSSRC(uint32_t ssrc);
  int32_t ReturnSSRC(uint32_t ssrc);

  // Reference counting of the one instance: kAddRef creates it, the last
  // kRelease deletes it, kAddRefNoCreate on none answers null.
  static SSRCDatabase* GetStaticInstance(CountOperation count_operation);

 private:
  SSRCDatabase();
  ~SSRCDatabase();

  std::unique_ptr<CriticalSectionWrapper> crit_;
  std::set<uint32_t> ssrcs_;
  std::mt19937 random_;
};

}  // namespace KovraRTC
