// fuzz_3mf_parts.cpp: the package check on fuzzed parts inside a valid zip
// (fuzz_package), so that the fuzzer works on the model XML, the
// relationships, the content types and PrusaSlicer's configuration rather
// than on the zip records. A refusal (MF_PACKAGE_REFUSED) is an answer; any
// other way out is a fault.
#include "fuzz_input.h"

#include "zorvex/data_exchange/src/mf_package_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  try {
    check_3mf_package(fuzz_package(data, size));
  } catch (const MF_PACKAGE_REFUSED&) {
  }
  return 0;
}
