#include "update/cpm_link.h"

#include <array>
#include <vector>

#include "base/number_text.h"
#include "plccom/eth_link.h"
#include "plccom/ipv4_address.h"

namespace zentor {
namespace {

constexpr int kFirstSerialPort = 1;
constexpr int kLastSerialPort = 6;
constexpr std::array<uint32_t, 8> kSerialRates = {1200,  2400,  4800,  9600,
                                                  19200, 38400, 57600, 115200};
// Stations the serial link refuses; the USB link is held to the same rule.
constexpr unsigned kReservedStationFirst = 121;
constexpr unsigned kReservedStationLast = 127;
constexpr unsigned kStationMax = 250;

std::vector<std::string_view> Split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  for (size_t at = text.find(separator); at != std::string_view::npos;
       at = text.find(separator, start)) {
    parts.push_back(text.substr(start, at - start));
    start = at + 1;
  }
  parts.push_back(text.substr(start));
  return parts;
}

bool AllDigits(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// A plain decimal number in [min, max]: digits only, no sign, no blanks.
std::optional<unsigned> Decimal(std::string_view text, unsigned min, unsigned max) {
  if (!AllDigits(text)) return std::nullopt;
  const auto value = ParseInteger(text, min, max);
  if (!value) return std::nullopt;
  return static_cast<unsigned>(*value);
}

LinkTextError Fail(LinkTextErrorKind kind, std::string detail) {
  return {kind, std::move(detail)};
}

LinkTextResult<uint8_t> Station(std::string_view text) {
  const auto station = Decimal(text, 0, kStationMax);
  if (!station || (*station >= kReservedStationFirst && *station <= kReservedStationLast)) {
    return Fail(LinkTextErrorKind::kStation,
                "station '" + std::string(text) + "' is not 0 to 120 or 128 to 250");
  }
  return static_cast<uint8_t>(*station);
}

LinkTextResult<CpmLink> ParseSerial(std::string_view text) {
  const std::vector<std::string_view> parts = Split(text, ':');
  if (parts.size() != 3) {
    return Fail(LinkTextErrorKind::kSerialForm,
                "a serial CPM is COMn:RATE:STATION, e.g. COM1:9600:5, not '" + std::string(text) +
                    "'");
  }
  CpmLink link;
  link.kind = CpmLinkKind::kSerial;
  const auto port = Decimal(parts[0].substr(3), kFirstSerialPort, kLastSerialPort);
  if (!port) {
    return Fail(LinkTextErrorKind::kSerialPort,
                "serial port '" + std::string(parts[0]) + "' is not COM1 to COM6");
  }
  link.serial_port = static_cast<int>(*port);
  const auto rate = Decimal(parts[1], 0, kSerialRates.back());
  bool known = false;
  for (uint32_t r : kSerialRates) known = known || (rate && *rate == r);
  if (!known) {
    return Fail(LinkTextErrorKind::kBaudRate,
                "baud rate '" + std::string(parts[1]) +
                    "' is not one of 1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200");
  }
  link.baud = *rate;
  const auto station = Station(parts[2]);
  if (!station.ok()) return station.error();
  link.station = *station;
  return link;
}

bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    const char c = text[i];
    const char lower = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    if (lower != prefix[i]) return false;
  }
  return true;
}

}  // namespace

std::string CpmLink::LinkText() const {
  switch (kind) {
    case CpmLinkKind::kEthernet:
      return "E";
    case CpmLinkKind::kSerial:
      return "COM" + std::to_string(serial_port);
    case CpmLinkKind::kUsb:
      return "U";
  }
  return "";
}

std::string CpmLink::DataText() const {
  switch (kind) {
    case CpmLinkKind::kEthernet:
      return ethernet ? ethernet->Text() : std::string();
    case CpmLinkKind::kSerial:
      return std::to_string(baud);
    case CpmLinkKind::kUsb:
      return "-";
  }
  return "";
}

std::string CpmLink::StationText() const { return std::to_string(station); }

std::string CpmLink::Name() const {
  switch (kind) {
    case CpmLinkKind::kEthernet:
      return DataText();
    case CpmLinkKind::kSerial:
      return LinkText() + ":" + std::to_string(baud) + ":" + StationText();
    case CpmLinkKind::kUsb:
      return "U:" + StationText();
  }
  return "";
}

std::string CpmLink::FullName() const {
  return kind == CpmLinkKind::kEthernet ? Name() + ":" + std::to_string(port) : Name();
}

