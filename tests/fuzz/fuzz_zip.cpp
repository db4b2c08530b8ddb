// fuzz_zip.cpp: a 3MF package's bytes as they come: the zip records (the
// entries, their data, the ZIP64 rewrite of saved packages) and the package
// check before lib3mf. Damage must end in std::runtime_error (the check's
// refusal is one), never a crash or a read outside the bytes.
#include "zorvex/data_exchange/src/mf_package_check.h"
#include "zorvex/data_exchange/src/zip_records.h"

#include <stdexcept>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string archive(reinterpret_cast<const char*>(data), size);
  try {
    for (const ZIP_ENTRY& e : read_zip_entries(archive)) {
      try {
        zip_entry_text(archive, e, 1 << 20);
      } catch (const std::runtime_error&) {
      }
    }
  } catch (const std::runtime_error&) {
  }
  try {
    std::string out;
    drop_zip64_records(archive, out);
  } catch (const std::runtime_error&) {
  }
  try {
    check_3mf_package(archive);
  } catch (const std::runtime_error&) {
  }
  return 0;
}
