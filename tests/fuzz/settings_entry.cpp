// The settings file through loading and saving: any text must load into
// values within their ranges; what a save writes must load back as the values
// saved, and saving it again must not change a byte; lines the parser does
// not take as entries must survive.

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "shell/command_line.h"
#include "shell/settings.h"
#include "tests/fuzz/fuzz_entries.h"

namespace zentor::fuzz {
namespace {

namespace fs = std::filesystem;

bool Same(const SettingsValues& a, const SettingsValues& b) {
  return a.ip_history == b.ip_history && a.rack == b.rack && a.position == b.position &&
         a.port_text == b.port_text && a.use_port == b.use_port && a.flash_file == b.flash_file &&
         a.ip_address == b.ip_address;
}

// Values that differ from v in every field, so that a save which writes a
// value where the parser does not look for it shows.
SettingsValues Changed(const SettingsValues& v) {
  SettingsValues w;
  w.rack = (v.rack + 1) % (kRackMax + 1);
  w.position = (v.position + 3) % (kPositionMax + 1);
  w.port_text = v.port_text == "1234" ? "4321" : "1234";
  w.use_port = !v.use_port;
  w.flash_file = v.flash_file + "x";
  w.ip_address = v.ip_address + "7";
  // From none to one item, else one item fewer (down to none).
  w.ip_history = v.ip_history;
  if (w.ip_history.empty()) {
    w.ip_history.push_back("127.0.0.9");
  } else {
    w.ip_history.pop_back();
  }
  return w;
}

bool LowerEquals(std::string_view text, std::string_view lower) {
  return std::equal(text.begin(), text.end(), lower.begin(), lower.end(), [](char a, char b) {
    return (a >= 'A' && a <= 'Z' ? static_cast<char>(a - 'A' + 'a') : a) == b;
  });
}

// The lines of the part the parser reads (up to a NUL byte) that hold no
// "=", counted; the byte-order mark in front of the first line is no part of
// it. The history section's header is left out: a save may drop it.
std::map<std::string, int> LinesWithoutEntries(const std::string& text) {
  std::string_view rest = std::string_view(text).substr(0, std::min(text.find('\0'), text.size()));
  if (rest.starts_with("\xEF\xBB\xBF")) rest.remove_prefix(3);
  std::map<std::string, int> counts;
  while (!rest.empty()) {
    const size_t end = std::min(rest.find_first_of("\r\n"), rest.size());
    const std::string_view line = rest.substr(0, end);
    rest.remove_prefix(end);
    if (rest.starts_with("\r\n")) {
      rest.remove_prefix(2);
    } else if (!rest.empty()) {
      rest.remove_prefix(1);
    }
    const size_t first = line.find_first_not_of(" \t");
    if (first == std::string_view::npos || line.find('=') != std::string_view::npos) continue;
    const std::string_view shown = line.substr(first);
    const size_t close = shown.find(']');
    if (shown.front() == '[' && close != std::string_view::npos) {
      std::string_view name = shown.substr(1, close - 1);
      while (!name.empty() && (name.front() == ' ' || name.front() == '\t')) name.remove_prefix(1);
      while (!name.empty() && (name.back() == ' ' || name.back() == '\t')) name.remove_suffix(1);
      if (LowerEquals(name, "lastip")) continue;
    }
    ++counts[std::string(line)];
  }
  return counts;
}

bool KeepsLines(const std::string& before, const std::string& after) {
  const std::map<std::string, int> kept = LinesWithoutEntries(after);
  for (const auto& [line, count] : LinesWithoutEntries(before)) {
    const auto found = kept.find(line);
    if (found == kept.end() || found->second < count) return false;
  }
  return true;
}

// One save of values into text, checked.
std::string CheckedMerge(const std::string& text, const SettingsValues& values) {
  const std::string merged = MergeSettingsText(text, values);
  FuzzCheck(Same(ParseSettingsText(merged, kFactoryDefaultIp), values),
            "saved values do not load back");
  FuzzCheck(MergeSettingsText(merged, values) == merged, "a second save changes the file");
  FuzzCheck(KeepsLines(text, merged), "a save drops a line that is no entry");
  const size_t nul = text.find('\0');
  FuzzCheck(nul == std::string::npos || std::string_view(merged).ends_with(text.substr(nul)),
            "a save changes what follows a NUL byte");
  return merged;
}

std::string ReadText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace

void FuzzSettingsFile(Input input) {
  const std::string text(input.begin(), input.end());
  const SettingsValues values = ParseSettingsText(text, kFactoryDefaultIp);
  FuzzCheck(values.rack >= kRackMin && values.rack <= kRackMax, "rack out of range");
  FuzzCheck(values.position >= kPositionMin && values.position <= kPositionMax,
            "position out of range");

  const std::string merged = CheckedMerge(text, values);
  CheckedMerge(text, Changed(values));

  // The same through the file: the saved file is the merged text.
  const fs::path path = WorkFolder("ini") / "zentor.ini";
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
  }
  FuzzCheck(Same(LoadSettings(path.string(), kFactoryDefaultIp), values),
            "file and text loads differ");
  FuzzCheck(SaveSettings(path.string(), values).ok(), "save failed");
  FuzzCheck(ReadText(path) == merged, "saved file differs from the merged text");
}

}  // namespace zentor::fuzz
