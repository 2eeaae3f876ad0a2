#pragma once

// The link description a caller opens a link with: a link text ("E" or "e"
// Ethernet, "U" or "u" USB, anything else a serial port such as "COM3" or
// "3"), a data text (the CPM's IPv4 address, or the serial baud rate), the
// UDP port (0 keeps 61682) and the station text.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <variant>

#include "plccom/eth_link.h"
#include "plccom/ipv4_address.h"
#include "plccom/link.h"
#include "plccom/link_services.h"
#include "plccom/serial_stream.h"
#include "plccom/usb_stream.h"

namespace zentor {

// Outcome of opening a described link; the numbers are those callers and
// scripts have always seen.
enum class OpenCode : uint8_t {
  kOpen = 0,              // open; for Ethernet the CPM answered the status request
  kLinkFailed = 1,        // the link could not be opened; it has been closed again
  kNoLinkOrBadPort = 2,   // no link text, or a serial port outside 1..6
  kBadRate = 3,           // serial: no rate text, or a rate outside the table
  kNoAddress = 4,         // Ethernet: no CPM address text
  kBadStation = 5,        // no station text, or a serial station 121..127 or above 250
  // 6 is given no more: the Ethernet link needs no address of this host, so
  // none is looked up (a name lookup could wait seconds on a resolver).
  kAddressesRefused = 7,  // Ethernet: an address text does not fit (127 characters), or the
                          // CPM address names no single host
};

// What an open code means, for a user: "no CPM address".
const char* OpenCodeText(OpenCode code);

using LinkSettings = std::variant<EthSettings, SerialSettings, UsbSettings>;

struct ParsedLink {
  OpenCode code = OpenCode::kNoLinkOrBadPort;
  LinkSettings settings;  // meaningful when code is kOpen
  // Why the CPM address was refused (kAddressesRefused), else kNone.
  Ipv4Problem address_problem = Ipv4Problem::kNone;
};

// Checks the description and turns it into the settings of one link. Texts
// are read as the C library reads integers; an empty text counts as missing.
// Ethernet takes a dotted IPv4 address of one host only (CpmAddressEntry),
// with the port (0: 61682).
ParsedLink ParseLinkDescription(std::string_view link, std::string_view data, uint16_t port,
                                std::string_view station);

// A closed link for the settings.
std::unique_ptr<Link> MakeLink(const LinkSettings& settings, const LinkServices& services);

struct OpenedLink {
  OpenCode code = OpenCode::kLinkFailed;
  std::unique_ptr<Link> link;  // the open link when code is kOpen, else none
  Status status;               // why the link did not open, for kLinkFailed
  Ipv4Problem address_problem = Ipv4Problem::kNone;  // as ParsedLink's
  // The refused CPM address with its reason ("abc: not an IPv4 address
  // (a.b.c.d)") when address_problem is set; empty otherwise.
  std::string detail;
};

// Why a described link did not open, in one line for a user: "abc: not an
// IPv4 address (a.b.c.d)", "no valid answer came in time", "no CPM address".
std::string OpenFailureText(const OpenedLink& opened);

// Parses, makes and opens the link; a link that fails to open is closed again.
OpenedLink OpenLink(std::string_view link, std::string_view data, uint16_t port,
                    std::string_view station, const LinkServices& services);

// Opens the Ethernet link to an address read where it was given, with the
// station "0"; an entry that names no CPM is refused as OpenLink refuses its
// text (kNoAddress, kAddressesRefused with the problem), and nothing is read
// anew.
OpenedLink OpenEthernetLink(const CpmAddressEntry& entry, const LinkServices& services);

}  // namespace zentor
