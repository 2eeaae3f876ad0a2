#include "shell/settings.h"

// Narrow strings only: the text is stored byte for byte as the file holds it.
#define SI_NO_CONVERSION
#define SI_IMPLEMENTATION
#include <SimpleIni.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cstdint>
#include <exception>
#include <system_error>

#include "base/file_io.h"
#include "base/number_text.h"
#include "base/trace.h"
#include "base/settings_replace.h"

namespace zentor {
namespace {

constexpr char kKeyUsePort[] = "UsePort";
constexpr char kKeyFile[] = "LastFile";

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// Names are compared without regard to case; a repeated key keeps every line.
using Ini = CSimpleIniA;

void MakeIni(Ini& ini) {
  ini.SetUnicode(false);
  ini.SetMultiKey(true);
  ini.SetMultiLine(false);
  ini.SetSpaces(false);
}

bool IsLineEnd(char c) { return c == '\n' || c == '\r'; }
bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// The parser compares names by their ASCII letters without regard to case.
bool SameName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  const auto lower = [](char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  };
  for (size_t i = 0; i < a.size(); ++i) {
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

std::string_view TrimBlanks(std::string_view text) {
  while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
  return text;
}

// What one line of the settings text is to the parser.
enum class LineKind {
  kPlain,          // blank, a comment, or nothing the parser takes as an entry
  kSection,        // "[name]"
  kEntry,          // "key=value"
  kBrokenSection,  // opens a section name without closing it on the line
};

struct Line {
  size_t begin = 0;  // first byte
  size_t end = 0;    // one past the last byte before the line end
  size_t next = 0;   // first byte of the next line
  LineKind kind = LineKind::kPlain;
  size_t mark = 0;        // the line's first byte that is not blank
  std::string_view name;  // section name or key
  size_t value_begin = 0;  // the entry's value, without the blanks around it
  size_t value_end = 0;
};

// The settings text split into the lines the parser sees. The parser reads
// up to the first NUL byte only and skips a byte-order mark at the very
// start; a line ends with "\r\n", "\n" or a lone "\r".
//
// The parser's rules are those of a line each, with one exception that is
// taken out here: a line that opens a section name without closing it makes
// the parser carry the text that follows into the next section's name. Such a
// line is shown to the parser as a comment (see ParserView), so it changes
// nothing, and a save keeps it as the user wrote it.
class SettingsLines {
 public:
  explicit SettingsLines(std::string_view text) {
    visible_ = text.substr(0, std::min(text.find('\0'), text.size()));
    body_ = visible_.starts_with(kByteOrderMark) ? kByteOrderMark.size() : 0;
    for (size_t at = body_; at < visible_.size();) {
      lines_.push_back(Classify(at));
      at = lines_.back().next;
    }
  }

  // The part the parser reads: up to the first NUL byte.
  std::string_view visible() const { return visible_; }
  bool starts_with_mark() const { return body_ != 0; }
  const std::vector<Line>& lines() const { return lines_; }

  // The text as the parser is given it: the same bytes at the same places,
  // with unclosed section lines turned into comments.
  std::string ParserView() const {
    std::string view(visible_);
    for (const Line& line : lines_) {
      if (line.kind == LineKind::kBrokenSection) view[line.mark] = ';';
    }
    return view;
  }

  // The line end that lines added to this text get: the one the text uses.
  std::string_view LineEnd() const {
    const size_t at = visible_.find_first_of("\r\n");
    return at != std::string_view::npos && visible_.substr(at, 2) == "\r\n" ? "\r\n" : "\n";
  }

 private:
  Line Classify(size_t begin) const {
    Line line;
    line.begin = begin;
    size_t end = begin;
    while (end < visible_.size() && !IsLineEnd(visible_[end])) ++end;
    line.end = end;
    line.next = end;
    if (end < visible_.size()) {
      line.next += visible_[end] == '\r' && end + 1 < visible_.size() && visible_[end + 1] == '\n'
                       ? 2
                       : 1;
    }
    size_t first = begin;
    while (first < end && IsBlank(visible_[first])) ++first;
    line.mark = first;
    if (first == end || visible_[first] == ';' || visible_[first] == '#') return line;

    const std::string_view rest = visible_.substr(first, end - first);
    if (rest.front() == '[') {
      const size_t close = rest.find(']');
      if (close == std::string_view::npos) {
        line.kind = LineKind::kBrokenSection;
        return line;
      }
      line.kind = LineKind::kSection;
      line.name = TrimBlanks(rest.substr(1, close - 1));
      return line;
    }
    // A line without "=" or with nothing before it is no entry.
    const size_t equals = rest.find('=');
    if (equals == std::string_view::npos || equals == 0) return line;
    line.kind = LineKind::kEntry;
    line.name = TrimBlanks(rest.substr(0, equals));
    size_t value_begin = first + equals + 1;
    size_t value_end = end;
    while (value_begin < value_end && IsBlank(visible_[value_begin])) ++value_begin;
    while (value_end > value_begin && IsBlank(visible_[value_end - 1])) --value_end;
    line.value_begin = value_begin;
    line.value_end = value_end;
    return line;
  }

  std::string_view visible_;
  size_t body_ = 0;
  std::vector<Line> lines_;
};

bool LoadIni(Ini& ini, std::string_view text) {
  MakeIni(ini);
  if (text.empty()) return true;
  const std::string view = SettingsLines(text).ParserView();
  return ini.LoadData(view.data(), view.size()) >= 0;
}

int32_t ReadInt(const Ini& ini, const char* key, int32_t fallback) {
  const char* text = ini.GetValue(kSetupSection, key, nullptr);
  if (text == nullptr) return fallback;
  return static_cast<int32_t>(ParseInteger(text, INT32_MIN, INT32_MAX).value_or(fallback));
}

std::optional<std::string> ReadTextIfThere(const Ini& ini, const char* key) {
  const char* text = ini.GetValue(kSetupSection, key, nullptr);
  if (text == nullptr) return std::nullopt;
  return std::string(text);
}

std::string ReadText(const Ini& ini, const char* key, const std::string& fallback) {
  const char* text = ini.GetValue(kSetupSection, key, nullptr);
  return text == nullptr ? fallback : std::string(text);
}

// A value as one line can hold it: a line end or a NUL byte would end the
// line (or the text) early and make the rest of the value a line of its own.
std::string_view OneLine(std::string_view value) {
  const size_t end = value.find_first_of(std::string_view("\r\n\0", 3));
  return value.substr(0, std::min(end, value.size()));
}

// One change to the old text: the bytes [begin, end) become text.
struct Edit {
  size_t begin;
  size_t end;
  std::string text;
};

// Appends piece to text. A lone "\r" that ends text and a "\n" that starts
// piece would read as one "\r\n" line end, and a line would vanish; a blank
// between them keeps both lines as they were.
void Join(std::string& text, std::string_view piece) {
  if (!text.empty() && text.back() == '\r' && !piece.empty() && piece.front() == '\n') {
    text += ' ';
  }
  text += piece;
}

std::string ApplyEdits(std::string_view old_text, std::vector<Edit> edits) {
  // Insertions (empty ranges) come before a change that starts at the same place.
  std::stable_sort(edits.begin(), edits.end(), [](const Edit& a, const Edit& b) {
    return a.begin != b.begin ? a.begin < b.begin : a.end < b.end;
  });
  std::string result;
  result.reserve(old_text.size() + 256);
  size_t at = 0;
  for (const Edit& edit : edits) {
    Join(result, old_text.substr(at, edit.begin - at));
    Join(result, edit.text);
    at = edit.end;
  }
  Join(result, old_text.substr(at));
  return result;
}

}  // namespace

std::optional<uint16_t> FlashPort(bool use_port, std::string_view port_text) {
  constexpr uint16_t kDefaultPort = 61682;
  constexpr int64_t kFirstPort = 1;
  constexpr int64_t kLastPort = 65535;
  if (!use_port) return kDefaultPort;
  const std::optional<int64_t> port = ParseInteger(port_text, kFirstPort, kLastPort);
  if (!port) return std::nullopt;
  return static_cast<uint16_t>(*port);
}

SettingsValues ParseSettingsText(std::string_view text, const std::string& designed_ip) {
  SettingsValues values;
  Ini ini;
  if (!LoadIni(ini, text)) MakeIni(ini);

  // Every line of the history section makes one item; the items are then
  // looked up by their index, so a missing index gives an empty item.
  size_t history_lines = 0;
  if (const Ini::TKeyVal* section = ini.GetSection(kIpHistorySection)) {
    history_lines = section->size();
  }
  values.ip_history.reserve(history_lines);
  for (size_t j = 0; j < history_lines; ++j) {
    const char* item = ini.GetValue(kIpHistorySection, std::to_string(j).c_str(), "");
    values.ip_history.emplace_back(item);
  }

  values.rack = std::clamp(ReadInt(ini, kKeyRack, 0), kRackMin, kRackMax);
  values.position = std::clamp(ReadInt(ini, kKeyPosition, 0), kPositionMin, kPositionMax);
  values.rack_in_file = ReadTextIfThere(ini, kKeyRack);
  values.position_in_file = ReadTextIfThere(ini, kKeyPosition);
  values.port_text = ReadText(ini, kKeyPort, kDefaultPortText);
  values.use_port = ReadInt(ini, kKeyUsePort, 0) != 0;
  values.flash_file = ReadText(ini, kKeyFile, "");
  values.ip_address = ReadText(ini, kKeyIp, designed_ip);
  values.ip_in_file = ini.GetValue(kSetupSection, kKeyIp, nullptr) != nullptr;
  return values;
}

SettingsValues LoadSettings(const std::string& path, const std::string& designed_ip) {
  std::string text;
  const FileReadError read = ReadWholeFile(path, text, kSettingsMaxBytes);
  if (read != FileReadError::kNone) {
    // A pipe or a device is never opened (it could block for ever), and a
    // file of many megabytes is none of ours: either counts as missing.
    if (read != FileReadError::kMissing) {
      TraceF("{QXR} [WAR] Settings %s : %s, read as missing", path.c_str(),
             FileReadErrorText(read));
    }
    text.clear();
  }
  try {
    return ParseSettingsText(text, designed_ip);
  } catch (const std::exception& error) {
    // Out of memory while parsing: the defaults, as for a missing file.
    TraceF("{QXR} [ERR] Settings %s : %s, read as missing", path.c_str(), error.what());
    return ParseSettingsText("", designed_ip);
  }
}

namespace {

std::string EntryLine(std::string_view key, std::string_view value, std::string_view line_end) {
  std::string text(key);
  text += '=';
  text += OneLine(value);
  text += line_end;
  return text;
}

// The history's items as the lines of its section.
std::string HistoryEntries(const SettingsValues& values, std::string_view line_end) {
  std::string history;
  for (size_t i = 0; i < values.ip_history.size(); ++i) {
    history += EntryLine(std::to_string(i), values.ip_history[i], line_end);
  }
  return history;
}

// One key of the setup section, its new value and whether the old text has it.
struct SetupKey {
  const char* key;
  std::string value;
  bool found = false;
};

constexpr size_t kSetupKeyCount = 6;

std::array<SetupKey, kSetupKeyCount> SetupKeys(const SettingsValues& values) {
  return {{
      {kKeyRack, std::to_string(values.rack)},
      {kKeyPosition, std::to_string(values.position)},
      {kKeyPort, values.port_text},
      {kKeyUsePort, values.use_port ? "1" : "0"},
      {kKeyFile, values.flash_file},
      {kKeyIp, values.ip_address},
  }};
}

// The changes to the old text's lines, and where what is missing goes.
class SettingsMerge {
 public:
  SettingsMerge(const SettingsLines& file, std::string history,
                std::array<SetupKey, kSetupKeyCount> setup)
      : file_(file), history_(std::move(history)), setup_(std::move(setup)) {}

