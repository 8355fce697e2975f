// Keeps X protocol errors (a window closed meanwhile, a bad id from outside)
// from ending the process: while a trap lives on a thread, errors on that
// thread are recorded instead of reported. Outside any trap an error is
// written as one trace line and otherwise ignored.
#pragma once

typedef struct _XDisplay Display;

namespace KovraRTC {

class XErrorTrap {
 public:
  explicit XErrorTrap(Display* display);
  ~XErrorTrap();
  XErrorTrap(const XErrorTrap&) = delete;
  XErrorTrap& operator=(const XErrorTrap&) = delete;

  // Waits for the server to answer everything sent so far, then gives the
  // first error code seen since the trap began (0: none).
  int GetLastErrorAndDisable();

 private:
  Display* display_;
  bool enabled_;
};

// Installs the process-wide handler (once).
void InstallX11ErrorHandler();

}  // namespace KovraRTC
