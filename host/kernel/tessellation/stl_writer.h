// stl_writer.h: writes facets as binary (little-endian) or text STL.
// Callers: the Lisp STL store; tests.
// Not here: tessellation (stl_export.h).
#pragma once

#include "host/kernel/model/part_graphics.h"

#include <string>
#include <vector>

// Writes the facets; throws std::runtime_error on failure (the file may then
// be incomplete: callers write into their own temporary files).
void write_binary_stl(const std::string& path, const std::vector<STL_FACET>& facets);
void write_text_stl(const std::string& path, const std::vector<STL_FACET>& facets, const std::string& name);
