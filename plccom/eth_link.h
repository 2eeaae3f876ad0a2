#pragma once

// The Ethernet link: frames in UDP datagrams behind a 6-byte header, on a
// connected non-blocking socket.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "plccom/datagram_socket.h"
#include "plccom/ipv4_address.h"
#include "plccom/link.h"
#include "plccom/link_services.h"

namespace zentor {

inline constexpr uint16_t kDefaultEthPort = 61682;
inline constexpr uint8_t kOwnAddrEth = 0x7D;

struct EthSettings {
  // Read where it was given; the link connects to it as it is.
  CpmAddress cpm = CpmAddress::Loopback(kDefaultEthPort);
  uint8_t own_addr = kOwnAddrEth;
  uint8_t plc_addr = 0x00;  // 127 (broadcast) sends without awaiting answers
};

class EthLink final : public Link {
 public:
  EthLink(EthSettings settings, LinkServices services);
  ~EthLink() override;
  EthLink(const EthLink&) = delete;
  EthLink& operator=(const EthLink&) = delete;

  // Opens and connects the socket, then sends the FDL status request (three
  // exchanges with their repeats) until the CPM answers one.
  Status Open() override;
  void Close() override;
  // Up to four attempts, each a new request: one at once, two more after a
  // trace line and a 10 ms pause (one attempt while SetSingleAttempt is on). Each attempt waits up to one second for
  // the datagram that carries its own request number; other datagrams are
  // dropped. Before each attempt the services' stop_requested is asked: a
  // stop sends nothing more and gives kCancelled.
  Status Exchange(uint8_t service, std::span<const uint8_t> request, Answer& answer) override;
  void SetSingleAttempt(bool on) override { single_attempt_ = on; }
  // Numbers the repeats told to the services' repeating across rounds.
  void SetRound(uint32_t round, uint32_t rounds) override;
  LinkKind Kind() const override { return LinkKind::kEthernet; }
  const TrafficCounters& Counters() const override { return counters_; }

 private:
  static constexpr size_t kHeaderSize = 6;
  static constexpr size_t kTransmitSize = kHeaderSize + 262;
  static constexpr size_t kReceiveSize = 1417;

  // A failure of a socket call, with the system's words for its error number.
  Status Failed(StatusKind kind, int error) const;
  Status ExchangeOnce(uint8_t service, std::span<const uint8_t> request, Answer& answer);
  bool StopRequested() const;
  // Tells the services' repeating that the next attempt is about to go out
  // after `failed`.
  void TellRepeat(const Status& failed);
  Status AttemptUnlessStopped(uint8_t service, std::span<const uint8_t> request, Answer& answer);
  // Receives and drops every datagram already waiting before a request.
  void Drain();
  Status Send(uint8_t service, uint16_t request_length);
  Status Receive(Answer& answer);

  EthSettings settings_;
  LinkServices services_;
  std::unique_ptr<DatagramSocket> socket_;
  bool armed_ = false;  // opened (or tried) since the last close
  bool open_ = false;
  bool single_attempt_ = false;
  // The caller's round of the same request (SetRound), and whether its
  // first attempt was told already.
  uint32_t round_ = 0;
  uint32_t rounds_ = 1;
  bool round_told_ = false;
  uint32_t sent_ = 0;  // attempts of this exchange, or of the rounds so far
  Status last_status_;  // of the last exchange
  // The number of the last request that went out: a request takes the next
  // one only once its datagram was sent.
  uint16_t request_number_ = 0;
  TrafficCounters counters_;
  uint8_t tx_[kTransmitSize] = {};
  uint8_t rx_[kReceiveSize] = {};
};

}  // namespace zentor
