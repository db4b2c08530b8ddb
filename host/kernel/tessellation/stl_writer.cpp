// stl_writer.cpp: the two STL formats (stl_writer.h).
#include "host/kernel/tessellation/stl_writer.h"

#include "support/huge_pages.h"
#include "support/temp_files.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <string_view>
#include <utility>

namespace {

// Little-endian, as the format is; so is every machine the host runs on.
static_assert(std::endian::native == std::endian::little);

char* put_u32(char* out, uint32_t v) {
  std::memcpy(out, &v, 4);
  return out + 4;
}

// Narrows to float, as every STL coordinate is four bytes, so precision beyond a float's is lost;
// like put_u32 it returns the next write position so calls chain.
char* put_float(char* out, double v) {
  const float f = float(v);
  std::memcpy(out, &f, 4);
  return out + 4;
}

// A user's export gets the mode an ordinary new file gets.
constexpr mode_t kNewFileMode = 0666;

// The header is 80 bytes followed by a 4-byte facet count; each record is twelve floats (normal,
// then three corners: 48 bytes) plus a 2-byte attribute, 50 in all.
constexpr size_t kHeader = 80, kRecord = 50;

}  // namespace

// ---- BINARY_STL ------------------------------------------------------------------

BINARY_STL::BINARY_STL() : BINARY_STL(false) {
  // Spaces pad the header; the last four bytes are the count slot, filled by write() once the
  // number of records is known.
  m_head.assign(kHeader + 4, ' ');
  const char header[] = "binary STL written by the Formvane host";
  std::memcpy(m_head.data(), header, sizeof header - 1);
}

// A part leaves m_head empty, and that emptiness is what keeps_few and both write paths test to
// tell a part from the whole file.
BINARY_STL::BINARY_STL(bool) {}

BINARY_STL::~BINARY_STL() = default;

struct BINARY_STL::SPARE_PIECES {
  static constexpr std::size_t kKept = 64;  // more than the parts in flight
  std::mutex mutex;
  std::vector<RECORD_PIECE> pieces;

  RECORD_PIECE take() {
    std::lock_guard<std::mutex> lock(mutex);
    if (pieces.empty()) return {};
    RECORD_PIECE piece = std::move(pieces.back());
    pieces.pop_back();
    return piece;
  }
  // Clears before taking the lock so the lock is held only for the push; beyond kKept pieces, the
  // piece is freed when the argument goes out of scope.
  void give(RECORD_PIECE&& piece) {
    piece.clear();
    std::lock_guard<std::mutex> lock(mutex);
    if (pieces.size() < kKept) pieces.push_back(std::move(piece));
  }
};

void BINARY_STL::write_while_made(const std::string& path) {
  if (m_head.empty()) throw std::logic_error("BINARY_STL::write_while_made: a part has no header");
  m_file = std::make_unique<HX_ATOMIC_FILE>(path, kNewFileMode);
  m_spare = std::make_shared<SPARE_PIECES>();
  // The count slot still holds spaces here; write() overwrites it in place at offset kHeader.
  m_file->append(m_head);  // its count is written last
  write_pieces();
}

// The records so far to the file, their pieces kept for parts to come.
void BINARY_STL::write_pieces() {
  for (RECORD_PIECE& piece : m_pieces) {
    m_file->append(piece.view());
    m_spare->give(std::move(piece));
  }
  m_pieces.clear();
}

// The piece add() appends to: the last, unless a part joined after it; a
// part's few records go first into its first piece.
RECORD_PIECE& BINARY_STL::open_piece() {
  // After a join, m_joined_last forces a fresh piece, so records added next follow the joined
  // ones; a part's few records, if any, go first so their order is kept.
  if (m_pieces.empty() || m_joined_last) m_pieces.push_back(m_spare ? m_spare->take() : RECORD_PIECE());
  m_joined_last = false;
  if (m_few_bytes > 0) {
    m_pieces.back().append(m_few.data(), m_few_bytes);
    m_few_bytes = 0;
  }
  return m_pieces.back();
}

// Example: with 16 records (800 bytes) held, a 17th gives false, so open_piece makes the first
// piece and moves the 800 bytes into it before the new record.
bool BINARY_STL::keeps_few(std::size_t more_bytes) const {
  return m_head.empty() && m_pieces.empty() && m_few_bytes + more_bytes <= m_few.size();
}

