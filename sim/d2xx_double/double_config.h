#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string_view>
#include <vector>

namespace zentor::d2xx_double {

// What the driver double simulates; see d2xx_double.cpp for the text form.
struct DoubleConfig {
  int adapters = 1;
  std::set<int> probe = {0};
  std::set<int> first_pass_only;
  std::set<int> garble;
  std::set<int> open_fail;
  std::set<int> info_fail;
  std::set<int> purge_fail;
  std::set<int> latency_fail;
  std::vector<uint8_t> probe_reply;
  int chunk = 0;
  int trail = 0;
  // At most this many bytes per FT_Read (0: as many as asked for and queued).
  int short_read = 0;
  uint32_t list_status = 0;
  std::optional<uint8_t> station;
};

// Reads "key=value;key=value". Unknown keys and malformed values are ignored
// and leave the default; counts are bounded to what a test can need.
DoubleConfig ParseConfig(std::string_view text);

}  // namespace zentor::d2xx_double
