// The main queue of the kit's deliveries: blocks queued from any thread run
// one after another, in the order they were queued, on the main thread.
// There is no libdispatch on this runtime: the queue asks the main thread's
// run loop to drain it (performSelectorOnMainThread:, which GNUstep runs in
// order), and a program without a running main loop (a test) drains it
// itself with drain.
#pragma once

#import <Foundation/Foundation.h>

#include <pthread.h>

#include <deque>

typedef void (^KovraMainQueueBlock)(void);

@interface KovraMainQueue : NSObject {
  pthread_mutex_t _lock;
  std::deque<KovraMainQueueBlock>* _blocks;
  BOOL _drainScheduled;
}
// The process's one queue.
+ (KovraMainQueue*)mainQueue;
// Copies the block and queues it; returns at once.
- (void)async:(KovraMainQueueBlock)block;
// Runs every queued block on the calling thread, including those queued
// while it runs; the number run. The run loop calls it on the main thread.
- (NSUInteger)drain;
// Blocks waiting now.
- (NSUInteger)pending;
@end
