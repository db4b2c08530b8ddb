// fuzz_stl.cpp: the STL readers on any bytes, as the import drains them
// (MESH_BUILDER, solids kept plain where they weld as they are, the rest
// repaired meshes) and as the 3MF export reads the host's STL files
// (read_stl_exactly). A malformed file must end in a module message, or in
// the std::invalid_argument or std::out_of_range of a bad number that the
// text reader hands on (stl_text_reader.h).
#include "fuzz_input.h"

#include "host/kernel/brep/resolution.h"
#include "host/kernel/services/errors.h"
#include "zorvex/data_exchange/src/exact_stl_reader.h"
#include "zorvex/data_exchange/src/mesh_builder.h"

#include <stdexcept>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::wstring path = fuzz_file(data, size, ".stl");
  try {
    MESH_BUILDER builder(resolution::_min_resabs);
    STL_SOLID_LIST solids;
    builder.import_stl(path.c_str(), solids, nullptr, 150000);
  } catch (const HX_EXCEPTION&) {
  } catch (const std::invalid_argument&) {
  } catch (const std::out_of_range&) {
  }
  try {
    read_stl_exactly(path, {}, 0u);
  } catch (const HX_EXCEPTION&) {
  } catch (const std::invalid_argument&) {
  } catch (const std::out_of_range&) {
  }
  return 0;
}