void BINARY_STL::reserve(std::size_t n) {
  // In few mode nothing is reserved, since m_few is fixed; otherwise room is added beyond the open
  // piece's current size.
  if (keeps_few(n * kRecord)) return;
  RECORD_PIECE& piece = open_piece();
  piece.reserve(piece.size() + n * kRecord);
}

void BINARY_STL::add(const STL_FACET& f) {
  char record[kRecord];
  char* at = record;
  at = put_float(at, f.normal.x), at = put_float(at, f.normal.y), at = put_float(at, f.normal.z);
  for (const POSITION3& p : f.corner) at = put_float(at, p.x), at = put_float(at, p.y), at = put_float(at, p.z);
  at[0] = at[1] = '\0';
  ++m_records;
  if (keeps_few(kRecord)) {
    std::memcpy(m_few.data() + m_few_bytes, record, kRecord);
    m_few_bytes += kRecord;
    return;
  }
  open_piece().append(record, kRecord);
}

std::unique_ptr<FACET_SINK> BINARY_STL::fork() const {
  // The part shares the spare pool, which is null unless the file is written while made;
  // open_piece then starts from an empty piece.
  std::unique_ptr<BINARY_STL> part(new BINARY_STL(true));
  part->m_spare = m_spare;
  return part;
}

void BINARY_STL::join(FACET_SINK& part) {
  // Throws std::bad_cast when part is not a BINARY_STL.
  auto& records = dynamic_cast<BINARY_STL&>(part);
  // A part's few records are copied; its pieces are taken over.
  if (records.m_few_bytes > 0) {
    open_piece().append(records.m_few.data(), records.m_few_bytes);
    records.m_few_bytes = 0;
  }
  for (RECORD_PIECE& piece : records.m_pieces)
    if (piece.size() > 0) {
      m_pieces.push_back(std::move(piece));
      m_joined_last = true;  // what add() appends next follows them: a new piece
    }
  m_records += records.m_records;
  records.m_pieces.clear();
  records.m_records = 0;
  // Written while made, joined records go straight to the file and their pieces back to the pool
  // for later parts.
  if (m_file) write_pieces();
}

std::size_t BINARY_STL::size() const { return m_records; }

void BINARY_STL::write(const std::string& path) {
  if (m_head.empty()) throw std::logic_error("BINARY_STL::write: a part has no header");
  // The count is cut to 32 bits, the field's size.
  put_u32(m_head.data() + kHeader, uint32_t(size()));
  if (m_file) {
    if (m_file->path() != path) throw std::logic_error("BINARY_STL::write: written while made to another file");
    write_pieces();
    m_file->write_at(kHeader, std::string_view(m_head).substr(kHeader));
    // Moving m_file out first means the sink no longer holds the file even when commit throws.
    const std::unique_ptr<HX_ATOMIC_FILE> file = std::move(m_file);
    file->commit();
    return;
  }
  // A non-part never uses m_few, as keeps_few needs an empty head, so the header and pieces hold
  // every record.
  std::vector<std::string_view> pieces{m_head};
  for (const RECORD_PIECE& piece : m_pieces)
    if (piece.size() > 0) pieces.push_back(piece.view());
  hx_write_file_atomically(path, pieces, kNewFileMode);
}

void write_binary_stl(const std::string& path, const std::vector<STL_FACET>& facets) {
  BINARY_STL file;
  file.reserve(facets.size());
  for (const STL_FACET& f : facets) file.add(f);
  file.write(path);
}

void write_text_stl(const std::string& path, const std::vector<STL_FACET>& facets, const std::string& name) {
  std::ostringstream file;
  // Nine significant digits are enough to bring back every float exactly.
  file.precision(9);
  file << "solid " << name << "\n";
  for (const STL_FACET& f : facets) {
    file << "  facet normal " << f.normal.x << ' ' << f.normal.y << ' ' << f.normal.z << "\n    outer loop\n";
    for (const POSITION3& p : f.corner) file << "      vertex " << p.x << ' ' << p.y << ' ' << p.z << "\n";
    file << "    endloop\n  endfacet\n";
  }
  file << "endsolid " << name << "\n";
  hx_write_file_atomically(path, file.view(), kNewFileMode);
}
