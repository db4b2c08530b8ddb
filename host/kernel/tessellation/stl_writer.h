// stl_writer.h: writes facets as binary (little-endian) or text STL.
// Callers: the Lisp STL store; tests.
// Not here: tessellation (stl_export.h).
#pragma once

#include "host/kernel/model/part_graphics.h"
#include "host/kernel/tessellation/stl_tessellation.h"
#include "support/huge_pages.h"

#include <array>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

class HX_ATOMIC_FILE;

// Writes the facets in one piece beside path and renames it over path, so
// that an interrupted or failed write leaves an earlier file as it was.
// Throws std::runtime_error "Cannot write <path>: <reason>".
void write_binary_stl(const std::string& path, const std::vector<STL_FACET>& facets);

// A run of records: made on a worker thread, it must not stay with that
// thread's heap once freed.
using RECORD_PIECE = HX_MAPPED_BYTES;

// A binary STL file built in memory as facets come (50 bytes a facet, as
// the file holds them) and written whole as write_binary_stl writes; or,
// told its file first, written as the records come.
class BINARY_STL final : public FACET_SINK {
public:
  BINARY_STL();
  ~BINARY_STL() override;
  // The file's records are written as parts join (a part's pieces are given
  // back once written); write(), with the same path, then completes the
  // file. So the calling thread writes while the workers make the records
  // after them.
  void write_while_made(const std::string& path);
  void reserve(std::size_t n) override;
  void add(const STL_FACET& f) override;
  // Parts hold records only; a joined part's records are taken over as
  // they are, without a copy, and follow the records before them.
  std::unique_ptr<FACET_SINK> fork() const override;
  void join(FACET_SINK& part) override;
  std::size_t size() const;  // facets
  void write(const std::string& path);

private:
  explicit BINARY_STL(bool part);
  RECORD_PIECE& open_piece();
  // Whether a part keeps more_bytes of records in itself (no piece yet).
  bool keeps_few(std::size_t more_bytes) const;
  void write_pieces();

  std::string m_head;                  // header and count; empty in a part
  // A part's first records, while they are few: a body of many faces that
  // are no triangles splits its chunks into parts of a record or two, and a
  // mapped piece each, made and given back, would cost more than the records.
  static constexpr std::size_t kFewRecords = 16;
  std::array<char, kFewRecords * 50> m_few;
  std::size_t m_few_bytes = 0;
  std::vector<RECORD_PIECE> m_pieces;  // records, in order, after the few
  std::size_t m_records = 0;
  bool m_joined_last = false;  // the last piece is a joined part's
  std::unique_ptr<HX_ATOMIC_FILE> m_file;  // written while made
  // Pieces written while made, taken again by parts made after them: their
  // pages are not cleared again, and the memory stays what the parts in
  // flight hold. Shared with the parts, which workers make.
  struct SPARE_PIECES;
  std::shared_ptr<SPARE_PIECES> m_spare;
};
void write_text_stl(const std::string& path, const std::vector<STL_FACET>& facets, const std::string& name);
