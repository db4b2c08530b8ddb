// stl_reader.h: a facet reader over an STL file, and the choice between the
// text and the binary form (make_stl_reader).
// Callers: MESH_BUILDER::import_stl. The derived readers parse; this class
// owns the file and a read buffer, so the readers scan memory, not the stream,
// and allocate nothing per facet. It never seeks back and never reads past the
// end of the file.
#pragma once

#include "zorvex/data_exchange/src/facet_reader.h"

#include <cstddef>
#include <cstdint>
#include <fstream>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

class STL_READER : public FACET_READER {
public:
  // A text or binary reader for the file at path, or null when the file
  // cannot be opened or is no regular file (a folder, a FIFO). A file is text
  // when it starts with "solid" (any case, after a UTF-8 byte order mark and
  // blanks, then a blank or a line end) and does not have the binary layout
  // (its size fits its facet count, or a count 0 or short of the 50-byte
  // records filling it, and its first facet has finite corners); binary
  // otherwise, so a binary header that begins with "solid" still reads as
  // binary.
  static std::unique_ptr<STL_READER> make_stl_reader(const std::wstring& path,
                                                     PROGRESS* const progress);

  bool is_open() const { return m_open; }
  int64_t file_size() const { return m_file_size; }

protected:
  STL_READER(const std::wstring& path, PROGRESS* const progress);

  std::ifstream& get_stl_stream() { return m_stream; }

  // Counts facets (one unless said) with the fraction of the file consumed so far.
  void update_progress(uint32_t facets = 1);

  // Copies the next n bytes to out; false (nothing consumed) when fewer
  // remain in the file.
  bool read_bytes(void* out, std::size_t n);
  // The bytes buffered and not yet consumed, at least n of them (n no more
  // than the buffer holds, 256 KiB) unless the file ends first; the view
  // lasts until the next read. consume(k) takes k of them as read.
  std::string_view buffered(std::size_t n);
  void consume(std::size_t k);
  // Skips n bytes; false when fewer remain (the rest is consumed).
  bool skip_bytes(uint64_t n);
  // The next line without its line feed and without one carriage return
  // before it, as a text stream would give it; false at the end of the file.
  // The view lasts until the next read. A line longer than the buffer is cut
  // to the buffer's length and the rest of it skipped.
  bool read_line(std::string_view& line);
  // Bytes not yet consumed (read or skipped).
  int64_t bytes_left() const { return m_file_size - m_consumed; }

private:
  // Moves unread bytes to the front and reads more; false when nothing new
  // could be read.
  bool refill();

  std::ifstream m_stream;
  int64_t m_file_size = 0;
  int64_t m_consumed = 0;
  bool m_open = false;
  bool m_stream_done = false;
  bool m_skip_line = false;  // the rest of an overlong line is still to skip
  std::vector<char> m_buffer;
  std::size_t m_begin = 0;  // first unread byte in m_buffer
  std::size_t m_end = 0;    // one past the last byte read into m_buffer
};
