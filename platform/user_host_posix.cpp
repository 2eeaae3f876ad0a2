#include <pwd.h>
#include <unistd.h>

#include <climits>
#include <vector>

#include "platform/user_host.h"

namespace zentor {
namespace {

constexpr size_t kHostNameRoom = 256;
constexpr size_t kAccountRoom = 16384;

}  // namespace

std::string HostName() {
  char name[kHostNameRoom + 1] = {};
  if (::gethostname(name, kHostNameRoom) != 0) return {};
  return name;
}

std::string UserName() {
  std::vector<char> room(kAccountRoom);
  struct passwd entry {};
  struct passwd* found = nullptr;
  if (::getpwuid_r(::geteuid(), &entry, room.data(), room.size(), &found) == 0 &&
      found != nullptr && found->pw_name != nullptr) {
    return found->pw_name;
  }
  return "uid " + std::to_string(::geteuid());
}

}  // namespace zentor
