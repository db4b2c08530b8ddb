// zip_records.cpp: the zip records of zip_records.h. Every offset read from
// the archive is checked against its size before it is used.
#include "zorvex/data_exchange/src/zip_records.h"

#include "support/little_endian.h"

#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string_view>
#include <vector>

namespace {

constexpr uint32_t kLocalHeader = 0x04034b50;
constexpr uint32_t kCentralHeader = 0x02014b50;
constexpr uint32_t kEnd = 0x06054b50;
constexpr uint32_t kZip64End = 0x06064b50;
constexpr uint32_t kZip64Locator = 0x07064b50;
constexpr uint16_t kZip64Extra = 0x0001;
constexpr uint32_t kFull32 = 0xFFFFFFFFu;
constexpr uint16_t kFull16 = 0xFFFFu;
// The low byte of a version field is the zip specification version times ten, so 45 is 4.5, the
// first with ZIP64, and 20 is 2.0.
constexpr uint16_t kZip64Version = 45;  // what ZIP64 needs; plain deflate needs 20
constexpr uint16_t kPlainVersion = 20;
// Bit 3 of the general purpose flags: the sizes and checksum also follow the entry's data in a
// data descriptor.
constexpr uint16_t kDataDescriptorFlag = 1u << 3;

// Every structural fault raises std::runtime_error with this prefix, so callers never get a
// partial result.
[[noreturn]] void malformed(const char* what) {
  throw std::runtime_error(std::string("not a well-formed zip archive: ") + what);
}

// Little-endian reads within [0, size); anything past the end is malformed.
class READER {
public:
  explicit READER(std::string_view bytes) : m_bytes(bytes) {}
  uint64_t size() const { return m_bytes.size(); }
  // Two comparisons instead of at + n > size(), so a huge at or n cannot wrap around: with at =
  // 10, n = 5 and a size of 12, 5 > 12 - 10 fails.
  void need(uint64_t at, uint64_t n) const {
    if (at > size() || n > size() - at) malformed("a record runs past the end");
  }
  uint64_t uint(uint64_t at, int n) const {
    need(at, uint64_t(n));
    return read_little_endian(m_bytes.data() + at, std::size_t(n));
  }
  uint16_t u16(uint64_t at) const { return uint16_t(uint(at, 2)); }
  uint32_t u32(uint64_t at) const { return uint32_t(uint(at, 4)); }
  uint64_t u64(uint64_t at) const { return uint(at, 8); }
  std::string bytes(uint64_t at, uint64_t n) const { return std::string(view(at, n)); }
  std::string_view view(uint64_t at, uint64_t n) const {
    need(at, n);
    return m_bytes.substr(at, n);
  }

private:
  std::string_view m_bytes;
};

// Appends the low n bytes of v, least significant first: v = 0x0102 with n = 4 gives 02 01 00 00.
// Higher bytes are dropped, so callers check ranges before writing.
void put(std::string& out, uint64_t v, int n) {
  for (int i = 0; i < n; ++i) out += char((v >> (8 * i)) & 0xFF);
}

// Like put, but overwrites n bytes at offset at in a record that already holds them; callers copy
// the fixed header first and then patch it.
void patch(std::string& record, uint64_t at, uint64_t v, int n) {
  for (int i = 0; i < n; ++i) record[at + uint64_t(i)] = char((v >> (8 * i)) & 0xFF);
}

// Only the low byte is changed and the high byte is kept: 0x032D becomes 0x0314. Any other
// version, such as 63, passes through unchanged.
uint16_t plain_version(uint16_t version) {
  return (version & 0xFF) == kZip64Version ? uint16_t((version & 0xFF00) | kPlainVersion) : version;
}

// Extra fields without the ZIP64 one. z64 gets that one's values, if any.
std::string without_zip64(const std::string& extra, std::vector<uint64_t>* z64) {
  std::string kept;
  const READER r(extra);
  // Each block is a 2-byte id, a 2-byte length n and n bytes. need(at + 4, n) rejects a block
  // whose stated length runs past the end of extra.
  for (uint64_t at = 0; at < extra.size();) {
    const uint16_t id = r.u16(at);
    const uint16_t n = r.u16(at + 2);
    r.need(at + 4, n);
    if (id == kZip64Extra) {
      if (z64)
        for (uint64_t v = 0; v + 8 <= n; v += 8) z64->push_back(r.u64(at + 4 + v));
    } else {
      kept += extra.substr(at, 4 + uint64_t(n));
    }
    at += 4 + uint64_t(n);
  }
  return kept;
}

// A classic field, or the next ZIP64 value when the field says it is there.
uint64_t widened(uint64_t classic, uint64_t full, const std::vector<uint64_t>& z64, size_t& next) {
  // The ZIP64 values are taken in call order, one for each classic field that holds the full
  // value. Callers must therefore ask in the order uncompressed size, compressed size, local
  // offset, disk start.
  if (classic != full) return classic;
  if (next >= z64.size()) malformed("a ZIP64 value is missing");
  return z64[next++];
}

// Where the central directory lies, from the end record (and the ZIP64 one).
struct DIRECTORY {
  uint64_t entries = 0;
  uint64_t size = 0;
  uint64_t offset = 0;
  std::string comment;
  bool zip64 = false;
  bool spans_disks = false;
};

DIRECTORY locate_directory(const READER& r) {
  if (r.size() < 22) malformed("too short");
  // The end record is 22 bytes plus a comment of at most 0xFFFF bytes, so the search goes backward
  // from the last place it can start. A 30-byte file is tried from offset 8 down to 0.
  uint64_t end = r.size() - 22;
  const uint64_t lowest = r.size() > 22 + 0xFFFF ? r.size() - 22 - 0xFFFF : 0;
  while (r.u32(end) != kEnd) {
    if (end == lowest) malformed("no end record");
    --end;
  }
  DIRECTORY d;
  // Nonzero disk numbers mean a multi-volume archive. This is reported rather than raised, so
  // drop_zip64_records can decline and read_zip_entries can raise.
  if (r.u16(end + 4) != 0 || r.u16(end + 6) != 0) {
    d.spans_disks = true;
    return d;
  }
  d.entries = r.u16(end + 10);
  d.size = r.u32(end + 12);
  d.offset = r.u32(end + 16);
  d.comment = r.bytes(end + 22, r.u16(end + 20));
  uint64_t data_end = end;  // entries' data and the directory lie before this
  // The 20-byte ZIP64 locator sits directly before the end record. The 8 bytes at its offset 8
  // point to the ZIP64 end record, whose count, size and offset at 32, 40 and 48 replace the
  // classic ones.
  if (end >= 20 && r.u32(end - 20) == kZip64Locator) {
    const uint64_t record = r.u64(end - 20 + 8);
    if (r.u32(record) != kZip64End) malformed("a ZIP64 locator points nowhere");
    if (r.u32(record + 16) != 0 || r.u32(record + 20) != 0) {
      d.spans_disks = true;
      return d;
    }
    d.entries = r.u64(record + 32);
    d.size = r.u64(record + 40);
    d.offset = r.u64(record + 48);
    d.zip64 = true;
    // With ZIP64 the directory has to end before the ZIP64 end record, not just before the classic
    // one.
    data_end = record;
  }
  if (d.offset > data_end || d.size > data_end - d.offset) malformed("the directory runs past the end");
  // Each directory entry has at least its 46 fixed bytes. A count above size / 46 is therefore
  // impossible, and rejecting it also bounds the reserve in read_zip_entries.
  if (d.entries > d.size / 46) malformed("more entries than the directory holds");
  return d;
}

}  // namespace

