/*
 * Replaces the engine's entry table at start with the product's table plus five video entries, if
 * the option was given. The entries must be set before an engine reads them, so this is done in
 * start and not on demand.
 */
#include "tests/e2e/host/test_video_entries.h"

#include "engine/rtc/media/chat_engine_lib.h"
#include "media/video_engine/send/external_video_source.h"
#include "media/video_engine/participant_manager.h"

namespace kovra {
namespace testhost {

int test_video_entries::parse_option(int, char** argv, int index, std::string&) {
  if (std::string(argv[index]) != "--test-video-entries") return 0;
  enabled_ = true;
  return 1;
}

const char* test_video_entries::usage() const {
  return "  --test-video-entries    bind the media library's video entries too (views,\n"
         "                          render factory), for video between two test hosts\n";
}

int test_video_entries::start(agent::rtc_engine_agent&, std::string&) {
  // Without the option the table isn't set at all, so entries set elsewhere stay in force.
  if (!enabled_) return 0;
  // Before any page can initialize an engine: nothing reads the entries yet.
  rtc::ChatEngineEntries entries = rtc::ChatEngineEntries::product();
  // The leading :: picks the global functions of the media library. Entries not assigned here keep
  // the product's values.
  entries.userManagerPendingView = &::userManagerPendingView;
  entries.userManagerClearUserViews = &::userManagerClearUserViews;
  entries.userManagerBindUserView = &::userManagerBindUserView;
  entries.registerVideoRenderFactory = &::registerVideoRenderFactory;
  entries.registerVideoFrameObserver = &::registerVideoFrameObserver;
  rtc::ChatEngineLib::setEntriesForTesting(entries);
  return 0;
}

void test_video_entries::stop() {}

}  // namespace testhost
}  // namespace kovra
