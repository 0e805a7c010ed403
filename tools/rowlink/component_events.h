// The Rowlink component's event reports, caught on their way to the event log, so that
// rowlink can tell on stderr why an exchange failed.
#pragma once

#include <vector>

#include "platform/eventlog/json_text.h"

namespace tessaly::tools {

// The component, loaded into this process, chooses its event log from $TESSALY_EVENTLOG
// when it first reports. Constructed before the component is created, the capture points
// that variable at a private in-memory file (after this program's own event log has been
// chosen from the user's setting), so that Collect can read the component's entries and pass
// them on. Without an in-memory file the component reports where the user's setting says
// and nothing is caught.
class ComponentEventCapture {
 public:
  ComponentEventCapture();
  ~ComponentEventCapture();
  ComponentEventCapture(const ComponentEventCapture&) = delete;
  ComponentEventCapture& operator=(const ComponentEventCapture&) = delete;

  // The entries reported since construction (or the last Collect). Each entry whose level
  // (1 information, 2 warning, 3 error) is at least `forward_level` is reported on to the
  // event log the user chose, unchanged.
  std::vector<platform::JsonEventLine> Collect(int forward_level);

 private:
  int fd_ = -1;
  long read_offset_ = 0;
};

}  // namespace tessaly::tools
