// An Ethernet run sends nothing nobody asked for: it used to look up this
// host's own name before its first request, for an address it never used,
// so the resolver got a datagram and a resolver that does not answer held
// every run about 10 s. The test makes a network namespace of its own
// (root only; skipped where namespaces cannot be made): its loopback, a host
// name no file knows, and a resolver on 127.0.0.1 that swallows every query.

#include <gtest/gtest.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <arpa/inet.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>

#include "platform/system_link_services.h"
#include "plccom/link_description.h"
#include "tests/plccom/fake_cpm.h"
#include "tests/plccom/udp_responder.h"
#include "tests/support/test_files.h"

namespace zentor {
namespace {

using Clock = std::chrono::steady_clock;

constexpr char kHostName[] = "zentor-host-no-file-names";
constexpr uint16_t kResolverPort = 53;
// Generous for a loaded machine; the lookup took 5 to 10 s.
constexpr auto kFirstRequestBoundMs = std::chrono::milliseconds(100);

std::string Errno(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

// Puts file over target in this mount namespace; a target that is not there
// needs nothing (a missing resolv.conf means the resolver on 127.0.0.1).
std::optional<std::string> Cover(const std::string& file, const char* target) {
  if (!std::filesystem::exists(target)) return std::nullopt;
  if (::mount(file.c_str(), target, nullptr, MS_BIND, nullptr) != 0) return Errno(target);
  return std::nullopt;
}

// The namespace the run happens in; the reason it could not be made, if so.
std::optional<std::string> EnterSilentNetwork(const testing::TempDir& dir) {
  if (::unshare(CLONE_NEWNET | CLONE_NEWNS | CLONE_NEWUTS) != 0) return Errno("unshare");
  if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
    return Errno("private mounts");
  }
  if (::sethostname(kHostName, std::strlen(kHostName)) != 0) return Errno("sethostname");
  const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
  ifreq request{};
  std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
  const bool up = fd >= 0 && ::ioctl(fd, SIOCGIFFLAGS, &request) == 0 &&
                  (request.ifr_flags |= IFF_UP, ::ioctl(fd, SIOCSIFFLAGS, &request) == 0);
  if (fd >= 0) ::close(fd);
  if (!up) return Errno("loopback up");
  testing::WriteText(dir.File("resolv.conf"), "nameserver 127.0.0.1\n");
  testing::WriteText(dir.File("nsswitch.conf"), "hosts: files dns\n");
  testing::WriteText(dir.File("hosts"), "127.0.0.1 localhost\n");
  for (const auto& [file, target] : {std::pair{"resolv.conf", "/etc/resolv.conf"},
                                     std::pair{"nsswitch.conf", "/etc/nsswitch.conf"},
                                     std::pair{"hosts", "/etc/hosts"}}) {
    if (auto failed = Cover(dir.File(file), target)) return failed;
  }
  return std::nullopt;
}

// In the child: opens an Ethernet link with the system's services to a CPM on
// 127.0.0.1 and says on one line "skip REASON" or "ran FIRST_MS QUERIES CODE":
// how long after the call the CPM had the first request, how many datagrams
// reached the resolver, and the open code.
std::string RunInSilentNetwork(const testing::TempDir& dir) {
  if (auto failed = EnterSilentNetwork(dir)) return "skip " + *failed;
  const int resolver = ::socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(kResolverPort);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (resolver < 0 ||
      ::bind(resolver, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    return "skip " + Errno("resolver socket");
  }

  testing::FakeCpm cpm;
  std::optional<Clock::time_point> first_request;
  testing::UdpResponder responder([&](std::span<const uint8_t> datagram) {
    if (!first_request) first_request = Clock::now();
    std::vector<testing::Bytes> answers;
    if (auto answer = cpm.Answer(datagram)) answers.push_back(*answer);
    return answers;
  });
  if (responder.port() == 0) return "skip no CPM socket";
  const Clock::time_point start = Clock::now();
  const OpenedLink opened = OpenLink("E", "127.0.0.1", responder.port(), "0", SystemLinkServices());
  const auto first = responder.With([&] { return first_request; });

  int queries = 0;
  uint8_t datagram[512];
  while (::recv(resolver, datagram, sizeof datagram, MSG_DONTWAIT) >= 0) ++queries;
  ::close(resolver);
  const long first_ms =
      first ? static_cast<long>(
                  std::chrono::duration_cast<std::chrono::milliseconds>(*first - start).count())
            : -1;
  return "ran " + std::to_string(first_ms) + " " + std::to_string(queries) + " " +
         std::to_string(static_cast<int>(opened.code));
}

TEST(SilentResolverTest, FirstRequestGoesOutAtOnceAndNoQueryToTheResolver) {
  if (::geteuid() != 0) GTEST_SKIP() << "a network namespace of its own needs root";
  testing::TempDir dir("silent_resolver");
  ASSERT_FALSE(dir.path().empty());
  int report[2];
  ASSERT_EQ(::pipe(report), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(report[0]);
    const std::string line = RunInSilentNetwork(dir) + "\n";
    (void)!::write(report[1], line.data(), line.size());
    ::_exit(0);
  }
  ::close(report[1]);
  std::string line;
  char buffer[256];
  for (ssize_t got; (got = ::read(report[0], buffer, sizeof buffer)) > 0;) line.append(buffer, got);
  ::close(report[0]);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << line;

  std::istringstream words(line);
  std::string verdict;
  words >> verdict;
  if (verdict == "skip") GTEST_SKIP() << "no network namespace:" << line.substr(4);
  ASSERT_EQ(verdict, "ran") << line;
  long first_ms = -1;
  int queries = -1;
  int code = -1;
  words >> first_ms >> queries >> code;
  EXPECT_EQ(code, static_cast<int>(OpenCode::kOpen)) << line;
  EXPECT_EQ(queries, 0) << "datagrams to the resolver, an address nobody named";
  EXPECT_GE(first_ms, 0) << "the CPM got no request";
  EXPECT_LT(first_ms, kFirstRequestBoundMs.count()) << "ms before the first request";
}

}  // namespace
}  // namespace zentor
