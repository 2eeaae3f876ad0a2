// The libFuzzer driver of one target; ZENTOR_FUZZ_ENTRY names its body.

#include <cstddef>
#include <cstdint>

#include "tests/fuzz/fuzz_entries.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  zentor::fuzz::ZENTOR_FUZZ_ENTRY(zentor::fuzz::Input(data, size));
  return 0;
}
