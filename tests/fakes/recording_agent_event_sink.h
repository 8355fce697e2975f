// A stand-in for the agent behind its event handler: keeps the flags and the
// local uid in plain fields, answers the video channel lookup from a set of
// uids, and writes every send and every clear_channels into one ordered list
// of actions ("send:<text>", "clear"). With connected false it behaves like
// an agent without a control connection: sends return -3 and leave no
// trace. Tests set the public fields before they drive the handler.
#pragma once

#include <cstdint>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "agent/rtc_engine_agent_event_handler.h"

namespace kovra {
namespace fakes {

class RecordingAgentEventSink : public agent::rtc_engine_agent_event_sink {
 public:
  int send_message(const std::string& text) override {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!connected) return -3;
    actions_.push_back("send:" + text);
    sent_.push_back(text);
    return 0;
  }
  bool has_video_channel(uint32_t uid) const override {
    std::lock_guard<std::mutex> lock(mutex_);
    return channels.count(uid) != 0;
  }
  void clear_channels() override {
    std::lock_guard<std::mutex> lock(mutex_);
    channels.clear();
    actions_.push_back("clear");
  }
  bool is_joining() const override { return joining; }
  void set_joining(bool value) override { joining = value; }
  void set_in_channel(bool value) override { in_channel = value; }
  uint32_t local_uid() const override { return uid; }
  void set_local_uid(uint32_t value) override { uid = value; }
  bool dynamic_key_mode() const override { return dynamic_key; }

  std::vector<std::string> sent() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return sent_;
  }
  std::vector<std::string> actions() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return actions_;
  }

  // Set directly by tests.
  bool connected = true;
  bool joining = false;
  bool in_channel = false;
  bool dynamic_key = false;
  uint32_t uid = 0;
  std::set<uint32_t> channels;

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> sent_;
  std::vector<std::string> actions_;
};

}  // namespace fakes
}  // namespace kovra