  // Goes through the old lines: replaces the history's entries and the setup
  // keys' values where they stand, removes what is repeated.
  void ChangeLines() {
    for (const Line& line : file_.lines()) {
      if (line.kind == LineKind::kSection) {
        EnterSection(line);
      } else if (line.kind == LineKind::kEntry) {
        ChangeEntry(line);
      }
    }
  }

  // Adds what the old text lacks after the first section of its name, or
  // behind the last line the parser reads.
  void AddMissing(std::string_view line_end) {
    if (kept_history_ != nullptr && !history_written_) InsertAfter(*kept_history_, history_);
    for (const SetupKey& key : setup_) {
      if (!key.found) missing_setup_ += EntryLine(key.key, key.value, line_end);
    }
    if (setup_last_ != nullptr && !missing_setup_.empty()) {
      InsertAfter(*setup_last_, missing_setup_);
    }
  }

  // The new text; sections the old one has not are added at its end.
  std::string Text(std::string_view existing_text, std::string_view line_end) && {
    const std::string_view visible = file_.visible();
    std::string text = ApplyEdits(visible, std::move(edits_));
    // The byte-order mark the parser skips is no content of the text.
    const size_t content_start = file_.starts_with_mark() ? kByteOrderMark.size() : 0;
    const auto end_line = [&text, &line_end, content_start] {
      if (text.size() > content_start && !IsLineEnd(text.back())) text += line_end;
    };
    if (!at_end_.empty()) {
      end_line();
      text += at_end_;
    }
    const auto add_section = [&](std::string_view name, const std::string& entries) {
      end_line();
      if (text.size() > content_start) Join(text, line_end);
      text += '[';
      text += name;
      text += ']';
      text += line_end;
      text += entries;
    };
    if (!history_.empty() && kept_history_ == nullptr) add_section(kIpHistorySection, history_);
    if (setup_last_ == nullptr) add_section(kSetupSection, missing_setup_);

    // With lines removed at the start, a line that began with a byte-order
    // mark could come first, where the parser would skip the mark and read
    // the line anew. A blank line in front keeps it as it was.
    if (content_start == 0 && std::string_view(text).starts_with(kByteOrderMark)) {
      text.insert(0, line_end);
    }
    // What follows a NUL byte is kept as it was, unread.
    text += existing_text.substr(visible.size());
    return text;
  }