std::vector<std::string_view> ZIP_PIECES::views() const {
  std::vector<std::string_view> out;
  out.reserve(m_spans.size());
  // Each span refers either to m_own or to m_source, so the views last only while both the pieces
  // and the source string do.
  for (const SPAN& s : m_spans) out.push_back((s.own ? std::string_view(m_own) : m_source).substr(s.at, s.size));
  return out;
}

std::string ZIP_PIECES::joined() const {
  std::string out;
  for (std::string_view v : views()) out += v;
  return out;
}

void ZIP_PIECES::add(bool own, uint64_t at, uint64_t size) {
  if (size == 0) return;
  // Spans that touch in the same store merge: add(false, 100, 10) then add(false, 110, 5) leave
  // one span of 15 bytes at 100.
  if (!m_spans.empty() && m_spans.back().own == own && m_spans.back().at + m_spans.back().size == at)
    m_spans.back().size += size;
  else
    m_spans.push_back({own, at, size});
}

// Rebuilds the archive without its ZIP64 records. New headers and the new directory are made in
// m_own, while entry data is only referenced from in. It returns false and leaves out untouched
// when the archive spans disks, an entry uses a data descriptor, nothing uses ZIP64, or any value
// still needs more than 32 bits.
bool drop_zip64_records(std::string_view in, ZIP_PIECES& out) {
  const READER r(in);
  const DIRECTORY d = locate_directory(r);
  if (d.spans_disks) return false;
  const uint64_t entries = d.entries;
  const uint64_t directory = d.offset;
  const uint64_t directory_size = d.size;
  const std::string& comment = d.comment;
  bool zip64 = d.zip64;

  ZIP_PIECES pieces;
  pieces.m_source = in;
  std::string& own = pieces.m_own;
  // Records made anew go to own, each span of them as it is complete.
  const auto add_own = [&](const std::string& bytes) {
    // The span is recorded before appending, so its offset is own's size before the bytes are
    // added.
    pieces.add(true, own.size(), bytes.size());
    own += bytes;
  };
  // The output starts with local headers and data in directory order. Bytes lying between entries
  // in the input are not copied, so new offsets come from this running total and not from the
  // input.
  uint64_t files = 0;  // bytes of local headers and data so far
  std::string central;
  uint64_t at = directory;
  for (uint64_t i = 0; i < entries; ++i) {
    if (r.u32(at) != kCentralHeader) malformed("a directory entry lacks its signature");
    const uint16_t flags = r.u16(at + 8);
    const uint16_t name_length = r.u16(at + 28);
    const uint16_t extra_length = r.u16(at + 30);
    const uint16_t comment_length = r.u16(at + 32);
    // Only the header and the data are copied, so a descriptor after the data would not reach the
    // output; such archives are declined.
    if (flags & kDataDescriptorFlag) return false;
    std::vector<uint64_t> z64;
    const std::string extra = without_zip64(r.bytes(at + 46 + name_length, extra_length), &z64);
    size_t next = 0;
    const uint64_t uncompressed = widened(r.u32(at + 24), kFull32, z64, next);
    const uint64_t compressed = widened(r.u32(at + 20), kFull32, z64, next);
    const uint64_t local = widened(r.u32(at + 42), kFull32, z64, next);
    // The disk start value is taken only to keep the order of ZIP64 values. It is not otherwise
    // used, because archives spanning disks never reach this point.
    if (r.u16(at + 34) == kFull16) (void)widened(kFull32, kFull32, z64, next);  // disk start
    // An entry with a ZIP64 extra field counts even when the end record is a classic one.
    zip64 = zip64 || !z64.empty();

    if (r.u32(local) != kLocalHeader) malformed("a local header lacks its signature");
    const uint16_t local_name_length = r.u16(local + 26);
    const uint16_t local_extra_length = r.u16(local + 28);
    const uint64_t data = local + 30 + local_name_length + local_extra_length;
    if (data > directory || compressed > directory - data) malformed("an entry's data runs into the directory");
    // A value equal to kFull32 would itself mean "see the ZIP64 field", so every value must stay
    // below it. files becomes the 4-byte new local offset.
    if (compressed >= kFull32 || uncompressed >= kFull32 || files >= kFull32) return false;

    std::string header = r.bytes(local, 30);
    const std::string local_extra = without_zip64(r.bytes(local + 30 + local_name_length, local_extra_length), nullptr);
    // The local header keeps its name and its other extra fields. Its own ZIP64 field is dropped
    // and the 32-bit sizes at 18 and 22 are filled in from the directory.
    patch(header, 4, plain_version(r.u16(local + 4)), 2);
    patch(header, 18, compressed, 4);
    patch(header, 22, uncompressed, 4);
    patch(header, 28, local_extra.size(), 2);
    const uint64_t new_local = files;
    header += r.view(local + 30, local_name_length);
    header += local_extra;
    add_own(header);
    r.need(data, compressed);
    pieces.add(false, data, compressed);
    files += header.size() + compressed;

    // The central entry is patched at fixed offsets: the versions at 4 and 6, the sizes, the extra
    // length, a zero disk start at 34, and at 42 the local offset in the output.
    std::string entry = r.bytes(at, 46);
    patch(entry, 4, plain_version(r.u16(at + 4)), 2);
    patch(entry, 6, plain_version(r.u16(at + 6)), 2);
    patch(entry, 20, compressed, 4);
    patch(entry, 24, uncompressed, 4);
    patch(entry, 30, extra.size(), 2);
    patch(entry, 34, 0, 2);
    patch(entry, 42, new_local, 4);
    central += entry;
    central += r.bytes(at + 46, name_length);
    central += extra;
    central += r.bytes(at + 46 + name_length + extra_length, comment_length);
    at += 46 + uint64_t(name_length) + extra_length + comment_length;
    if (at > directory + directory_size) malformed("a directory entry runs past the directory");
  }
  // With no ZIP64 record anywhere there is nothing to drop, and false tells the caller the input
  // stands as it is.
  if (!zip64) return false;
  // An entry count of 0xFFFF or more would need the ZIP64 end record again.
  if (entries >= kFull16 || files >= kFull32 || central.size() >= kFull32) return false;

  // The directory is followed by a classic end record: disk numbers 0, the entry count twice (this
  // disk and the total), the directory size, its offset (files, since the directory follows the
  // data) and the original comment.
  std::string end = central;
  put(end, kEnd, 4);
  put(end, 0, 2);
  put(end, 0, 2);
  put(end, entries, 2);
  put(end, entries, 2);
  put(end, central.size(), 4);
  put(end, files, 4);
  put(end, comment.size(), 2);
  end += comment;
  add_own(end);
  out = std::move(pieces);
  return true;
}

