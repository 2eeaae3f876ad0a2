#include "shell/settings.h"

// Narrow strings only: the text is stored byte for byte as the file holds it.
#define SI_NO_CONVERSION
#define SI_IMPLEMENTATION
#include <SimpleIni.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/file_io.h"
#include "base/number_text.h"

namespace zentor {
namespace {

constexpr char kKeyRack[] = "LastRACK";
constexpr char kKeyPosition[] = "LastPOS";
constexpr char kKeyPort[] = "LastPort";
constexpr char kKeyUsePort[] = "UsePort";
constexpr char kKeyFile[] = "LastFile";
constexpr char kKeyIp[] = "LastIP";

// Names are compared without regard to case; a repeated key keeps every line.
using Ini = CSimpleIniA;

void MakeIni(Ini& ini) {
  ini.SetUnicode(false);
  ini.SetMultiKey(true);
  ini.SetMultiLine(false);
  ini.SetSpaces(false);
}

bool IsLineEnd(char c) { return c == '\n' || c == '\r'; }

// Drops the lines that open a section name without closing it. The parser
// skips such a line too, but keeps its text as the name of the section that
// follows, so the next save would write a section name with a line end in it.
std::string WithoutBrokenSectionLines(std::string_view text) {
  std::string kept;
  kept.reserve(text.size());
  size_t start = 0;
  while (start < text.size()) {
    size_t end = start;
    while (end < text.size() && !IsLineEnd(text[end])) ++end;
    const std::string_view line = text.substr(start, end - start);
    // The parser skips a UTF-8 byte-order mark in front of the first line.
    const size_t skip = start == 0 && line.substr(0, 3) == "\xEF\xBB\xBF" ? 3 : 0;
    const size_t first = line.find_first_not_of(" \t", skip);
    const bool broken = first != std::string_view::npos && line[first] == '[' &&
                        line.find(']', first) == std::string_view::npos;
    if (!broken) kept.append(line);
    if (end < text.size()) kept.push_back(text[end]);
    start = end + 1;
  }
  return kept;
}

bool LoadIni(Ini& ini, std::string_view text) {
  MakeIni(ini);
  if (text.empty()) return true;
  const std::string cleaned = WithoutBrokenSectionLines(text);
  return ini.LoadData(cleaned.data(), cleaned.size()) >= 0;
}

int32_t ReadInt(const Ini& ini, const char* key, int32_t fallback) {
  const char* text = ini.GetValue(kSetupSection, key, nullptr);
  if (text == nullptr) return fallback;
  return static_cast<int32_t>(ParseInteger(text, INT32_MIN, INT32_MAX).value_or(fallback));
}

std::string ReadText(const Ini& ini, const char* key, const std::string& fallback) {
  const char* text = ini.GetValue(kSetupSection, key, nullptr);
  return text == nullptr ? fallback : std::string(text);
}

std::string Reason(const std::string& path, const char* what, int error_number) {
  return path + ": " + what + ": " + std::strerror(error_number);
}

bool WriteAll(int fd, const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t wrote = ::write(fd, text.data() + done, text.size() - done);
    if (wrote < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += static_cast<size_t>(wrote);
  }
  return true;
}

// The file that a save replaces: the target of a symbolic link, so the link stays.
std::string ResolveTarget(const std::string& path) {
  char* resolved = ::realpath(path.c_str(), nullptr);
  if (resolved == nullptr) return path;
  std::string result(resolved);
  std::free(resolved);
  return result;
}

}  // namespace

uint16_t FlashPort(bool use_port, std::string_view port_text) {
  constexpr int32_t kDefaultPort = 61682;
  const int64_t port =
      use_port ? ParseInteger(port_text, INT32_MIN, INT32_MAX).value_or(kDefaultPort) : kDefaultPort;
  return static_cast<uint16_t>(static_cast<uint64_t>(port) & 0xFFFFu);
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
  values.port_text = ReadText(ini, kKeyPort, kDefaultPortText);
  values.use_port = ReadInt(ini, kKeyUsePort, 0) != 0;
  values.flash_file = ReadText(ini, kKeyFile, "");
  values.ip_address = ReadText(ini, kKeyIp, designed_ip);
  return values;
}

SettingsValues LoadSettings(const std::string& path, const std::string& designed_ip) {
  std::string text;
  if (ReadWholeFile(path, text) != FileReadError::kNone) text.clear();
  return ParseSettingsText(text, designed_ip);
}

std::string MergeSettingsText(std::string_view existing_text, const SettingsValues& values) {
  Ini ini;
  if (!LoadIni(ini, existing_text)) MakeIni(ini);

  ini.Delete(kIpHistorySection, nullptr);
  for (size_t i = 0; i < values.ip_history.size(); ++i) {
    ini.SetValue(kIpHistorySection, std::to_string(i).c_str(), values.ip_history[i].c_str(),
                 nullptr, true);
  }
  const auto set = [&ini](const char* key, const std::string& value) {
    ini.SetValue(kSetupSection, key, value.c_str(), nullptr, true);
  };
  set(kKeyRack, std::to_string(values.rack));
  set(kKeyPosition, std::to_string(values.position));
  set(kKeyPort, values.port_text);
  set(kKeyUsePort, values.use_port ? "1" : "0");
  set(kKeyFile, values.flash_file);
  set(kKeyIp, values.ip_address);

  std::string text;
  ini.Save(text, false);
  return text;
}

bool SaveSettings(const std::string& path, const SettingsValues& values, std::string* error) {
  const std::string target = ResolveTarget(path);
  std::string existing;
  std::error_code read_error;
  const FileReadError read = ReadWholeFile(target, existing, UINT64_MAX, &read_error);
  if (read != FileReadError::kNone && read != FileReadError::kMissing) {
    // Writing now would throw away what the file holds.
    if (error != nullptr) {
      *error = target + ": cannot be read: " +
               (read_error ? read_error.message() : std::string(FileReadErrorText(read)));
    }
    return false;
  }
  const std::string text = MergeSettingsText(existing, values);

  mode_t mode = 0;
  struct stat old_stat {};
  if (::stat(target.c_str(), &old_stat) == 0) {
    mode = old_stat.st_mode & 07777;
  } else {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    mode = static_cast<mode_t>(0666 & ~mask);
  }

  std::string temp = target + ".XXXXXX";
  const int fd = ::mkstemp(temp.data());
  if (fd < 0) {
    if (error != nullptr) *error = Reason(target, "cannot be written", errno);
    return false;
  }
  const bool written = WriteAll(fd, text) && ::fchmod(fd, mode) == 0 && ::fsync(fd) == 0;
  const int write_errno = errno;
  if (::close(fd) != 0 || !written) {
    ::unlink(temp.c_str());
    if (error != nullptr)
      *error = Reason(target, "cannot be written", written ? errno : write_errno);
    return false;
  }
  if (::rename(temp.c_str(), target.c_str()) != 0) {
    const int rename_errno = errno;
    ::unlink(temp.c_str());
    if (error != nullptr) *error = Reason(target, "cannot be replaced", rename_errno);
    return false;
  }
  return true;
}

}  // namespace zentor