 private:
  enum class Block { kOther, kKeptHistory, kDroppedHistory, kFirstSetup, kLaterSetup };

  void EnterSection(const Line& line) {
    if (SameName(line.name, kIpHistorySection)) {
      // The first history header stays when there are items; any other goes.
      if (!history_.empty() && kept_history_ == nullptr) {
        kept_history_ = &line;
        block_ = Block::kKeptHistory;
      } else {
        Remove(line);
        block_ = Block::kDroppedHistory;
      }
    } else if (SameName(line.name, kSetupSection)) {
      block_ = setup_last_ == nullptr ? Block::kFirstSetup : Block::kLaterSetup;
      if (setup_last_ == nullptr) setup_last_ = &line;
    } else {
      block_ = Block::kOther;
    }
  }

  void ChangeEntry(const Line& line) {
    switch (block_) {
      case Block::kOther:
        break;
      case Block::kKeptHistory:
        if (!history_written_) {
          history_written_ = true;
          edits_.push_back({line.begin, line.next, history_});
        } else {
          Remove(line);
        }
        break;
      case Block::kDroppedHistory:
        Remove(line);
        break;
      case Block::kFirstSetup:
      case Block::kLaterSetup:
        if (block_ == Block::kFirstSetup) setup_last_ = &line;
        ChangeSetupEntry(line);
        break;
    }
  }

