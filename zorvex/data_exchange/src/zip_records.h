// zip_records.h: the zip records of 3MF packages. Rewrites the ZIP64 records
// of an archive as classic 32-bit ones when every size, offset and count fits
// them: lib3mf 1.8.1 writes ZIP64 extra fields and end records into every 3MF
// package it saves, with 0xFFFFFFFF in the local headers' size fields; common
// 3MF readers (assimp among them) cannot open such packages. Also lists an
// archive's entries, inflates one, and copies an archive with some entries
// replaced, for the check of 3MF packages before lib3mf reads them.
// Callers: Lib3mfAdapter::WriteModel, on the package in memory; the 3MF
// package check.
// Not here: compression of written data (entries are copied byte for byte or
// stored), archives that need ZIP64, span disks or use data descriptors
// (left as they are by the rewrite).
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

// An archive as pieces to be written one after another: its entries' data
// as views into the archive it was made from (which must outlive them), its
// records made anew held here.
class ZIP_PIECES {
public:
  std::vector<std::string_view> views() const;
  std::string joined() const;

private:
  friend bool drop_zip64_records(std::string_view in, ZIP_PIECES& out);
  struct SPAN {
    bool own = false;  // in m_own, else in the source
    uint64_t at = 0, size = 0;
  };
  void add(bool own, uint64_t at, uint64_t size);
  std::string_view m_source;
  std::string m_own;
  std::vector<SPAN> m_spans;
};

// The archive in `in` with its ZIP64 records dropped, into `out`; false (out
// untouched) when there are none or the archive is of a kind left alone.
// Throws std::runtime_error when `in` is no well-formed zip archive. The
// entries' data is not copied: out refers to it in `in`.
bool drop_zip64_records(std::string_view in, ZIP_PIECES& out);
// The same into one string.
bool drop_zip64_records(const std::string& in, std::string& out);

// The same on the file at path (UTF-8), rewritten in place; false when the
// file is left as it was. Throws std::runtime_error when it cannot be read
// or written or is no well-formed zip archive.
bool drop_zip64_records_in_file(const std::string& path);

// One entry of an archive's central directory.
struct ZIP_ENTRY {
  std::string name;
  uint16_t method = 0;  // 0 stored, 8 deflated
  uint16_t flags = 0;
  uint32_t crc = 0;
  uint64_t compressed = 0;
  uint64_t uncompressed = 0;
  uint64_t local = 0;  // offset of its local header
  uint64_t data = 0;   // offset of its data
};

// The entries of the archive, in directory order. Throws std::runtime_error
// when it is no well-formed zip archive.
std::vector<ZIP_ENTRY> read_zip_entries(const std::string& archive);

// Hands the entry's data, inflated, to sink in pieces. Throws
// std::runtime_error when the data is damaged (its checksum or size is not
// the directory's) or uses a method other than stored or deflated.
void read_zip_entry(const std::string& archive, const ZIP_ENTRY& entry,
                    const std::function<void(const char* bytes, std::size_t size)>& sink);
// The whole data of a small entry; throws as above, and when the entry is
// larger than limit.
std::string zip_entry_text(const std::string& archive, const ZIP_ENTRY& entry, uint64_t limit);

// A copy of the archive with the named entries' data replaced (stored) and
// every other entry copied byte for byte. Throws std::runtime_error when the
// archive is malformed or the copy would need ZIP64.
std::string replace_zip_entries(const std::string& archive,
                                const std::map<std::string, std::string>& replacements);
