// A stand-in for the USB adapter maker's D2XX driver library, built as
// libftd2xx.so so that the product loads it by the ordinary name when its
// folder comes first in LD_LIBRARY_PATH, and as ftd2xx.dll on Windows, found
// first in the folder of the program that loads it. It exports the 14 entry points the
// USB link uses and simulates a set of adapters, each with a simulated CPM
// (or nothing) at its far end.
//
// Configuration, read from ZENTOR_D2XX_DOUBLE by every FT_ListDevices call, as
// "key=value" items separated by ';' (lists are adapter indexes, e.g. "0,2"):
//   adapters=N        attached adapters (default 1)
//   probe=LIST        adapters with a CPM behind them (default: adapter 0)
//   firstpassonly=LIST  adapters whose CPM answers the first FDL status request
//                     after the open and then falls silent
//   probereply=HEX    bytes a CPM adapter answers every FDL status request with,
//                     instead of the CPM's own answer
//   chunk=N           an answer to a long request shows up N bytes per
//                     FT_GetQueueStatus call (default 0: whole at once); an
//                     answer to an FDL status request, read after a long pause
//                     by the link, always shows up whole
//   trail=N           N further bytes (0xA5) follow every answer to a long request
//   shortread=N       FT_Read delivers at most N bytes; the rest it took is lost
//   garble=LIST       adapters whose answers to long requests carry a wrong FCS
//   openfail=LIST     adapters whose FT_Open fails (status 3)
//   infofail=LIST     adapters whose FT_GetDeviceInfo fails (status 4)
//   purgefail=LIST    adapters whose FT_Purge fails (status 4)
//   latencyfail=LIST  adapters whose FT_GetLatencyTimer fails (status 4)
//   liststatus=N      status FT_ListDevices returns (default 0)
//   station=N         station address of the simulated CPMs (default: the
//                     destination of the first request each one receives)
// Every call is appended as one line to the file named by ZENTOR_D2XX_LOG
// (nothing is logged when it is unset): the entry point's name, the adapter
// index and the arguments that matter; "load" and "unload" mark the library's
// life in the process.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "plccom/d2xx_api.h"
#include "sim/d2xx_double/double_config.h"
#include "sim/d2xx_double/double_cpm.h"

// Only the driver's entry points leave the library, in the driver's calling
// convention, under their plain names.
#ifdef _WIN32
#define D2XX_EXPORT extern "C" __declspec(dllexport)
#else
#define D2XX_EXPORT extern "C" __attribute__((visibility("default")))
#endif

namespace zentor::d2xx_double {
namespace {

constexpr FtStatus kFtInvalidHandle = 1;
constexpr uintptr_t kHandleBase = 0x5A00;
constexpr uint8_t kTrailByte = 0xA5;
constexpr uint8_t kSd1 = 0x10;
constexpr uint8_t kSd2 = 0x68;
constexpr size_t kShortFrameSize = 6;

void LogLine(const std::string& line) {
  const char* path = std::getenv("ZENTOR_D2XX_LOG");
  if (path == nullptr || *path == '\0') return;
  FILE* file = std::fopen(path, "a");
  if (file == nullptr) return;
  std::fprintf(file, "%s\n", line.c_str());
  std::fclose(file);
}

// A blank and the text, appended: GCC 12 at -O3 reports a false -Wrestrict for " " + text.
std::string Spaced(std::string_view text) {
  std::string spaced = " ";
  spaced += text;
  return spaced;
}

std::string Hex(const uint8_t* bytes, size_t count) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string text;
  text.reserve(count * 2);
  for (size_t i = 0; i < count; ++i) {
    text.push_back(kDigits[bytes[i] >> 4]);
    text.push_back(kDigits[bytes[i] & 0x0F]);
  }
  return text;
}

struct Adapter {
  int index = 0;
  bool open = false;
  bool has_cpm = false;
  bool first_pass_only = false;
  bool garble = false;
  bool open_fails = false;
  bool info_fails = false;
  bool purge_fails = false;
  bool latency_fails = false;
  int status_requests_answered = 0;
  std::unique_ptr<DoubleCpm> cpm;
  // Bytes that have arrived from the far end and can be read.
  std::vector<uint8_t> visible;
  // Bytes still on their way; chunk_ of them arrive per queue query.
  std::vector<uint8_t> arriving;
};

class DoubleDriver {
 public:
  DoubleDriver() { LogLine("load"); }
  ~DoubleDriver() { LogLine("unload"); }

