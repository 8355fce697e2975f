// The extension's shared kit (one per process, never emptied, apart from
// the kit's own slot) and the main-queue stand-in on its own.
#import "tests/engine/objc/kit_test_support.h"

#include <thread>
#include <vector>

#import "engine/objc/KovraExtension.h"

using kit_test::KitTest;
using kit_test::engineOf;

namespace {

class KovraKitExtension : public KitTest {};

TEST_F(KovraKitExtension, SharedExtensionKitOutlivesDestroyAndTakesTheLastDelegate) {
  KovraRecordingDelegate* first = [[KovraRecordingDelegate new] autorelease];
  KovraRecordingDelegate* second = [[KovraRecordingDelegate new] autorelease];
  KovraRtcEngineKit* a = [KovraRtcEngineKit sharedEngineWithAppId:@"one" extensionDelegate:first];
  kit_test::keptEngines().push_back(engineOf(a));
  kovra::rtc::IRtcEngineEx* engine = a.engine;
  const size_t madeBefore = made();
  KovraRtcEngineKit* b = [KovraRtcEngineKit sharedEngineWithAppId:@"two" extensionDelegate:second];
  EXPECT_EQ(a, b);
  EXPECT_EQ((id)b.kovraRtcEngineDelegate, (id)second);
  EXPECT_EQ(made(), madeBefore) << "no second engine";

  KovraRtcEngineKit* own = [KovraRtcEngineKit sharedEngineWithAppId:@"kit" delegate:nil];
  EXPECT_NE(own, a) << "the kit's own slot is another";
  [KovraRtcEngineKit destroy];
  EXPECT_EQ([a enableMainQueueDispatch:NO], 7) << "the kit's own slot is empty now";
  EXPECT_TRUE([a isDispatchedMainQueue]);
  KovraRtcEngineKit* c = [KovraRtcEngineKit sharedEngineWithAppId:@"three" extensionDelegate:nil];
  EXPECT_EQ(c, a);
  EXPECT_EQ(c.engine, engine) << "destroy does not see the extension's kit";
  EXPECT_EQ(engineOf(c)->releases(), 0);
}

TEST(KovraMainQueue, RunsEveryProducersBlocksInOrderIncludingThoseQueuedWhileDraining) {
  KovraMainQueue* queue = [KovraMainQueue mainQueue];
  [queue drain];
  constexpr int kProducers = 4;
  constexpr int kEach = 500;
  std::vector<int> seen[kProducers];
  std::vector<int>* slots = seen;
  std::vector<std::thread> producers;
  for (int p = 0; p < kProducers; ++p) {
    producers.emplace_back([p, queue, slots] {
      for (int i = 0; i < kEach; ++i) {
        [queue async:^{ slots[p].push_back(i); }];
      }
    });
  }
  for (auto& t : producers) t.join();
  EXPECT_EQ([queue pending], static_cast<NSUInteger>(kProducers * kEach));
  __block int nested = 0;
  [queue async:^{
    [queue async:^{ ++nested; }];
  }];
  EXPECT_EQ([queue drain], static_cast<NSUInteger>(kProducers * kEach + 2));
  EXPECT_EQ(nested, 1);
  for (int p = 0; p < kProducers; ++p) {
    ASSERT_EQ(seen[p].size(), static_cast<size_t>(kEach)) << p;
    for (int i = 0; i < kEach; ++i) ASSERT_EQ(seen[p][i], i) << "producer " << p;
  }
  EXPECT_EQ([queue pending], 0u);
}

}  // namespace
