#import "engine/objc/KovraMainQueue.h"

#include <Block.h>

@implementation KovraMainQueue

+ (KovraMainQueue*)mainQueue {
  static KovraMainQueue* queue = nil;
  static pthread_once_t once = PTHREAD_ONCE_INIT;
  struct Maker {
    static void make() { queue = [[KovraMainQueue alloc] init]; }
  };
  pthread_once(&once, &Maker::make);
  return queue;
}

- (id)init {
  self = [super init];
  if (self == nil) return nil;
  pthread_mutex_init(&_lock, nullptr);
  _blocks = new std::deque<KovraMainQueueBlock>();
  return self;
}

- (void)dealloc {
  for (KovraMainQueueBlock b : *_blocks) Block_release(b);
  delete _blocks;
  pthread_mutex_destroy(&_lock);
  [super dealloc];
}

- (void)async:(KovraMainQueueBlock)block {
  if (block == nullptr) return;
  KovraMainQueueBlock copied = Block_copy(block);
  BOOL schedule = NO;
  pthread_mutex_lock(&_lock);
  _blocks->push_back(copied);
  if (!_drainScheduled) {
    _drainScheduled = YES;
    schedule = YES;
  }
  pthread_mutex_unlock(&_lock);
  // One pending request covers every block queued before it runs.
  if (schedule) {
    [self performSelectorOnMainThread:@selector(drainFromRunLoop)
                           withObject:nil
                        waitUntilDone:NO];
  }
}

- (void)drainFromRunLoop {
  [self drain];
}

- (NSUInteger)drain {
  NSUInteger ran = 0;
  for (;;) {
    pthread_mutex_lock(&_lock);
    if (_blocks->empty()) {
      _drainScheduled = NO;
      pthread_mutex_unlock(&_lock);
      return ran;
    }
    KovraMainQueueBlock next = _blocks->front();
    _blocks->pop_front();
    pthread_mutex_unlock(&_lock);
    @autoreleasepool {
      next();
    }
    Block_release(next);
    ++ran;
  }
}

- (NSUInteger)pending {
  pthread_mutex_lock(&_lock);
  NSUInteger n = _blocks->size();
  pthread_mutex_unlock(&_lock);
  return n;
}

@end