  FtStatus ListDevices(uint32_t* count) {
    const char* text = std::getenv("ZENTOR_D2XX_DOUBLE");
    config_ = ParseConfig(text == nullptr ? "" : text);
    adapters_.clear();
    adapters_.resize(static_cast<size_t>(config_.adapters));
    for (size_t i = 0; i < adapters_.size(); ++i) {
      Adapter& adapter = adapters_[i];
      const int index = static_cast<int>(i);
      adapter.index = index;
      adapter.has_cpm = config_.probe.contains(index) || config_.first_pass_only.contains(index);
      adapter.first_pass_only = config_.first_pass_only.contains(index);
      adapter.garble = config_.garble.contains(index);
      adapter.open_fails = config_.open_fail.contains(index);
      adapter.info_fails = config_.info_fail.contains(index);
      adapter.purge_fails = config_.purge_fail.contains(index);
      adapter.latency_fails = config_.latency_fail.contains(index);
    }
    LogLine("FT_ListDevices " + std::to_string(config_.adapters));
    if (config_.list_status != 0) return config_.list_status;
    *count = static_cast<uint32_t>(config_.adapters);
    return kFtOk;
  }

  FtStatus Open(int index, FtHandle* handle) {
    LogLine("FT_Open " + std::to_string(index));
    if (index < 0 || static_cast<size_t>(index) >= adapters_.size()) return kFtDeviceNotFound;
    Adapter& adapter = adapters_[static_cast<size_t>(index)];
    if (adapter.open_fails || adapter.open) return kFtDeviceNotOpened;
    adapter.open = true;
    adapter.status_requests_answered = 0;
    adapter.visible.clear();
    adapter.arriving.clear();
    if (adapter.has_cpm && adapter.cpm == nullptr) {
      adapter.cpm = std::make_unique<DoubleCpm>(config_.station);
    }
    *handle = reinterpret_cast<FtHandle>(kHandleBase + static_cast<uintptr_t>(index));
    return kFtOk;
  }

  // The open adapter a handle names, or nullptr.
  Adapter* Find(FtHandle handle) {
    const uintptr_t value = reinterpret_cast<uintptr_t>(handle);
    if (value < kHandleBase || value - kHandleBase >= adapters_.size()) return nullptr;
    Adapter& adapter = adapters_[value - kHandleBase];
    return adapter.open ? &adapter : nullptr;
  }

  // Logs a call on a handle: "<name> <index><details>" or "<name> ?" for a bad handle.
  Adapter* Enter(const char* name, FtHandle handle, const std::string& details = "") {
    Adapter* adapter = Find(handle);
    LogLine(std::string(name) + " " + (adapter ? std::to_string(adapter->index) : "?") + details);
    return adapter;
  }

  FtStatus Close(FtHandle handle) {
    Adapter* adapter = Enter("FT_Close", handle);
    if (adapter == nullptr) return kFtInvalidHandle;
    adapter->open = false;
    adapter->visible.clear();
    adapter->arriving.clear();
    return kFtOk;
  }

  FtStatus GetDeviceInfo(FtHandle handle, uint32_t* type, uint32_t* id, char* serial,
                         char* description) {
    Adapter* adapter = Enter("FT_GetDeviceInfo", handle);
    if (adapter == nullptr) return kFtInvalidHandle;
    if (adapter->info_fails) return kFtIoError;
    if (type != nullptr) *type = 5;  // a single-channel USB-serial chip
    if (id != nullptr) *id = 0x04036001u + static_cast<uint32_t>(adapter->index);
    if (serial != nullptr) std::snprintf(serial, 16, "ZD%06d", adapter->index);
    if (description != nullptr) std::snprintf(description, 64, "Zentor adapter double");
    return kFtOk;
  }

  FtStatus Simple(const char* name, FtHandle handle, const std::string& details = "") {
    return Enter(name, handle, details) == nullptr ? kFtInvalidHandle : kFtOk;
  }

  FtStatus GetLatencyTimer(FtHandle handle, uint8_t* timer_ms) {
    Adapter* adapter = Enter("FT_GetLatencyTimer", handle);
    if (adapter == nullptr) return kFtInvalidHandle;
    if (adapter->latency_fails) return kFtIoError;
    *timer_ms = 16;
    return kFtOk;
  }

