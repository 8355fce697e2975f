// GNUstep base's configuration names this header for the blocks runtime
// when it was built for the newer Objective-C runtime; Debian ships the
// runtime's functions in BlocksRuntime's own header only.
#pragma once
#include <Block.h>
