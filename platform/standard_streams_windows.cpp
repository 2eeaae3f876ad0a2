#include "platform/standard_streams.h"

namespace zentor {

// Nothing to do on Windows. The C runtime keeps descriptors 0 to 2 for the
// standard streams even when the process was started without standard
// handles (it marks them open on no handle, and writes to them fail), so a
// file the program opens never takes their number; and a write to a pipe
// whose reader is gone fails with an error, as there is no SIGPIPE.
void PrepareStandardStreams() {}

}  // namespace zentor