  FtStatus Purge(FtHandle handle, uint32_t mask) {
    Adapter* adapter = Enter("FT_Purge", handle, Spaced(std::to_string(mask)));
    if (adapter == nullptr) return kFtInvalidHandle;
    if (adapter->purge_fails) return kFtIoError;
    if ((mask & 1u) != 0) {
      adapter->visible.clear();
      adapter->arriving.clear();
    }
    return kFtOk;
  }

  FtStatus Write(FtHandle handle, const uint8_t* bytes, uint32_t count, uint32_t* written) {
    Adapter* adapter = Enter("FT_Write", handle, Spaced(Hex(bytes, count)));
    if (adapter == nullptr) return kFtInvalidHandle;
    *written = count;
    if (!adapter->has_cpm || count == 0) return kFtOk;
    Deliver(*adapter, std::span<const uint8_t>(bytes, count));
    return kFtOk;
  }

  FtStatus GetQueueStatus(FtHandle handle, uint32_t* queued) {
    Adapter* adapter = Find(handle);
    if (adapter != nullptr) {
      size_t take = adapter->arriving.size();
      if (config_.chunk > 0 && static_cast<size_t>(config_.chunk) < take) {
        take = static_cast<size_t>(config_.chunk);
      }
      adapter->visible.insert(adapter->visible.end(), adapter->arriving.begin(),
                              adapter->arriving.begin() + static_cast<std::ptrdiff_t>(take));
      adapter->arriving.erase(adapter->arriving.begin(),
                              adapter->arriving.begin() + static_cast<std::ptrdiff_t>(take));
    }
    const size_t shown = adapter ? adapter->visible.size() : 0;
    Enter("FT_GetQueueStatus", handle, Spaced(std::to_string(shown)));
    if (adapter == nullptr) return kFtInvalidHandle;
    *queued = static_cast<uint32_t>(shown);
    return kFtOk;
  }

  FtStatus Read(FtHandle handle, uint8_t* area, uint32_t count, uint32_t* read) {
    Adapter* adapter = Find(handle);
    size_t take = 0;
    size_t delivered = 0;
    if (adapter != nullptr) {
      take = count < adapter->visible.size() ? count : adapter->visible.size();
      delivered = take;
      // A short read loses the bytes it does not deliver.
      if (config_.short_read > 0 && delivered > static_cast<size_t>(config_.short_read)) {
        delivered = static_cast<size_t>(config_.short_read);
      }
      std::memcpy(area, adapter->visible.data(), delivered);
      adapter->visible.erase(adapter->visible.begin(),
                             adapter->visible.begin() + static_cast<std::ptrdiff_t>(take));
    }
    Enter("FT_Read", handle, Spaced(std::to_string(count)) + Spaced(std::to_string(delivered)));
    if (adapter == nullptr) return kFtInvalidHandle;
    *read = static_cast<uint32_t>(delivered);
    return kFtOk;
  }

 private:
  // Hands a request frame to the CPM behind the adapter and queues its answer.
  void Deliver(Adapter& adapter, std::span<const uint8_t> frame) {
    const bool status_request = frame[0] == kSd1 && frame.size() == kShortFrameSize;
    if (adapter.first_pass_only && adapter.status_requests_answered >= 1) return;
    std::vector<uint8_t> answer;
    if (status_request && !config_.probe_reply.empty()) {
      answer = config_.probe_reply;
    } else {
      answer = adapter.cpm->Answer(frame);
    }
    if (answer.empty()) return;
    if (status_request) {
      ++adapter.status_requests_answered;
      adapter.visible.insert(adapter.visible.end(), answer.begin(), answer.end());
      return;
    }
    if (adapter.garble && answer.size() >= 2 && answer[0] == kSd2) {
      ++answer[answer.size() - 2];
    }
    answer.insert(answer.end(), static_cast<size_t>(config_.trail), kTrailByte);
    adapter.arriving.insert(adapter.arriving.end(), answer.begin(), answer.end());
  }

  DoubleConfig config_;
  std::vector<Adapter> adapters_;
};

DoubleDriver& Driver() {
  static DoubleDriver driver;
  return driver;
}

// Constructs the driver when the library is loaded, so "load" is logged then.
[[maybe_unused]] const bool kLoaded = (Driver(), true);

std::string Args(std::initializer_list<unsigned long> values) {
  std::string text;
  for (unsigned long value : values) text += Spaced(std::to_string(value));
  return text;
}

}  // namespace
}  // namespace zentor::d2xx_double

