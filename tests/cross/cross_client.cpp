// A Windows client for the tests across the system boundary: under Wine it
// writes an image into a module of a Linux zentor-sim through the real
// Windows link adapters (Windows Sockets, or a COM port that Wine maps to the
// simulator's pseudo-terminal).
//
//   cross_client image FILE              write the test image to FILE
//   cross_client flash LINK DATA PORT    open the link (e.g. E 127.0.0.1 40000,
//                                        or COM5 9600 0), read the CPM and the
//                                        identification of module 0:1, write
//                                        the image to it and close it
//
// Exit status 0 when every step was answered as expected, else 1 with the
// step on standard error.

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "platform/system_clock.h"
#include "platform/system_link_services.h"
#include "plccom/cpm_client.h"
#include "plccom/link_description.h"
#include "update/module_messages.h"

namespace zentor {
namespace {

constexpr uint8_t kRack = 0;
constexpr uint8_t kPosition = 1;
constexpr uint32_t kImageAddress = 0x80000000;
constexpr uint32_t kClosingAddress = 0x80010000;
constexpr size_t kBlockBytes = 200;
// Three blocks, the last one short.
constexpr size_t kImageBytes = 2 * kBlockBytes + 50;
constexpr uint8_t kAcknowledgement = 0xE5;
// Offset of the identification record (layout code first) in the answer.
constexpr size_t kIdentRecordOffset = 2;

std::vector<uint8_t> TestImage() {
  std::vector<uint8_t> image(kImageBytes);
  for (size_t i = 0; i < image.size(); ++i) image[i] = static_cast<uint8_t>(i * 7 + 3);
  return image;
}

int Fail(const std::string& step, const Status& status = kStatusOk) {
  std::fprintf(stderr, "cross_client: %s%s%s\n", step.c_str(), status.ok() ? "" : ": ",
               status.ok() ? "" : StatusText(status).c_str());
  return 1;
}

// One module message through the CPM tunnel that the module acknowledges.
bool Acknowledged(CpmClient& plc, const std::vector<uint8_t>& message, Status& status) {
  std::vector<uint8_t> answer;
  status = plc.ExchangeMessage(kServiceTunnel, message, answer);
  return status.ok() && answer.size() == 1 && answer[0] == kAcknowledgement;
}

int Flash(const char* link, const char* data, const char* port_text) {
  const auto port = static_cast<uint16_t>(std::strtoul(port_text, nullptr, 10));
  OpenedLink opened = OpenLink(link, data, port, "0", SystemLinkServices());
  if (opened.code != OpenCode::kOpen) {
    return Fail("open code " + std::to_string(static_cast<int>(opened.code)), opened.status);
  }
  CpmClient plc(std::move(opened.link), SystemClock());
  Status status = plc.ConnectPlc();
  if (!status.ok()) return Fail("CPM blocks", status);
  std::printf("CPU type %c\n", plc.CpuType());

  std::vector<uint8_t> answer;
  status = plc.ExchangeMessage(kServiceTunnel, BuildIdentPrepare(kRack, kPosition), answer);
  if (!status.ok()) return Fail("identification prepare", status);
  answer.clear();
  status = plc.ExchangeMessage(kServiceTunnel, BuildIdentRead(kRack, kPosition), answer);
  if (!status.ok() || answer.size() <= kIdentRecordOffset)
    return Fail("identification read", status);
  // The text's place depends on the record's layout; its printable
  // characters are enough to recognise it.
  std::string ident;
  for (size_t i = kIdentRecordOffset + 1; i < answer.size(); ++i) {
    if (answer[i] >= 0x20 && answer[i] < 0x7F) ident.push_back(static_cast<char>(answer[i]));
  }
  std::printf("module ident \"%s\"\n", ident.c_str());

  const std::vector<uint8_t> image = TestImage();
  for (size_t offset = 0; offset < image.size(); offset += kBlockBytes) {
    const size_t count = std::min(kBlockBytes, image.size() - offset);
    const std::span<const uint8_t> block(image.data() + offset, count);
    const auto target = static_cast<uint32_t>(kImageAddress + offset);
    if (!Acknowledged(plc, BuildWriteBlock(kRack, kPosition, block, target), status)) {
      return Fail("write block at " + std::to_string(offset), status);
    }
  }
  if (!Acknowledged(plc, BuildWriteBlock(kRack, kPosition, {}, kClosingAddress), status)) {
    return Fail("closing write", status);
  }
  std::printf("written %zu bytes in %u requests\n", image.size(),
              plc.link().Counters().requests_sent);
  plc.Close();
  return 0;
}

int WriteImage(const char* path) {
  const std::vector<uint8_t> image = TestImage();
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(image.data()),
            static_cast<std::streamsize>(image.size()));
  out.close();
  return out ? 0 : Fail(std::string("cannot write ") + path);
}

}  // namespace
}  // namespace zentor

int main(int argc, char** argv) {
  const std::string command = argc > 1 ? argv[1] : "";
  if (command == "image" && argc == 3) return zentor::WriteImage(argv[2]);
  if (command == "flash" && argc == 5) return zentor::Flash(argv[2], argv[3], argv[4]);
  std::fputs("usage: cross_client image FILE | flash LINK DATA PORT\n", stderr);
  return 64;
}
