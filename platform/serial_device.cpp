#include "platform/serial_device.h"

#include "platform/serial_device_state.h"

namespace zentor {

SerialDevice::SerialDevice(SerialSystemCalls& calls) : state_(MakeSerialDeviceState(calls)) {}
SerialDevice::~SerialDevice() = default;

bool SerialDevice::SetRtsToggle(bool enable) { return state_->SetRtsToggle(enable); }
bool SerialDevice::Open(std::string_view port_name) { return state_->Open(port_name); }
bool SerialDevice::Configure(uint32_t baud, int data_bits, char parity, int stop_bits_code,
                             bool soft_flow, bool hard_flow) {
  return state_->Configure(baud, data_bits, parity, stop_bits_code, soft_flow, hard_flow);
}
void SerialDevice::Purge() { state_->Purge(); }
bool SerialDevice::CanWrite(std::chrono::milliseconds timeout) { return state_->CanWrite(timeout); }
size_t SerialDevice::Write(std::span<const uint8_t> bytes) { return state_->Write(bytes); }
bool SerialDevice::CanRead(std::chrono::milliseconds timeout) { return state_->CanRead(timeout); }
size_t SerialDevice::WaitingData() { return state_->WaitingData(); }
size_t SerialDevice::Read(std::span<uint8_t> area) { return state_->Read(area); }
void SerialDevice::Close() { state_->Close(); }
bool SerialDevice::IsOpen() const { return state_->IsOpen(); }
int64_t SerialDevice::LastError() const { return state_->LastError(); }
std::string SerialDevice::DevicePath() const { return state_->DevicePath(); }
RtsMode SerialDevice::rts_mode() const { return state_->rts_mode(); }

}  // namespace zentor
