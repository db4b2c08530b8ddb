// mf_3mf_import.h: the 3MF branch of READ-MANUFACTURING-DATA: one 3MF package
// into the import description (root with the build items and metadata, one
// body entry per mesh object, one assembly entry per components object).
// Caller: Lread_mf_data, inside its catching region; nothing is caught here.
// Not here: lib3mf itself (only through Lib3mfAdapter) and the restoring of
// the global resolution (the caller's and the body factory's).
#pragma once

#include "host/lisp/lisp.h"
#include "zorvex/mesh/src/mesh.h"

#include <cstdint>
#include <string>

class PROGRESS;

// The description of the 3MF file at path; limit, mode and the :RESOLUTION
// argument as for the STL import (one mode for every mesh object of the file).
LAOBJ* read_3mf_data(const std::wstring& path, std::uint64_t limit, MESH::SURFACE_RECONSTRUCTION mode,
                     LAOBJ* resolution_argument, PROGRESS* progress);
