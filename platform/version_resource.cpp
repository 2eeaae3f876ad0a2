// The program file's fixed version record. It lives in a section of its own
// and is marked used, so the linker keeps it and GetVersionText finds it in
// the file by its signature.

#include "base/version_info.h"

namespace zentor {
namespace {

[[gnu::used, gnu::section(".zentor_version")]] constexpr VersionRecordBytes kProgramVersionRecord =
    MakeVersionRecord(ZENTOR_VERSION_MAJOR, ZENTOR_VERSION_MINOR, ZENTOR_VERSION_RELEASE,
                      ZENTOR_VERSION_BUILD, ZENTOR_VERSION_DESCRIPTION, ZENTOR_VERSION_FILE_NAME,
                      ZENTOR_VERSION_FILE_NAME, "Zentor", ZENTOR_VERSION_TEXT);

}  // namespace
}  // namespace zentor
