// stl_writer.h: writes facets as binary (little-endian) or text STL.
// Callers: the Lisp STL store; tests.
// Not here: tessellation (stl_export.h).
#pragma once

#include "host/kernel/model/part_graphics.h"

#include <string>
#include <vector>

// Writes the facets in one piece beside path and renames it over path, so
// that an interrupted or failed write leaves an earlier file as it was.
// Throws std::runtime_error "Cannot write <path>: <reason>".
void write_binary_stl(const std::string& path, const std::vector<STL_FACET>& facets);
void write_text_stl(const std::string& path, const std::vector<STL_FACET>& facets, const std::string& name);