  // The parser reads the first of a repeated key only: the others go.
  void ChangeSetupEntry(const Line& line) {
    for (SetupKey& key : setup_) {
      if (!SameName(line.name, key.key)) continue;
      if (key.found) {
        Remove(line);
      } else {
        key.found = true;
        edits_.push_back({line.value_begin, line.value_end, std::string(OneLine(key.value))});
      }
      return;
    }
  }

  void InsertAfter(const Line& line, const std::string& text) {
    if (line.next < file_.visible().size()) {
      edits_.push_back({line.next, line.next, text});
    } else {
      at_end_ += text;
    }
  }

  void Remove(const Line& line) { edits_.push_back({line.begin, line.next, ""}); }

  const SettingsLines& file_;
  const std::string history_;
  std::array<SetupKey, kSetupKeyCount> setup_;
  std::vector<Edit> edits_;
  std::string at_end_;  // what goes behind the last line the parser reads
  std::string missing_setup_;
  Block block_ = Block::kOther;
  const Line* kept_history_ = nullptr;  // the history header that holds the new items
  bool history_written_ = false;
  const Line* setup_last_ = nullptr;  // last header or entry line of the first setup section
};

}  // namespace

// The new text is the old one with as few changes as the values need, so
// that every line the user wrote stays where it was: the history section's
// entries give way to the new items (in the place of its first entry), the
// value of each setup key is replaced where the key stands, and what is
// missing is added to the first section of its name or, without one, at the
// end of what the parser reads. Comments, blank lines, lines that are no
// entries, other sections and their keys keep their bytes and places. A
// repeated setup key is removed, as the parser reads only the first.
std::string MergeSettingsText(std::string_view existing_text, const SettingsValues& values) {
  const SettingsLines file(existing_text);
  const std::string_view line_end = file.LineEnd();
  SettingsMerge merge(file, HistoryEntries(values, line_end), SetupKeys(values));
  merge.ChangeLines();
  merge.AddMissing(line_end);
  return std::move(merge).Text(existing_text, line_end);
}

SettingsWriteResult SaveSettings(const std::string& path, const SettingsValues& values) {
  std::string existing;
  std::error_code read_error;
  const FileReadError read = ReadWholeFile(path, existing, kSettingsMaxBytes, &read_error);
  if (read != FileReadError::kNone && read != FileReadError::kMissing) {
    // Writing now would throw away what the file holds.
    return {SettingsWriteError::kNotRead,
            path + ": cannot be read: " +
                (read_error ? read_error.message() : std::string(FileReadErrorText(read)))};
  }
  return ReplaceSettingsFile(path, MergeSettingsText(existing, values));
}

}  // namespace zentor
