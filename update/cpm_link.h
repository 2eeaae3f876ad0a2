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

#include "base/result.h"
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

// Why a text is no CPM link, module or rack range.
enum class LinkTextErrorKind {
  kNone,
  kEmpty,        // no text at all
  kLink,         // a link other than E, U and COM1 to COM6
  kSerialForm,   // begins with COM but is not COMn:RATE:STATION
  kSerialPort,   // a serial port other than COM1 to COM6
  kBaudRate,     // a rate the CPM does not run at
  kStation,      // a station out of 0 to 120 and 128 to 250
  kUsbForm,      // begins with U but is not U:STATION
  kPort,         // an Ethernet port out of 1 to 65535
  kAddress,      // no CPM address (a group, a reserved block or no address)
  kModule,       // not RACK:POS in range
  kRacks,        // not A-B in range
};

struct LinkTextError {
  LinkTextErrorKind kind = LinkTextErrorKind::kNone;
  std::string detail;  // the reason for a user, naming the text
};

template <typename Value>
using LinkTextResult = Result<Value, LinkTextError>;

// The CPM link of a text; the error when the text is not one of the forms
// above or a value is out of range.
LinkTextResult<CpmLink> ParseCpmLink(std::string_view text);

// Racks and positions as the window allows them (the settings file and the
// window's spin boxes hold them as signed numbers: one definition for both).
inline constexpr int32_t kRackMax = 4;
inline constexpr int32_t kPositionMax = 16;

// "RACK:POS", rack 0..4, position 0..16.
LinkTextResult<FlashSlot> ParseModuleSlot(std::string_view text);

struct RackRange {
  unsigned first = 0;
  unsigned last = kRackMax;
};

// "A-B" or "A" (0 <= A <= B <= 4).
LinkTextResult<RackRange> ParseRackRange(std::string_view text);

// "0:3".
std::string SlotText(FlashSlot slot);

}  // namespace zentor
