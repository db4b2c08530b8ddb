// fuzz_3mf_import.cpp: the whole 3MF import (the package check, lib3mf
// through the adapter, the meshes and bodies) on fuzzed parts inside a valid
// zip (fuzz_package). What the check lets through reaches lib3mf, so a
// crash there is one the check could screen out, or one to report.
#include "fuzz_input.h"

#include "host/kernel/services/errors.h"
#include "zorvex/data_exchange/src/mf_import.h"

#include <stdexcept>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string package = fuzz_package(data, size);
  IMPORT_OPTIONS options;
  options.path = fuzz_file(reinterpret_cast<const uint8_t*>(package.data()), package.size(), ".3mf");
  try {
    import_3mf_file(options);
  } catch (const HX_EXCEPTION&) {
  } catch (const std::runtime_error&) {  // refusals, lib3mf's errors
  }
  return 0;
}
