#pragma once

// The approved list: the SHA-256 of every firmware file QA approved, in the
// format sha256sum writes ("HASH  NAME" lines; "HASH *NAME" for binary mode;
// a leading backslash when the name is escaped), with blank lines and lines
// beginning with '#' between them. Only the hashes count: a file is
// approved when its SHA-256 is listed, whatever it is called now.
//
// A list that is there but cannot be used (unreadable, or a line that is
// none of these) refuses every file; it never lets every file by.

#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace zentor {

// The list zentor takes from its settings folder, when one is there.
inline constexpr char kApprovedListName[] = "zentor.approved";

struct ApprovedList {
  // Where it was read from, for the reasons.
  std::string path;
  // The listed hashes, lower case.
  std::set<std::string> hashes;
  // Why the list cannot be used; empty when it can.
  std::string problem;
};

// The list in text; a line that is no entry makes the whole list unusable.
ApprovedList ParseApprovedList(std::string_view text, std::string path = {});

// Reads the list at path. Nothing when no file is there and absent_is_off
// (a list that switches itself on by being there); a list that is named but
// missing, or cannot be read, is an unusable one.
std::optional<ApprovedList> LoadApprovedList(const std::filesystem::path& path,
                                             bool absent_is_off);

// Why a file of this SHA-256 may not be written; nothing when it may:
// "not on the approved list (sha256 <hash>)", or why the list cannot be used.
std::optional<std::string> ApprovalRefusal(const ApprovedList& list,
                                           const std::string& file_sha256);

}  // namespace zentor
