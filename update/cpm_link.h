#pragma once

// The CPM a command talks to, as a user writes it, and the module slots and
// rack ranges of the command line and the plan. Every value is read strictly:
// a text that is not exactly a value in range is refused with the reason.
//
//   ADDR or ADDR:PORT   Ethernet: a dotted IPv4 address, port 1..65535
//   COMn:RATE:STATION   a serial port COM1..COM6, its baud rate, the station
//   U:STATION           the USB adapter, the station

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "plccom/ipv4_address.h"
#include "plccom/link_description.h"
#include "update/flash_session.h"

namespace zentor {

enum class CpmLinkKind { kEthernet, kSerial, kUsb };

struct CpmLink {
  CpmLinkKind kind = CpmLinkKind::kEthernet;
  std::optional<CpmAddress> ethernet;  // Ethernet: the address and port, read once
  uint16_t port = 0;                   // Ethernet: the UDP port (ethernet's)
  int serial_port = 0;  // serial: 1..6
  uint32_t baud = 0;    // serial: the rate
  uint8_t station = 0;  // serial and USB

  // The link description the communication library opens: "E", "COM1", "U".
  std::string LinkText() const;
  // Its data text: the address, or the baud rate.
  std::string DataText() const;
  std::string StationText() const;
  // As a user writes it, without the port for Ethernet: "127.0.0.1",
  // "COM1:9600:5", "U:5".
  std::string Name() const;
  // With the port for Ethernet: "127.0.0.1:61682".
  std::string FullName() const;
  // What one target at a time may use: the CPM behind an Ethernet address and
  // port, a serial port (whatever its station), the USB adapter.
  std::string ChannelKey() const;

  friend bool operator==(const CpmLink&, const CpmLink&) = default;
};

// Opens the link to the CPM: Ethernet to its address as read, else the
// serial or USB link of its description.
OpenedLink OpenCpmLink(const CpmLink& cpm, const LinkServices& links);

// The CPM link of a text; nothing, with the reason in *error, when the text
// is not one of the forms above or a value is out of range.
std::optional<CpmLink> ParseCpmLink(std::string_view text, std::string* error);

// Racks and positions as the window allows them.
inline constexpr unsigned kRackMax = 4;
inline constexpr unsigned kPositionMax = 16;

// "RACK:POS", rack 0..4, position 0..16.
std::optional<FlashSlot> ParseModuleSlot(std::string_view text, std::string* error);

struct RackRange {
  unsigned first = 0;
  unsigned last = kRackMax;
};

// "A-B" or "A" (0 <= A <= B <= 4).
std::optional<RackRange> ParseRackRange(std::string_view text, std::string* error);

// "0:3".
std::string SlotText(FlashSlot slot);

}  // namespace zentor