std::string CpmLink::ChannelKey() const {
  switch (kind) {
    case CpmLinkKind::kEthernet:
      return FullName();
    case CpmLinkKind::kSerial:
      return LinkText();
    case CpmLinkKind::kUsb:
      return "U";
  }
  return "";
}

LinkTextResult<CpmLink> ParseCpmLink(std::string_view text) {
  if (text.empty()) return Fail(LinkTextErrorKind::kEmpty, "no CPM given");
  if (StartsWithNoCase(text, "com")) return ParseSerial(text);
  if (text[0] == 'U' || text[0] == 'u') {
    if (text.size() < 2 || text[1] != ':') {
      return Fail(LinkTextErrorKind::kUsbForm,
                  "the USB CPM is U:STATION, e.g. U:5, not '" + std::string(text) + "'");
    }
    CpmLink link;
    link.kind = CpmLinkKind::kUsb;
    const auto station = Station(text.substr(2));
    if (!station.ok()) return station.error();
    link.station = *station;
    return link;
  }
  CpmLink link;
  link.kind = CpmLinkKind::kEthernet;
  link.port = kDefaultEthPort;
  std::string_view address = text;
  if (const size_t colon = text.find(':'); colon != std::string_view::npos) {
    address = text.substr(0, colon);
    const std::string_view port_text = text.substr(colon + 1);
    const auto port = Decimal(port_text, 1, UINT16_MAX);
    if (!port) {
      return Fail(LinkTextErrorKind::kPort,
                  "port '" + std::string(port_text) + "' is not a number from 1 to 65535");
    }
    link.port = static_cast<uint16_t>(*port);
  }
  const CpmAddressEntry entry = CpmAddressEntry::Read(address, link.port);
  if (!entry.address) {
    // Appended: GCC 12 at -O3 reports a false -Wrestrict for "'" + std::string(...).
    std::string message = "'";
    message.append(address);
    if (entry.problem == Ipv4Problem::kMulticast || entry.problem == Ipv4Problem::kReserved) {
      // A group or a block no host has: a request there would reach many
      // hosts or none, so it is a usage error, not a CPM that does not answer.
      message.append("' is ");
      message.append(Ipv4ProblemText(entry.problem));
    } else {
      message.append("' is not a CPM address (four numbers 0 to 255, e.g. 192.0.2.10), nor "
                     "COMn:RATE:STATION or U:STATION");
    }
    return Fail(LinkTextErrorKind::kAddress, std::move(message));
  }
  link.ethernet = entry.address;
  return link;
}

OpenedLink OpenCpmLink(const CpmLink& cpm, const LinkServices& links) {
  if (cpm.kind == CpmLinkKind::kEthernet && cpm.ethernet) {
    return OpenEthernetLink(CpmAddressEntry::Of(*cpm.ethernet), links);
  }
  return OpenLink(cpm.LinkText(), cpm.DataText(), 0, cpm.StationText(), links);
}

LinkTextResult<FlashSlot> ParseModuleSlot(std::string_view text) {
  const std::vector<std::string_view> parts = Split(text, ':');
  const auto rack = parts.size() == 2 ? Decimal(parts[0], 0, kRackMax) : std::nullopt;
  const auto position = parts.size() == 2 ? Decimal(parts[1], 0, kPositionMax) : std::nullopt;
  if (!rack || !position) {
    return Fail(LinkTextErrorKind::kModule,
                "module '" + std::string(text) + "' is not RACK:POS with rack 0 to " +
                    std::to_string(kRackMax) + " and position 0 to " +
                    std::to_string(kPositionMax));
  }
  return FlashSlot{static_cast<uint8_t>(*rack), static_cast<uint8_t>(*position)};
}

LinkTextResult<RackRange> ParseRackRange(std::string_view text) {
  const std::vector<std::string_view> parts = Split(text, '-');
  std::optional<unsigned> first;
  std::optional<unsigned> last;
  if (parts.size() == 1) {
    first = last = Decimal(parts[0], 0, kRackMax);
  } else if (parts.size() == 2) {
    first = Decimal(parts[0], 0, kRackMax);
    last = Decimal(parts[1], 0, kRackMax);
  }
  if (!first || !last || *first > *last) {
    return Fail(LinkTextErrorKind::kRacks, "racks '" + std::string(text) +
                                               "' are not A-B with 0 <= A <= B <= " +
                                               std::to_string(kRackMax));
  }
  return RackRange{*first, *last};
}

std::string SlotText(FlashSlot slot) {
  return std::to_string(slot.rack) + ":" + std::to_string(slot.position);
}

}  // namespace zentor