bool drop_zip64_records(const std::string& in, std::string& out) {
  ZIP_PIECES pieces;
  if (!drop_zip64_records(std::string_view(in), pieces)) return false;
  out = pieces.joined();
  return true;
}

// The file is read whole into memory. It is rewritten only when drop_zip64_records produced
// something, so a false result leaves the file as it was.
bool drop_zip64_records_in_file(const std::string& path) {
  std::string in;
  {
    std::ifstream file(path, std::ios::binary);
    if (!file) throw std::runtime_error("cannot read " + path);
    in.assign(std::istreambuf_iterator<char>(file), {});
    if (file.bad()) throw std::runtime_error("cannot read " + path);
  }
  std::string out;
  if (!drop_zip64_records(in, out)) return false;
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file.write(out.data(), std::streamsize(out.size()));
  file.close();
  if (!file) throw std::runtime_error("cannot write " + path);
  return true;
}

// Unlike drop_zip64_records, an archive spanning disks raises here, and entries with data
// descriptors are accepted, since sizes come from the directory. Each data offset uses the local
// header's own name and extra lengths, which may differ from the directory's.
std::vector<ZIP_ENTRY> read_zip_entries(const std::string& archive) {
  const READER r(archive);
  const DIRECTORY d = locate_directory(r);
  if (d.spans_disks) malformed("it spans disks");
  std::vector<ZIP_ENTRY> entries;
  entries.reserve(d.entries);
  uint64_t at = d.offset;
  for (uint64_t i = 0; i < d.entries; ++i) {
    if (r.u32(at) != kCentralHeader) malformed("a directory entry lacks its signature");
    const uint16_t name_length = r.u16(at + 28);
    const uint16_t extra_length = r.u16(at + 30);
    const uint16_t comment_length = r.u16(at + 32);
    std::vector<uint64_t> z64;
    (void)without_zip64(r.bytes(at + 46 + name_length, extra_length), &z64);
    size_t next = 0;
    ZIP_ENTRY e;
    e.flags = r.u16(at + 8);
    e.method = r.u16(at + 10);
    e.crc = r.u32(at + 16);
    e.uncompressed = widened(r.u32(at + 24), kFull32, z64, next);
    e.compressed = widened(r.u32(at + 20), kFull32, z64, next);
    e.local = widened(r.u32(at + 42), kFull32, z64, next);
    e.name = r.bytes(at + 46, name_length);
    if (r.u32(e.local) != kLocalHeader) malformed("a local header lacks its signature");
    e.data = e.local + 30 + r.u16(e.local + 26) + r.u16(e.local + 28);
    if (e.data > d.offset || e.compressed > d.offset - e.data) malformed("an entry's data runs into the directory");
    entries.push_back(std::move(e));
    at += 46 + uint64_t(name_length) + extra_length + comment_length;
    if (at > d.offset + d.size) malformed("a directory entry runs past the directory");
  }
  return entries;
}

