// lightweight_store.h: the host's lightweight package files: the database
// dummy record of a part's contents, the part's graphics, and the package
// (".hxpc", the record followed by the graphics, as hxcat joins them).
// Callers: the ULX::HX-DB-* functions and TORV::LOAD-HX
// (host/lisp/bindings/lightweight_lisp.cpp); tests.
// Not here: the model (the caller makes the part), tessellation
// (stl_export.h), joining files (host/app/hxcat.cpp).
//
// Formats, all little-endian, strings as u32 byte count + UTF-8 bytes:
//  - dummy record: "HXDB", u32 format 1, u32 n = bytes that follow, then
//    sysid, type, cluster name (strings) and u32 cluster version; n must match.
//  - graphics: "HXGR", u32 format 2, u64 facet count c, then c facets of
//    12 doubles (normal, three corners), then the part's appearance: u32
//    flags (1 colour, 2 transparency), red, green, blue and transparency as
//    doubles; the section is exactly 16 + 96c + 36 bytes. Format 1 (written
//    before parts kept their colour) has no appearance and is still read.
// Readers check every count against the bytes present before allocating and
// refuse trailing bytes, non-finite numbers and an empty tessellation.
#pragma once

#include "host/kernel/brep/color.h"
#include "host/kernel/model/part_graphics.h"

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

// The colour and transparency a part shows with its graphics.
struct GRAPHICS_APPEARANCE {
  bool has_color = false;
  RGB_COLOR color;
  bool has_transparency = false;
  float transparency = 0.0f;

  bool operator==(const GRAPHICS_APPEARANCE&) const = default;
};

struct DUMMY_RECORD {
  std::string sysid;
  std::string type;  // "P" for a part's contents
  std::string cluster_name;
  uint32_t cluster_version = 0;
};

// A file that is missing, short or not in the format; the text names the
// file and what is wrong.
class LIGHTWEIGHT_FILE_ERROR : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

// The one dummy file the host writes at a time. Opening while another is
// open releases the older one first (it was abandoned by an error). All
// failures throw std::runtime_error with a text for the user.
void hx_db_open_dummy_file(const std::string& path);
// Writes the record into the open file; one record per file.
void hx_db_generate_dummy(const DUMMY_RECORD& record);
// Closes and releases the open file, also when flushing fails (then it
// throws after releasing). False when no file was open.
bool hx_db_close_dummy_file();

std::string encode_dummy_record(const DUMMY_RECORD& record);
std::string encode_graphics(const std::vector<STL_FACET>& facets, const GRAPHICS_APPEARANCE& appearance = {});

// Writes the graphics section to path; on failure removes the partial file
// and throws std::runtime_error.
void write_graphics_file(const std::string& path, const std::vector<STL_FACET>& facets,
                         const GRAPHICS_APPEARANCE& appearance = {});

struct LIGHTWEIGHT_PACKAGE {
  DUMMY_RECORD record;
  std::vector<STL_FACET> facets;
  GRAPHICS_APPEARANCE appearance;
};

// Parses a whole package; `name` names it in errors.
LIGHTWEIGHT_PACKAGE parse_lightweight_package(std::string_view bytes, const std::string& name);
// Reads and parses the package file at path; throws LIGHTWEIGHT_FILE_ERROR.
LIGHTWEIGHT_PACKAGE read_lightweight_package(const std::string& path);
