#include "base/path_text.h"

#include <climits>
#include <cwchar>

namespace zentor {

namespace {

[[maybe_unused]] std::string Text(const std::string& native) { return native; }

[[maybe_unused]] std::string Text(const std::wstring& native) {
  std::string text;
  std::mbstate_t state{};
  char bytes[MB_LEN_MAX];
  for (const wchar_t c : native) {
    const size_t count = std::wcrtomb(bytes, c, &state);
    if (count == static_cast<size_t>(-1)) {
      text += '?';
      state = std::mbstate_t{};
    } else {
      text.append(bytes, count);
    }
  }
  return text;
}

}  // namespace

std::string PathText(const std::filesystem::path& path) { return Text(path.native()); }

size_t LastPathSeparator(std::string_view text) {
  for (size_t i = text.size(); i > 0; --i) {
    if (IsPathSeparator(text[i - 1])) return i - 1;
  }
  return std::string_view::npos;
}

}  // namespace zentor
