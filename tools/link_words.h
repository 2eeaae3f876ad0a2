#pragma once

// Why a link to a CPM could not be used, in a user's words: what the
// commands print instead of the communication library's numbers.

#include <string>

#include "update/cpm_link.h"
#include "update/flash_session.h"

namespace zentor::tool {

// "the CPM at COM1:9600:5 answered, but its identification and parameter
// blocks could not be read (...)" for kCpmNotReady, "the CPM at
// 127.0.0.1:61682 stopped answering (...)" for kLinkLost; the session's own
// text otherwise, which names the CPM ("nothing answers at 127.0.0.1:61682
// (connection refused): check the address, the port and that the CPM is on").
std::string LinkFailureText(const CpmLink& cpm, const FlashResult& result, FlashSlot slot);

// The CPM as the shared texts of a failure name it (FlashResultText).
CpmPlace PlaceOf(const CpmLink& cpm);

}  // namespace zentor::tool
