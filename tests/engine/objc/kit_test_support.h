// What the kit's tests share: the recording engine put in through the
// kit's engine entries (engines counted, kept until the test ends), a
// delegate that records every message it gets with the thread it came on,
// and a fixture that leaves no shared kit and no queued delivery behind.
#pragma once

#import <Foundation/Foundation.h>

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#import "engine/objc/KovraMainQueue.h"
#import "engine/objc/KovraRtcEngineKit.h"
#include "tests/fakes/recording_kit_engine.h"

namespace kit_test {

using kovra::fakes::RecordingKitEngine;

inline std::vector<RecordingKitEngine*>& engines() {
  static std::vector<RecordingKitEngine*> made;
  return made;
}
// What the next engines answer to queryInterface (-7: as an engine that
// never started).
inline std::atomic<int>& nextQueryResult() {
  static std::atomic<int> result{0};
  return result;
}
inline kovra::rtc::IRtcEngineEx* makeEngine() {
  auto* engine = new RecordingKitEngine();
  engine->setQueryResult(nextQueryResult());
  engines().push_back(engine);
  return engine;
}
inline std::atomic<int>& viewClears() {
  static std::atomic<int> n{0};
  return n;
}
inline int clearViews(void* target) {
  if (target == nullptr) ++viewClears();
  return 0;
}
inline const char* mediaVersion(int*) { return "media 4.2"; }

// Engines that outlive the test (the extension's shared kit keeps its own
// until the process ends).
inline std::vector<RecordingKitEngine*>& keptEngines() {
  static std::vector<RecordingKitEngine*> kept;
  return kept;
}

inline RecordingKitEngine* engineOf(KovraRtcEngineKit* kit) {
  return static_cast<RecordingKitEngine*>(kit.engine);
}

// Installs the recording engine; at the end destroys the shared kit, runs
// what is still queued and frees the engines.
class KitTest : public ::testing::Test {
 protected:
  void SetUp() override {
    pool_ = [[NSAutoreleasePool alloc] init];
    const KovraRtcEngineEntries entries = {&makeEngine, nullptr, &mediaVersion, &clearViews};
    previous_ = KovraRtcSetEngineEntries(&entries);
    [[KovraMainQueue mainQueue] drain];
  }
  void TearDown() override {
    [KovraRtcEngineKit destroy];
    [[KovraMainQueue mainQueue] drain];
    KovraRtcSetEngineEntries(&previous_);
    nextQueryResult() = 0;
    for (RecordingKitEngine* e : engines()) {
      bool kept = false;
      for (RecordingKitEngine* k : keptEngines()) kept = kept || k == e;
      if (!kept) delete e;
    }
    engines().clear();
    [pool_ drain];
  }
  size_t made() const { return engines().size(); }

  KovraRtcEngineEntries previous_;
  NSAutoreleasePool* pool_ = nil;
};

}  // namespace kit_test

// Records every delegate message as one text, and on which thread it came.
@interface KovraRecordingDelegate : NSObject <KovraRtcEngineDelegate> {
  NSMutableArray* _events;
  BOOL _allOnMainThread;
  BOOL _noneOnMainThread;
}
- (std::vector<std::string>)events;
- (BOOL)allOnMainThread;
- (BOOL)noneOnMainThread;
- (void)note:(NSString*)event;
@end

// Answers no delegate message at all.
@interface KovraSilentDelegate : NSObject <KovraRtcEngineDelegate>
@end