using zentor::FtHandle;
using zentor::FtStatus;
using zentor::d2xx_double::Args;
using zentor::d2xx_double::Driver;

D2XX_EXPORT FtStatus ZENTOR_D2XX_CALL FT_ListDevices(void* arg1, void* arg2, uint32_t flags) {
  (void)arg2;
  if (flags != zentor::kFtListNumberOnly || arg1 == nullptr) {
    return zentor::kFtInvalidParameter;
  }
  return Driver().ListDevices(static_cast<uint32_t*>(arg1));
}

D2XX_EXPORT FtStatus ZENTOR_D2XX_CALL FT_Open(int device_index, FtHandle* handle) {
  if (handle == nullptr) return zentor::kFtInvalidParameter;
  return Driver().Open(device_index, handle);
}

D2XX_EXPORT FtStatus ZENTOR_D2XX_CALL FT_Close(FtHandle handle) { return Driver().Close(handle); }

D2XX_EXPORT FtStatus ZENTOR_D2XX_CALL FT_ResetDevice(FtHandle handle) {
  return Driver().Simple("FT_ResetDevice", handle);
}

D2XX_EXPORT FtStatus ZENTOR_D2XX_CALL FT_SetBaudRate(FtHandle handle, uint32_t baud_rate) {
  return Driver().Simple("FT_SetBaudRate", handle, Args({baud_rate}));
}

D2XX_EXPORT FtStatus ZENTOR_D2XX_CALL FT_SetFlowControl(FtHandle handle, uint16_t flow_control,
                                                        uint8_t xon_char, uint8_t xoff_char) {
  return Driver().Simple("FT_SetFlowControl", handle, Args({flow_control, xon_char, xoff_char}));
}

D2XX_EXPORT FtStatus ZENTOR_D2XX_CALL FT_Purge(FtHandle handle, uint32_t mask) {
  return Driver().Purge(handle, mask);
}

D2XX_EXPORT FtStatus ZENTOR_D2XX_CALL FT_Write(FtHandle handle, void* buffer, uint32_t count,
                                               uint32_t* written) {
  if (buffer == nullptr || written == nullptr) return zentor::kFtInvalidParameter;
  return Driver().Write(handle, static_cast<const uint8_t*>(buffer), count, written);
}

D2XX_EXPORT FtStatus ZENTOR_D2XX_CALL FT_Read(FtHandle handle, void* buffer, uint32_t count,
                                              uint32_t* read) {
  if (buffer == nullptr || read == nullptr) return zentor::kFtInvalidParameter;
  return Driver().Read(handle, static_cast<uint8_t*>(buffer), count, read);
}

D2XX_EXPORT FtStatus ZENTOR_D2XX_CALL FT_GetQueueStatus(FtHandle handle, uint32_t* queued) {
  if (queued == nullptr) return zentor::kFtInvalidParameter;
  return Driver().GetQueueStatus(handle, queued);
}

D2XX_EXPORT FtStatus ZENTOR_D2XX_CALL FT_GetDeviceInfo(FtHandle handle, uint32_t* device_type,
                                                       uint32_t* device_id, char* serial_number,
                                                       char* description, void* reserved) {
  (void)reserved;
  return Driver().GetDeviceInfo(handle, device_type, device_id, serial_number, description);
}

D2XX_EXPORT FtStatus ZENTOR_D2XX_CALL FT_GetLatencyTimer(FtHandle handle, uint8_t* timer_ms) {
  if (timer_ms == nullptr) return zentor::kFtInvalidParameter;
  return Driver().GetLatencyTimer(handle, timer_ms);
}

D2XX_EXPORT FtStatus ZENTOR_D2XX_CALL FT_SetLatencyTimer(FtHandle handle, uint8_t timer_ms) {
  return Driver().Simple("FT_SetLatencyTimer", handle, Args({timer_ms}));
}

#ifndef ZENTOR_D2XX_DOUBLE_WITHOUT_DATA_CHARACTERISTICS
D2XX_EXPORT FtStatus ZENTOR_D2XX_CALL FT_SetDataCharacteristics(FtHandle handle,
                                                                uint8_t word_length,
                                                                uint8_t stop_bits, uint8_t parity) {
  return Driver().Simple("FT_SetDataCharacteristics", handle,
                         Args({word_length, stop_bits, parity}));
}
#endif