// Streams the entry to sink in pieces of at most 1 MiB, keeping a running byte count and CRC-32.
// Data beyond the stated size raises before the sink gets it. A short result or a wrong checksum
// is found only after the sink has received everything.
void read_zip_entry(const std::string& archive, const ZIP_ENTRY& entry,
                    const std::function<void(const char*, std::size_t)>& sink) {
  const READER r(archive);
  r.need(entry.data, entry.compressed);
  const auto* in = reinterpret_cast<const Bytef*>(archive.data() + entry.data);
  uLong crc = ::crc32(0L, Z_NULL, 0);
  uint64_t produced = 0;
  const auto deliver = [&](const char* bytes, std::size_t n) {
    produced += n;
    if (produced > entry.uncompressed) malformed("an entry holds more data than its directory says");
    crc = ::crc32(crc, reinterpret_cast<const Bytef*>(bytes), uInt(n));
    sink(bytes, n);
  };
  // Method 0 is stored and 8 is deflate; the two sizes of a stored entry must be equal.
  if (entry.method == 0) {
    if (entry.compressed != entry.uncompressed) malformed("a stored entry's sizes differ");
    constexpr uint64_t kPiece = 1u << 20;
    for (uint64_t at = 0; at < entry.compressed; at += kPiece)
      deliver(archive.data() + entry.data + at, std::size_t(std::min(kPiece, entry.compressed - at)));
  } else if (entry.method == 8) {
    z_stream z{};
    // Negative window bits select raw deflate without a zlib header, which is how zip stores it.
    if (inflateInit2(&z, -MAX_WBITS) != Z_OK) throw std::runtime_error("cannot start inflating");
    // Pieces as large as a stored entry's: an XML reader fed them reads an
    // unfinished tag again with each.
    std::vector<char> out(1u << 20);
    uint64_t consumed = 0;
    int status = Z_OK;
    while (status != Z_STREAM_END) {
      if (z.avail_in == 0 && consumed < entry.compressed) {
        // avail_in is a uInt, so input is handed over in pieces of at most 1 GiB; a 3 GiB entry
        // takes three.
        const uint64_t n = std::min<uint64_t>(entry.compressed - consumed, 1u << 30);
        z.next_in = const_cast<Bytef*>(in + consumed);
        z.avail_in = uInt(n);
        consumed += n;
      }
      z.next_out = reinterpret_cast<Bytef*>(out.data());
      z.avail_out = uInt(out.size());
      status = inflate(&z, Z_NO_FLUSH);
      const std::size_t n = out.size() - z.avail_out;
      if (status != Z_OK && status != Z_STREAM_END) {
        inflateEnd(&z);
        malformed("an entry's compressed data is damaged");
      }
      // When inflate gives no output, all input has been handed over and the stream has not ended,
      // the data stops short; without this check the loop would not end.
      if (n == 0 && status == Z_OK && z.avail_in == 0 && consumed == entry.compressed) {
        inflateEnd(&z);
        malformed("an entry's compressed data ends early");
      }
      // The inflate state is freed before passing on an exception from the sink or from deliver's
      // size check.
      try {
        if (n) deliver(out.data(), n);
      } catch (...) {
        inflateEnd(&z);
        throw;
      }
    }
    inflateEnd(&z);
  } else {
    throw std::runtime_error("an entry is compressed by a method other than deflate");
  }
  if (produced != entry.uncompressed) malformed("an entry holds less data than its directory says");
  if (uint32_t(crc) != entry.crc) malformed("an entry's checksum does not match its data");
}

