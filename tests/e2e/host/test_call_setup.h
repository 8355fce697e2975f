// What the test host adds so that a page can complete a join on this
// machine: the recording media engine in place of the media library this
// build doesn't have yet (a call's media start then succeeds), and engine
// parameters applied as soon as a page has initialized the engine, before
// the page sees the acknowledgement (to point the engine at a loopback
// service on free ports, for example).
//
//   --test-media-engine          the recording media engine
//   --test-zelk HOST:PORT        control server, HOST inside 127.0.0.0/8
//   --test-report HOST:PORT      report server (a collector), HOST inside 127.0.0.0/8
//   --test-parameters JSON       an object of engine parameters
//
// Never shipped: it is built with the tests only.
#pragma once

#include <memory>
#include <string>

#include "agent/net_engine_event_handler.h"
#include "hosts/linux/host_main.h"

namespace kovra {
namespace fakes {
class RecordingChatEngine;
}  // namespace fakes

namespace testhost {

class test_call_setup final : public host::host_extension, public agent::net_engine_event_handler {
 public:
  test_call_setup();
  ~test_call_setup() override;
  test_call_setup(const test_call_setup&) = delete;
  test_call_setup& operator=(const test_call_setup&) = delete;

  // host_extension (main thread).
  int parse_option(int argc, char** argv, int index, std::string& error) override;
  const char* usage() const override;
  int start(agent::rtc_engine_agent& agent, std::string& error) override;
  // Gives the servers back to the agent, which unbinds itself when it goes.
  void stop() override;

  // The parameters applied after every successful "initialize" (compact
  // JSON object; empty when none were given).
  std::string parameters() const;
  // Before start: the media engine's view entries and render factory
  // registration go to the real participant table instead of being
  // recorded.
  void use_participant_entries(bool on) { participant_entries_ = on; }
  // The recording media engine (null without --test-media-engine).
  fakes::RecordingChatEngine* engine() const { return engine_.get(); }

  // net_engine_event_handler: in front of the agent while parameters are
  // to be applied, passing everything through (server threads).
  bool on_channel_validate() override;
  bool is_channel_alive(agent::channel_context* context) override;
  void on_channel_established(agent::channel_context* context, bool reset) override;
  int on_channel_message(agent::channel_context* context, const std::string& message,
                         std::string& reply) override;
  void on_channel_closed(agent::channel_context* context) override;

 private:
  bool media_engine_ = false;
  bool participant_entries_ = false;
  // Merged JSON object of --test-zelk and every --test-parameters.
  std::string parameters_;
  agent::rtc_engine_agent* agent_ = nullptr;
  bool in_front_ = false;
  // Outlives the agent's engines: the host releases the agent before this
  // extension goes.
  std::unique_ptr<fakes::RecordingChatEngine> engine_;
};

// "HOST:PORT" with HOST a dotted IPv4 address inside 127.0.0.0/8 and PORT
// 1 to 65535; false otherwise.
bool parse_loopback_endpoint(const std::string& text, std::string& host, int& port);

}  // namespace testhost
}  // namespace kovra
