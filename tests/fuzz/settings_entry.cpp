// The settings file through loading and saving: any text must load into
// values within their ranges, and what a save writes must load back as the
// same values and stay the same when saved again.

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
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

// The lines that carry entries, sorted: the order of sections carries no
// meaning. The parser takes UTF-8 byte-order marks and blanks at the start of
// the text for no text, so they are left out at the start of each line.
// Comments travel with the entry after them (the rewritten history section
// takes its comment along), so they are left out too.
std::vector<std::string> LineSet(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    for (bool trimmed = true; trimmed;) {
      trimmed = false;
      if (line.rfind("\xEF\xBB\xBF", 0) == 0) {
        line.erase(0, 3);
        trimmed = true;
      } else if (!line.empty() && (line[0] == ' ' || line[0] == '\t')) {
        line.erase(0, 1);
        trimmed = true;
      }
    }
    // What is left of a key made of marks alone is no entry.
    const bool entry = !line.empty() && line[0] != ';' && line[0] != '#' && line[0] != '=';
    if (entry) lines.push_back(std::move(line));
    start = end + 1;
  }
  std::sort(lines.begin(), lines.end());
  return lines;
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

  const std::string merged = MergeSettingsText(text, values);
  FuzzCheck(Same(ParseSettingsText(merged, kFactoryDefaultIp), values),
            "saved values do not load back");
  FuzzCheck(LineSet(MergeSettingsText(merged, values)) == LineSet(merged),
            "a second save changes the file");

  // The same through the file: the saved file is the merged text.
  const fs::path path = WorkFolder("ini") / "zentor.ini";
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
  }
  FuzzCheck(Same(LoadSettings(path.string(), kFactoryDefaultIp), values),
            "file and text loads differ");
  std::string error;
  FuzzCheck(SaveSettings(path.string(), values, &error), "save failed");
  FuzzCheck(ReadText(path) == merged, "saved file differs from the merged text");
}

}  // namespace zentor::fuzz
