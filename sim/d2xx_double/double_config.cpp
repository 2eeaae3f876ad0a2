#include "sim/d2xx_double/double_config.h"

#include <charconv>
#include <optional>

#include "base/number_text.h"

namespace zentor::d2xx_double {
namespace {

constexpr int kMaxAdapters = 64;
constexpr int kMaxBytes = 4096;
constexpr size_t kMaxReplyBytes = 512;

std::string_view Trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

std::optional<int> Number(std::string_view text, int low, int high) {
  const std::optional<int64_t> value = ParseInteger(Trim(text), low, high);
  if (!value) return std::nullopt;
  return static_cast<int>(*value);
}

std::set<int> List(std::string_view text) {
  std::set<int> values;
  while (!text.empty()) {
    const size_t comma = text.find(',');
    if (auto value = Number(text.substr(0, comma), 0, kMaxAdapters - 1)) values.insert(*value);
    if (comma == std::string_view::npos) break;
    text.remove_prefix(comma + 1);
  }
  return values;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::vector<uint8_t> HexBytes(std::string_view text) {
  text = Trim(text);
  if (text.size() % 2 != 0 || text.size() / 2 > kMaxReplyBytes) return {};
  std::vector<uint8_t> bytes;
  for (size_t i = 0; i < text.size(); i += 2) {
    const int high = HexDigit(text[i]);
    const int low = HexDigit(text[i + 1]);
    if (high < 0 || low < 0) return {};
    bytes.push_back(static_cast<uint8_t>(high * 16 + low));
  }
  return bytes;
}

}  // namespace

DoubleConfig ParseConfig(std::string_view text) {
  DoubleConfig config;
  while (!text.empty()) {
    const size_t semicolon = text.find(';');
    const std::string_view item = text.substr(0, semicolon);
    text = semicolon == std::string_view::npos ? std::string_view() : text.substr(semicolon + 1);
    const size_t equals = item.find('=');
    if (equals == std::string_view::npos) continue;
    const std::string_view key = Trim(item.substr(0, equals));
    const std::string_view value = item.substr(equals + 1);
    if (key == "adapters") {
      if (auto n = Number(value, 0, kMaxAdapters)) config.adapters = *n;
    } else if (key == "probe") {
      config.probe = List(value);
    } else if (key == "firstpassonly") {
      config.first_pass_only = List(value);
    } else if (key == "garble") {
      config.garble = List(value);
    } else if (key == "openfail") {
      config.open_fail = List(value);
    } else if (key == "infofail") {
      config.info_fail = List(value);
    } else if (key == "purgefail") {
      config.purge_fail = List(value);
    } else if (key == "latencyfail") {
      config.latency_fail = List(value);
    } else if (key == "probereply") {
      config.probe_reply = HexBytes(value);
    } else if (key == "chunk") {
      if (auto n = Number(value, 0, kMaxBytes)) config.chunk = *n;
    } else if (key == "trail") {
      if (auto n = Number(value, 0, kMaxBytes)) config.trail = *n;
    } else if (key == "shortread") {
      if (auto n = Number(value, 0, kMaxBytes)) config.short_read = *n;
    } else if (key == "liststatus") {
      if (auto n = Number(value, 0, 255)) config.list_status = static_cast<uint32_t>(*n);
    } else if (key == "station") {
      if (auto n = Number(value, 0, 255)) config.station = static_cast<uint8_t>(*n);
    }
  }
  return config;
}

}  // namespace zentor::d2xx_double
