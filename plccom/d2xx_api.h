#pragma once

// The entry points of the USB adapter maker's D2XX driver library that the
// USB link uses, as one table of function pointers, and the interface that
// loads the library and fills the table. Declared from the published
// interface: a status number as result, a handle that is an opaque pointer,
// 32-bit counts.

#include <cstdint>

namespace zentor {

using FtStatus = uint32_t;
using FtHandle = void*;

// D2XX status numbers the link reports.
inline constexpr FtStatus kFtOk = 0;
inline constexpr FtStatus kFtDeviceNotFound = 2;
inline constexpr FtStatus kFtDeviceNotOpened = 3;
inline constexpr FtStatus kFtIoError = 4;
inline constexpr FtStatus kFtInvalidParameter = 6;
inline constexpr FtStatus kFtOtherError = 18;

// Flag of FT_ListDevices: return the number of attached devices only.
inline constexpr uint32_t kFtListNumberOnly = 0x80000000u;
// Mask of FT_Purge: receive (1) and transmit (2) queues.
inline constexpr uint32_t kFtPurgeRxTx = 3;
// FT_SetDataCharacteristics values.
inline constexpr uint8_t kFtBits8 = 8;
inline constexpr uint8_t kFtStopBits1 = 0;
inline constexpr uint8_t kFtParityEven = 2;
// FT_SetFlowControl value for no flow control.
inline constexpr uint16_t kFtFlowNone = 0;

// The driver's entry points use the standard calling convention on 32-bit
// Windows; on 64-bit Windows there is one convention, and the keyword is
// accepted and means nothing. Other systems' drivers use the C convention.
#if defined(_WIN32)
#define ZENTOR_D2XX_CALL __stdcall
#else
#define ZENTOR_D2XX_CALL
#endif

extern "C" {
using FtListDevicesFn = FtStatus(ZENTOR_D2XX_CALL*)(void* arg1, void* arg2, uint32_t flags);
using FtOpenFn = FtStatus(ZENTOR_D2XX_CALL*)(int device_index, FtHandle* handle);
using FtCloseFn = FtStatus(ZENTOR_D2XX_CALL*)(FtHandle handle);
using FtResetDeviceFn = FtStatus(ZENTOR_D2XX_CALL*)(FtHandle handle);
using FtSetBaudRateFn = FtStatus(ZENTOR_D2XX_CALL*)(FtHandle handle, uint32_t baud_rate);
using FtSetFlowControlFn = FtStatus(ZENTOR_D2XX_CALL*)(FtHandle handle, uint16_t flow_control,
                                                       uint8_t xon_char, uint8_t xoff_char);
using FtPurgeFn = FtStatus(ZENTOR_D2XX_CALL*)(FtHandle handle, uint32_t mask);
using FtWriteFn = FtStatus(ZENTOR_D2XX_CALL*)(FtHandle handle, void* buffer, uint32_t count,
                                              uint32_t* written);
using FtReadFn = FtStatus(ZENTOR_D2XX_CALL*)(FtHandle handle, void* buffer, uint32_t count,
                                             uint32_t* read);
using FtGetQueueStatusFn = FtStatus(ZENTOR_D2XX_CALL*)(FtHandle handle, uint32_t* queued);
using FtGetDeviceInfoFn = FtStatus(ZENTOR_D2XX_CALL*)(FtHandle handle, uint32_t* device_type,
                                                      uint32_t* device_id, char* serial_number,
                                                      char* description, void* reserved);
using FtGetLatencyTimerFn = FtStatus(ZENTOR_D2XX_CALL*)(FtHandle handle, uint8_t* timer_ms);
using FtSetLatencyTimerFn = FtStatus(ZENTOR_D2XX_CALL*)(FtHandle handle, uint8_t timer_ms);
using FtSetDataCharacteristicsFn = FtStatus(ZENTOR_D2XX_CALL*)(FtHandle handle, uint8_t word_length,
                                                               uint8_t stop_bits, uint8_t parity);
}

// The 14 entry points, resolved together: a table handed out by a loader has
// every member set.
struct D2xxApi {
  FtListDevicesFn ListDevices = nullptr;
  FtOpenFn Open = nullptr;
  FtCloseFn Close = nullptr;
  FtResetDeviceFn ResetDevice = nullptr;
  FtSetBaudRateFn SetBaudRate = nullptr;
  FtSetFlowControlFn SetFlowControl = nullptr;
  FtPurgeFn Purge = nullptr;
  FtWriteFn Write = nullptr;
  FtReadFn Read = nullptr;
  FtGetQueueStatusFn GetQueueStatus = nullptr;
  FtGetDeviceInfoFn GetDeviceInfo = nullptr;
  FtGetLatencyTimerFn GetLatencyTimer = nullptr;
  FtSetLatencyTimerFn SetLatencyTimer = nullptr;
  FtSetDataCharacteristicsFn SetDataCharacteristics = nullptr;
};

// Loads the driver library on demand and keeps it until Unload.
class D2xxLibrary {
 public:
  virtual ~D2xxLibrary() = default;
  // Returns the entry point table, loading the library first when it is not
  // loaded; nullptr when the library or any of the 14 entry points is missing
  // (nothing of the library is kept loaded then).
  virtual const D2xxApi* Load() = 0;
  // Releases the library; the next Load loads it and resolves the entry points again.
  virtual void Unload() = 0;
  virtual bool IsLoaded() const = 0;
};

}  // namespace zentor
