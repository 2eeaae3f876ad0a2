// A fuzz target with a planted fault, built only for the test of scripts/fuzz
// (fuzz_script_test.sh): it scales a 24-bit length from the input's first
// three bytes to bytes in an int, which overflows for any length from
// 0x800000 on. scripts/fuzz must stop at that undefined behaviour, fail and
// keep the input, as it would for a fault in our own code.

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  const int length = (data[0] << 16) | (data[1] << 8) | data[2];
  volatile int bytes = length * 256;
  (void)bytes;
  return 0;
}
