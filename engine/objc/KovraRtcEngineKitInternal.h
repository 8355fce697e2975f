// What the kit's own sources (the bridge, the device watchers, the
// extension) use of the kit beyond its public interface.
#pragma once

#import "engine/objc/KovraRtcEngineKit.h"

@interface KovraRtcEngineKit (Internal)
// A Block_copy of the block that getter returns, taken under the callback
// lock (the caller Block_releases it), or nil.
- (id)kovraCopyBlock:(SEL)getter;
// The delegate, retained (the caller releases it), when it is set and
// responds to selector; else nil. Taken under the callback lock.
- (id)kovraRetainedDelegate:(SEL)selector;
// Sets up the kit's locks; every initialiser calls it first.
- (void)kovraPrepareLocks;
// Stops the watchers and releases the managers, the engine and the handler.
- (void)kovraTearDown;
// Writes a line to the engine log (info), when the engine is there.
- (void)kovraLog:(const char*)text;
@end
