// Bytes arriving at the USB link's receive path, through a stand-in for the
// driver library: the adapter probe, the answer collection, CheckAnswer and
// the copy into the answer.

#include <algorithm>
#include <cstring>
#include <memory>

#include "plccom/d2xx_api.h"
#include "plccom/link_description.h"
#include "tests/fuzz/fuzz_entries.h"
#include "tests/fuzz/link_stream.h"
#include "tests/support/fake_clock.h"

namespace zentor::fuzz {
namespace {

constexpr uint32_t kReceiveArea = 270;   // the USB link's receive buffer
constexpr uint32_t kTransmitArea = 262;  // its transmit buffer

// The driver's entry points are plain functions; they reach the run's stream
// through this pointer, set for the duration of one input.
LinkStream* g_stream = nullptr;
int g_handle = 0;

extern "C" {
FtStatus FuzzListDevices(void* count, void*, uint32_t) {
  *static_cast<uint32_t*>(count) = 1;
  return kFtOk;
}
FtStatus FuzzOpen(int, FtHandle* handle) {
  *handle = &g_handle;
  return kFtOk;
}
FtStatus FuzzOk(FtHandle) { return kFtOk; }
FtStatus FuzzSetBaudRate(FtHandle, uint32_t) { return kFtOk; }
FtStatus FuzzSetFlowControl(FtHandle, uint16_t, uint8_t, uint8_t) { return kFtOk; }
FtStatus FuzzPurge(FtHandle, uint32_t) {
  g_stream->queue.clear();
  return kFtOk;
}
FtStatus FuzzWrite(FtHandle, void*, uint32_t count, uint32_t* written) {
  if (count > kTransmitArea) FuzzCheck(false, "request beyond the transmit area");
  g_stream->Sent();
  *written = count;
  return kFtOk;
}
FtStatus FuzzRead(FtHandle, void* buffer, uint32_t count, uint32_t* read) {
  if (count > kReceiveArea) FuzzCheck(false, "read beyond the receive area");
  const std::vector<uint8_t> bytes = g_stream->Take(std::min(count, kReceiveArea));
  if (!bytes.empty()) std::memcpy(buffer, bytes.data(), bytes.size());
  *read = static_cast<uint32_t>(bytes.size());
  return kFtOk;
}
FtStatus FuzzGetQueueStatus(FtHandle, uint32_t* queued) {
  g_stream->Poll();
  *queued = static_cast<uint32_t>(g_stream->queue.size());
  return kFtOk;
}
FtStatus FuzzGetDeviceInfo(FtHandle, uint32_t* type, uint32_t* id, char*, char*, void*) {
  *type = 5;
  *id = 0x04036001;
  return kFtOk;
}
FtStatus FuzzGetLatencyTimer(FtHandle, uint8_t* timer_ms) {
  *timer_ms = 16;
  return kFtOk;
}
FtStatus FuzzSetLatencyTimer(FtHandle, uint8_t) { return kFtOk; }
FtStatus FuzzSetDataCharacteristics(FtHandle, uint8_t, uint8_t, uint8_t) { return kFtOk; }
}

class FuzzLibrary final : public D2xxLibrary {
 public:
  FuzzLibrary() {
    api_.ListDevices = FuzzListDevices;
    api_.Open = FuzzOpen;
    api_.Close = FuzzOk;
    api_.ResetDevice = FuzzOk;
    api_.SetBaudRate = FuzzSetBaudRate;
    api_.SetFlowControl = FuzzSetFlowControl;
    api_.Purge = FuzzPurge;
    api_.Write = FuzzWrite;
    api_.Read = FuzzRead;
    api_.GetQueueStatus = FuzzGetQueueStatus;
    api_.GetDeviceInfo = FuzzGetDeviceInfo;
    api_.GetLatencyTimer = FuzzGetLatencyTimer;
    api_.SetLatencyTimer = FuzzSetLatencyTimer;
    api_.SetDataCharacteristics = FuzzSetDataCharacteristics;
  }
  const D2xxApi* Load() override {
    loaded_ = true;
    return &api_;
  }
  void Unload() override { loaded_ = false; }
  bool IsLoaded() const override { return loaded_; }

 private:
  D2xxApi api_;
  bool loaded_ = false;
};

}  // namespace

void FuzzUsbReceive(Input input) {
  InputReader in(input);
  const uint8_t operation = in.Byte();
  LinkStream stream(in);
  g_stream = &stream;
  testing::FakeClock clock(1000);
  FuzzLibrary library;

  LinkServices services;
  services.clock = &clock;
  services.d2xx = &library;
  {
    const uint32_t start = clock.TickCount();
    OpenedLink opened = OpenLink("U", "", 0, "2", services);
    if (opened.code == OpenCode::kOpen) {
      static constexpr uint8_t kServices[] = {0x01, 0x02, 0x09, 0x30, 0xFF};
      const int exchanges = 1 + operation % 4;
      const std::vector<uint8_t> request((operation >> 2) % 8, 0);
      Answer answer;
      for (int i = 0; i < exchanges; ++i) {
        if (opened.link->Exchange(kServices[(operation + i) % 5], request, answer).ok()) {
          CheckStreamAnswer(answer.data.data(), answer.length, stream.read_since_send);
        }
      }
    }
    // The probe's two 500 ms waits, then 100 polls of 5 ms per exchange.
    FuzzCheck(clock.TickCount() - start <= 2 * 500 + 4 * 100 * 5,
              "the link waited beyond its bound");
  }
  FuzzCheck(!library.IsLoaded(), "the driver library stayed loaded after close");
  g_stream = nullptr;
}

}  // namespace zentor::fuzz