std::string zip_entry_text(const std::string& archive, const ZIP_ENTRY& entry, uint64_t limit) {
  // The limit is checked against the directory's size before any inflating. deliver keeps the
  // output within that size, so the reserve is never exceeded.
  if (entry.uncompressed > limit) throw std::runtime_error("the entry " + entry.name + " is too large");
  std::string text;
  text.reserve(std::size_t(entry.uncompressed));
  read_zip_entry(archive, entry, [&](const char* bytes, std::size_t n) { text.append(bytes, n); });
  return text;
}

// Writes a new archive with entries in their original order. Replaced entries are stored
// uncompressed with a freshly computed CRC, while others keep their compressed bytes and method.
// Times, extra fields, comments and attributes are not carried over.
std::string replace_zip_entries(const std::string& archive,
                                const std::map<std::string, std::string>& replacements) {
  const READER r(archive);
  std::string files, central;
  const std::vector<ZIP_ENTRY> entries = read_zip_entries(archive);
  for (const ZIP_ENTRY& e : entries) {
    const auto replaced = replacements.find(e.name);
    ZIP_ENTRY out = e;
    std::string data;
    if (replaced != replacements.end()) {
      data = replaced->second;
      out.method = 0;
      out.crc = uint32_t(::crc32(::crc32(0L, Z_NULL, 0), reinterpret_cast<const Bytef*>(data.data()), uInt(data.size())));
      out.compressed = out.uncompressed = data.size();
    } else {
      // Bytes are copied from the data offset that read_zip_entries worked out from the local
      // header.
      data = r.bytes(e.data, e.compressed);
    }
    // Each size and each local offset must fit in 32 bits below the full value, or the copy would
    // need ZIP64.
    if (out.compressed >= kFull32 || out.uncompressed >= kFull32 || files.size() >= kFull32)
      throw std::runtime_error("the copy would need ZIP64 records");
    // Sizes and checksum go into the header, so no data descriptor follows.
    const uint16_t flags = uint16_t(out.flags & ~kDataDescriptorFlag);
    // These fields are shared: the local header has them after its signature, and the central
    // entry after its signature and version made by.
    std::string common;
    put(common, kPlainVersion, 2);
    put(common, flags, 2);
    put(common, out.method, 2);
    put(common, 0, 2);     // time
    put(common, 0x21, 2);  // date 1980-01-01
    put(common, out.crc, 4);
    put(common, out.compressed, 4);
    put(common, out.uncompressed, 4);
    put(common, out.name.size(), 2);
    put(common, 0, 2);  // extra length
    const uint64_t local = files.size();
    put(files, kLocalHeader, 4);
    files += common + out.name + data;
    put(central, kCentralHeader, 4);
    put(central, kPlainVersion, 2);
    central += common;
    put(central, 0, 2);  // comment length
    put(central, 0, 2);  // disk
    put(central, 0, 2);  // internal attributes
    put(central, 0, 4);  // external attributes
    put(central, local, 4);
    central += out.name;
  }
  // The entry count goes into 2-byte fields and the directory size and offset into 4-byte ones.
  if (entries.size() >= kFull16 || files.size() >= kFull32 || central.size() >= kFull32)
    throw std::runtime_error("the copy would need ZIP64 records");
  std::string result = std::move(files);
  const uint64_t directory = result.size();
  result += central;
  put(result, kEnd, 4);
  put(result, 0, 2);
  put(result, 0, 2);
  put(result, entries.size(), 2);
  put(result, entries.size(), 2);
  put(result, central.size(), 4);
  put(result, directory, 4);
  put(result, 0, 2);
  return result;
}
