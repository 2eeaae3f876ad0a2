#pragma once

// Why a link to a CPM could not be used, in a user's words: what the
// commands print instead of the communication library's numbers.

#include <string>

#include "update/cpm_link.h"
#include "update/flash_session.h"

namespace zentor::tool {

// "the CPM at 127.0.0.1:61682 did not answer (no valid answer came in time)",
// "the CPM at COM1:9600:5 answered, but its identification and parameter
// blocks could not be read (...)"; for the outcomes kCpmNotReachable and
// kCpmNotReady; the session's own text otherwise.
std::string LinkFailureText(const CpmLink& cpm, const FlashResult& result, FlashSlot slot);

}  // namespace zentor::tool
