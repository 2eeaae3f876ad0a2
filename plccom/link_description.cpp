#include "plccom/link_description.h"

#include <string>

#include "base/number_text.h"

namespace zentor {
namespace {

constexpr int kFirstSerialPort = 1;
constexpr int kLastSerialPort = 6;
constexpr size_t kPortNumberTextOffset = 3;  // "COM3" -> "3"
constexpr int kRateTextDivisor = 100;
// Room of the address texts the link keeps, terminator included.
constexpr size_t kAddressTextSize = 128;

struct RateEntry {
  int hundreds;
  int baud;
};
constexpr RateEntry kRates[] = {{12, 1200},   {24, 2400},   {48, 4800},   {96, 9600},
                                {192, 19200}, {384, 38400}, {576, 57600}, {1152, 115200}};

uint8_t LowByte(int value) { return static_cast<uint8_t>(static_cast<unsigned>(value) & 0xFFu); }

bool SerialStationRefused(uint8_t station) {
  return (station >= 121 && station <= 127) || station > 250;
}

ParsedLink Refused(OpenCode code) { return ParsedLink{code, {}}; }

ParsedLink ParseEthernet(const CpmAddressEntry& entry) {
  if (entry.text.empty()) return Refused(OpenCode::kNoAddress);
  if (entry.text.size() >= kAddressTextSize) return Refused(OpenCode::kAddressesRefused);
  if (!entry.address) {
    ParsedLink refused = Refused(OpenCode::kAddressesRefused);
    refused.address_problem = entry.problem;
    return refused;
  }
  EthSettings settings;
  settings.cpm = *entry.address;
  return ParsedLink{OpenCode::kOpen, settings};
}

// The link of parsed settings, opened; one that fails to open is closed again.
OpenedLink OpenParsed(const ParsedLink& parsed, const std::string& refused_text,
                      const LinkServices& services) {
  if (parsed.code != OpenCode::kOpen) {
    OpenedLink refused{parsed.code, nullptr, kStatusOk, parsed.address_problem, {}};
    if (parsed.address_problem != Ipv4Problem::kNone) {
      refused.detail = refused_text + ": " + Ipv4ProblemText(parsed.address_problem);
    }
    return refused;
  }
  std::unique_ptr<Link> made = MakeLink(parsed.settings, services);
  const Status status = made->Open();
  if (!status.ok()) {
    made->Close();
    return OpenedLink{OpenCode::kLinkFailed, nullptr, status, Ipv4Problem::kNone, {}};
  }
  return OpenedLink{OpenCode::kOpen, std::move(made), status, Ipv4Problem::kNone, {}};
}

ParsedLink ParseSerial(std::string_view link, std::string_view data, std::string_view station) {
  if (data.empty()) return Refused(OpenCode::kBadRate);
  int port_number = CIntValue(link);
  if (port_number == 0) {
    port_number =
        link.size() > kPortNumberTextOffset ? CIntValue(link.substr(kPortNumberTextOffset)) : 0;
  }
  if (port_number < kFirstSerialPort || port_number > kLastSerialPort) {
    return Refused(OpenCode::kNoLinkOrBadPort);
  }
  const int hundreds = CIntValue(data) / kRateTextDivisor;
  int baud = 0;
  for (const RateEntry& rate : kRates) {
    if (rate.hundreds == hundreds) baud = rate.baud;
  }
  if (baud == 0) return Refused(OpenCode::kBadRate);
  const uint8_t station_addr = LowByte(CIntValue(station));
  if (SerialStationRefused(station_addr)) return Refused(OpenCode::kBadStation);
  SerialSettings settings;
  settings.port_number = port_number;
  settings.baud_rate = baud;
  settings.plc_addr = station_addr;
  return ParsedLink{OpenCode::kOpen, settings};
}

}  // namespace

ParsedLink ParseLinkDescription(std::string_view link, std::string_view data, uint16_t port,
                                std::string_view station) {
  if (link.empty()) return Refused(OpenCode::kNoLinkOrBadPort);
  if (station.empty()) return Refused(OpenCode::kBadStation);
  const char kind = link.front();
  if (kind == 'E' || kind == 'e') {
    return ParseEthernet(CpmAddressEntry::Read(data, port > 0 ? port : kDefaultEthPort));
  }
  if (kind == 'U' || kind == 'u') {
    UsbSettings settings;
    settings.plc_addr = LowByte(CIntValue(station));
    return ParsedLink{OpenCode::kOpen, settings};
  }
  return ParseSerial(link, data, station);
}

std::unique_ptr<Link> MakeLink(const LinkSettings& settings, const LinkServices& services) {
  struct Maker {
    const LinkServices& services;
    std::unique_ptr<Link> operator()(const EthSettings& s) const {
      return std::make_unique<EthLink>(s, services);
    }
    std::unique_ptr<Link> operator()(const SerialSettings& s) const {
      return MakeSerialLink(s, services);
    }
    std::unique_ptr<Link> operator()(const UsbSettings& s) const {
      return MakeUsbLink(s, services);
    }
  };
  return std::visit(Maker{services}, settings);
}

OpenedLink OpenLink(std::string_view link, std::string_view data, uint16_t port,
                    std::string_view station, const LinkServices& services) {
  return OpenParsed(ParseLinkDescription(link, data, port, station), std::string(data), services);
}

OpenedLink OpenEthernetLink(const CpmAddressEntry& entry, const LinkServices& services) {
  return OpenParsed(ParseEthernet(entry), entry.text, services);
}

std::string OpenFailureText(const OpenedLink& opened) {
  if (!opened.detail.empty()) return opened.detail;
  if (opened.code == OpenCode::kLinkFailed) return StatusText(opened.status);
  return OpenCodeText(opened.code);
}

const char* OpenCodeText(OpenCode code) {
  switch (code) {
    case OpenCode::kLinkFailed:
      return "the link could not be opened or the CPM did not answer";
    case OpenCode::kNoLinkOrBadPort:
      return "no link description, or a serial port outside COM1..COM6";
    case OpenCode::kBadRate:
      return "no baud rate, or a rate the serial link does not know";
    case OpenCode::kNoAddress:
      return "no CPM address";
    case OpenCode::kBadStation:
      return "no station text, or a station address the link refuses";
    case OpenCode::kAddressesRefused:
      return "the addresses were refused";
    case OpenCode::kOpen:
      break;
  }
  return "unknown result";
}

}  // namespace zentor
