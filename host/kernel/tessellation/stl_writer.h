// stl_writer.h: writes facets as binary (little-endian) or text STL.
// Callers: the Lisp STL store; tests.
// Not here: tessellation (stl_export.h).
#pragma once

#include "host/kernel/model/part_graphics.h"
#include "host/kernel/tessellation/stl_tessellation.h"

#include <string>
#include <vector>

// Writes the facets in one piece beside path and renames it over path, so
// that an interrupted or failed write leaves an earlier file as it was.
// Throws std::runtime_error "Cannot write <path>: <reason>".
void write_binary_stl(const std::string& path, const std::vector<STL_FACET>& facets);

// A binary STL file built in memory as facets come (50 bytes a facet, as
// the file holds them) and written whole as write_binary_stl writes.
class BINARY_STL final : public FACET_SINK {
public:
  BINARY_STL();
  void reserve(std::size_t n) override;
  void add(const STL_FACET& f) override;
  std::size_t size() const;  // facets
  void write(const std::string& path);

private:
  std::string m_bytes;  // header, count, records
};
void write_text_stl(const std::string& path, const std::vector<STL_FACET>& facets, const std::string& name);
