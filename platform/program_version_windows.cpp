// A Windows program file keeps its version in its VERSIONINFO resource, the
// one Explorer's file properties show: the fixed record with the version
// words and a string table with the texts.

#include <windows.h>

#include <cstdio>
#include <cwchar>
#include <vector>

#include "platform/windows_text.h"
#include "base/version_info.h"

namespace zentor {
namespace {

// The string table the resource names first, else US English in the
// Unicode code page, the usual one.
constexpr WORD kFallbackLanguage = 0x0409;
constexpr WORD kFallbackCodePage = 1200;

struct Translation {
  WORD language;
  WORD code_page;
};

std::string StringValue(const std::vector<uint8_t>& block, const Translation& table,
                        const wchar_t* name) {
  wchar_t query[96];
  std::swprintf(query, std::size(query), L"\\StringFileInfo\\%04x%04x\\%ls", table.language,
                table.code_page, name);
  void* value = nullptr;
  UINT length = 0;
  if (!::VerQueryValueW(block.data(), query, &value, &length) || value == nullptr) return {};
  std::wstring_view text(static_cast<const wchar_t*>(value), length);
  // The length counts the closing zero where there is one.
  while (!text.empty() && text.back() == L'\0') text.remove_suffix(1);
  return AnsiFromWide(text);
}

}  // namespace

std::optional<VersionRecord> ReadProgramVersion(const std::string& path) {
  const std::wstring file = WideFromAnsi(path);
  if (file.empty()) return std::nullopt;
  DWORD ignored = 0;
  const DWORD size = ::GetFileVersionInfoSizeW(file.c_str(), &ignored);
  if (size == 0) return std::nullopt;
  std::vector<uint8_t> block(size);
  if (!::GetFileVersionInfoW(file.c_str(), 0, size, block.data())) return std::nullopt;

  void* value = nullptr;
  UINT length = 0;
  if (!::VerQueryValueW(block.data(), L"\\", &value, &length) || value == nullptr ||
      length < sizeof(VS_FIXEDFILEINFO)) {
    return std::nullopt;
  }
  const auto* fixed = static_cast<const VS_FIXEDFILEINFO*>(value);
  if (fixed->dwSignature != VS_FFI_SIGNATURE) return std::nullopt;
  VersionRecord record;
  record.file_version_ms = fixed->dwFileVersionMS;
  record.file_version_ls = fixed->dwFileVersionLS;
  record.product_version_ms = fixed->dwProductVersionMS;
  record.product_version_ls = fixed->dwProductVersionLS;

  Translation table{kFallbackLanguage, kFallbackCodePage};
  if (::VerQueryValueW(block.data(), L"\\VarFileInfo\\Translation", &value, &length) &&
      value != nullptr && length >= sizeof(Translation)) {
    table = *static_cast<const Translation*>(value);
  }
  record.file_description = StringValue(block, table, L"FileDescription");
  record.internal_name = StringValue(block, table, L"InternalName");
  record.original_filename = StringValue(block, table, L"OriginalFilename");
  record.product_name = StringValue(block, table, L"ProductName");
  record.file_version_text = StringValue(block, table, L"FileVersion");
  record.product_version_text = StringValue(block, table, L"ProductVersion");
  return record;
}

}  // namespace zentor
