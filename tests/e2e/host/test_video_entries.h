// With --test-video-entries the engine binds the media library's video
// entries (the participant table's views, the render factory and the video
// frame observer) beside the product's own, so that two test hosts with the
// real media engine render each other's video to their pages. The product
// leaves them unbound until its video engine is wired to the engine core.
//
// Never shipped: it is built with the tests only.
#pragma once

#include <string>

#include "hosts/linux/host_main.h"

namespace kovra {
namespace testhost {

class test_video_entries final : public host::host_extension {
 public:
  int parse_option(int argc, char** argv, int index, std::string& error) override;
  const char* usage() const override;
  int start(agent::rtc_engine_agent& agent, std::string& error) override;
  void stop() override;

 private:
  bool enabled_ = false;
};

}  // namespace testhost
}  // namespace kovra
