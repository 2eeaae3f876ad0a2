#include "tests/support/sim_record.h"

#include <algorithm>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>

namespace zentor::testing {

namespace {

template <typename T>
std::optional<T> Optional(const nlohmann::json& object, const char* key) {
  const auto it = object.find(key);
  if (it == object.end()) return std::nullopt;
  return it->get<T>();
}

}  // namespace

std::optional<std::vector<SimRecordLine>> ReadSimRecord(const std::string& path,
                                                        std::string* error) {
  std::ifstream in(path);
  if (!in) {
    *error = "cannot read " + path;
    return std::nullopt;
  }
  std::vector<SimRecordLine> lines;
  std::string text;
  for (size_t number = 1; std::getline(in, text); ++number) {
    const nlohmann::json object = nlohmann::json::parse(text, nullptr, false);
    if (!object.is_object() || !object.contains("cpm") || !object.contains("seq")) {
      *error = path + " line " + std::to_string(number) + " is no record line: " + text;
      return std::nullopt;
    }
    SimRecordLine line;
    try {
      line.cpm = object.at("cpm").get<int>();
      line.link = object.at("link").get<std::string>();
      line.seq = object.at("seq").get<uint32_t>();
      line.tick = object.at("tick").get<uint32_t>();
      line.valid = object.at("valid").get<bool>();
      line.answered = object.at("answered").get<bool>();
      line.service = Optional<int>(object, "service");
      line.slot = Optional<int>(object, "slot");
      line.command = Optional<int>(object, "command");
      line.target = Optional<uint32_t>(object, "target");
      line.count = Optional<size_t>(object, "count");
    } catch (const nlohmann::json::exception& e) {
      *error = path + " line " + std::to_string(number) + ": " + e.what();
      return std::nullopt;
    }
    lines.push_back(std::move(line));
  }
  return lines;
}

std::optional<SlotOverlap> FindSlotOverlap(const std::vector<SimRecordLine>& lines) {
  struct Span {
    uint32_t first = 0;
    uint32_t last = 0;
  };
  // cpm -> slot -> span of its requests
  std::map<int, std::map<int, Span>> spans;
  for (const SimRecordLine& line : lines) {
    if (!line.valid || !line.slot) continue;
    auto [it, fresh] = spans[line.cpm].try_emplace(*line.slot, Span{line.seq, line.seq});
    if (!fresh) {
      it->second.first = std::min(it->second.first, line.seq);
      it->second.last = std::max(it->second.last, line.seq);
    }
  }
  std::optional<SlotOverlap> found;
  for (const auto& [cpm, slots] : spans) {
    for (const auto& [slot_a, a] : slots) {
      for (const auto& [slot_b, b] : slots) {
        // b begins inside a's span.
        if (slot_a == slot_b || b.first < a.first || b.first > a.last) continue;
        if (!found || b.first < found->seq) found = SlotOverlap{cpm, slot_a, slot_b, b.first};
      }
    }
  }
  return found;
}

}  // namespace zentor::testing
