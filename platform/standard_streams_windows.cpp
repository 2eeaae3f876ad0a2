#include "platform/standard_streams.h"

namespace zentor {

// Nothing to do on Windows: a write to a pipe whose reader is gone fails
// with an error, as there is no SIGPIPE.
void PrepareStandardStreams() {}

}  // namespace zentor
