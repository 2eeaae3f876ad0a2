// The Ethernet link: frames in UDP datagrams behind a 6-byte header, on a
// connected non-blocking socket.

#include <algorithm>
#include <cstring>
#include <string>

#include "base/trace.h"
#include "plccom/synplccom.h"

namespace zentor {
namespace {

constexpr size_t kAddressTextSize = 128;  // room of the address texts, terminator included
constexpr char kRefusedText[] = "???";
constexpr uint8_t kEthMarker = 0x02;
constexpr size_t kFrameDataOffset = 8;   // request data behind SD2 LE LEr SD2 DA SA FC service
constexpr size_t kAnswerDataOffset = 7;  // answer data behind SD2 LE LEr SD2 DA SA FC
constexpr int kAnswerPolls = 100;
constexpr std::chrono::milliseconds kPollSliceMs{10};
constexpr std::chrono::milliseconds kRetryPauseMs{10};
// Bounds the drain so a flood of datagrams cannot hold a request back forever.
constexpr int kMaxDrainedDatagrams = 64;

}  // namespace

int TSynPlcCom::SetEthParams(std::string_view local_text, std::string_view cpm_text) {
  LinkKind = 'E';
  OwnAddr = kOwnAddrEth;
  PlcAddr = 0x00;
  eth_port_ = kDefaultEthPort;
  std::memset(cpm_text_, 0, sizeof cpm_text_);
  std::memset(local_text_, 0, sizeof local_text_);
  // A missing text, or one that would not fit with its terminator, is refused.
  const bool fits = local_text.size() < kAddressTextSize && cpm_text.size() < kAddressTextSize;
  if (local_text.empty() || cpm_text.empty() || !fits) {
    LinkKind = 'O';
    std::memcpy(cpm_text_, kRefusedText, sizeof kRefusedText);
    std::memcpy(local_text_, kRefusedText, sizeof kRefusedText);
    return 0;
  }
  std::memcpy(local_text_, local_text.data(), local_text.size());
  std::memcpy(cpm_text_, cpm_text.data(), cpm_text.size());
  return 1;
}

int TSynPlcCom::GetLocalIp(char* out, size_t out_size) {
  if (out == nullptr || out_size == 0) return 0;
  out[0] = '\0';
  std::string text;
  if (!env_.local_host_ip || !env_.local_host_ip(text)) return 0;
  if (text.empty() || text.size() >= out_size) return 0;
  std::memcpy(out, text.data(), text.size());
  out[text.size()] = '\0';
  return 1;
}

int TSynPlcCom::OpenComEth() {
  socket_ = env_.make_socket ? env_.make_socket() : nullptr;
  if (socket_ == nullptr) {
    TraceF("socket(1) failed; %d", -1);
    return 0;
  }
  int error = socket_->Open();
  if (error != 0) {
    TraceF("socket(1) failed; %d", error);
    return 0;
  }
  error = socket_->SetNonBlocking();
  if (error != 0) {
    TraceF("ioctlsocket(1) failed; %d", error);
    return 0;
  }
  error = socket_->Connect(cpm_text_, eth_port_);
  if (error != 0) {
    TraceF("connect(1) failed: %d", error);
    return 0;
  }
  return 1;
}

int TSynPlcCom::CloseComEth() {
  Trace("TSynPlcCom::CloseComEth");
  if (socket_ != nullptr) socket_->Close();
  socket_.reset();
  return 0;
}

void TSynPlcCom::DrainEth() {
  for (int drained = 0; drained < kMaxDrainedDatagrams; ++drained) {
    uint32_t waiting = 0;
    const int error = socket_->PendingBytes(&waiting);
    if (error != 0) {
      TraceF("SendMessEth(1) failed: %d", error);
      return;
    }
    if (waiting == 0) return;
    size_t received = 0;
    if (socket_->Receive(eth_rx_, sizeof eth_rx_, &received) != 0) return;
  }
}

int TSynPlcCom::SendMessEth(uint8_t service) {
  if (socket_ == nullptr) return -1;
  DrainEth();

  ++request_number_;
  eth_tx_[0] = static_cast<uint8_t>(request_number_ & 0xFFu);
  eth_tx_[1] = static_cast<uint8_t>(request_number_ >> 8);
  eth_tx_[2] = kEthMarker;
  eth_tx_[3] = 0x00;

  const size_t frame_length = BuildFrame(service, eth_tx_ + kEthHeaderSize);
  if (frame_length == 0) return -1;
  eth_tx_[4] = static_cast<uint8_t>(frame_length >> 8);
  eth_tx_[5] = static_cast<uint8_t>(frame_length & 0xFFu);
  size_t datagram_length = frame_length + kEthHeaderSize;
  if ((datagram_length & 1u) != 0) {
    eth_tx_[datagram_length] = 0x00;
    ++datagram_length;
  }

  const int error = socket_->Send(eth_tx_, datagram_length);
  if (error != 0) {
    TraceF("SendMessEth(2) failed: %d", error);
    return error;
  }
  ++RequestsSent;
  BytesSent += WireLength(static_cast<uint32_t>(datagram_length));
  return 0;
}

int TSynPlcCom::RecMessEth() {
  if (PlcAddr == kBroadcastAddr) {
    AnsLen = 0;
    return 0;
  }
  if (socket_ == nullptr) return -1;
  const uint8_t number_low = static_cast<uint8_t>(request_number_ & 0xFFu);
  const uint8_t number_high = static_cast<uint8_t>(request_number_ >> 8);

  for (int poll = 0; poll < kAnswerPolls; ++poll) {
    uint32_t waiting = 0;
    int error = socket_->PendingBytes(&waiting);
    if (error != 0) {
      TraceF("RecMessEth(1) failed: %d", error);
      return error;
    }
    if (waiting > 0) {
      ++AnswersReceived;
      BytesReceived += WireLength(waiting);
      size_t received = 0;
      error = socket_->Receive(eth_rx_, sizeof eth_rx_, &received);
      if (error != 0) {
        TraceF("RecMessEth(2) failed: %d", error);
        return error;
      }
      received = std::min(received, sizeof eth_rx_);
      // A datagram too short for the header cannot carry our request number.
      if (received < 3 || eth_rx_[0] != number_low || eth_rx_[1] != number_high ||
          eth_rx_[2] != kEthMarker) {
        return -1;
      }
      const size_t frame_bytes = received > kEthHeaderSize ? received - kEthHeaderSize : 0;
      if (CheckAnswer(std::span<const uint8_t>(eth_rx_ + kEthHeaderSize, frame_bytes))) return 0;
    }
    // Waits for the rest of the slice, returning as soon as a datagram is there.
    socket_->WaitReadable(kPollSliceMs);
  }
  return -1;
}

int TSynPlcCom::ExchangeEthOnce(uint8_t service) {
  if (ReqLen > 0) {
    const size_t count = std::min<size_t>(ReqLen, kDataAreaSize);
    std::memcpy(eth_tx_ + kEthHeaderSize + kFrameDataOffset, ReqData, count);
  }
  if (SendMessEth(service) != 0) return -1;
  if (RecMessEth() != 0) return -1;
  if (AnsLen > 0) {
    std::memcpy(AnsData, eth_rx_ + kEthHeaderSize + kAnswerDataOffset, AnsLen);
  }
  return 0;
}

int TSynPlcCom::CommunicEth(uint8_t service, bool retry) {
  if (LinkKind != 'E') return -1;
  if (ExchangeEthOnce(service) == 0) return 0;
  if (!retry) return -1;

  if (CommunicEth(service, false) == 0) return 0;
  static constexpr const char* kRepeatLines[] = {
      "{QXR} [WAR] TSynPlcCom::CommunicEth 1.repete TSynPlcCom::CommunicEth",
      "{QXR} [WAR] TSynPlcCom::CommunicEth 2.repete TSynPlcCom::CommunicEth",
  };
  for (const char* line : kRepeatLines) {
    Trace(line);
    if (env_.process_messages) env_.process_messages();
    env_.clock->Sleep(kRetryPauseMs);
    if (CommunicEth(service, false) == 0) return 0;
  }
  Trace("{QXR} [ERR] TSynPlcCom::CommunicEth comm error TSynPlcCom::CommunicEth");
  return -1;
}

}  // namespace zentor
