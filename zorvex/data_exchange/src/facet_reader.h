// facet_reader.h: the source of triangular facets that MESH_BUILDER drains
// into a mesh. A reader owns a share of 100 ticks of the host's progress bar,
// hands them out as it reads and polls the user break after every facet.
// Callers: MESH_BUILDER, through STL_READER::make_stl_reader.
// It converts nothing (lengths stay as the file writes them) and keeps no
// facets: each call fills the caller's one record.
#pragma once

#include <cstdint>

class PROGRESS;

// A facet as read: the file's normal and three corners, twelve doubles.
struct TRIANGLULAR_FACET {
  double normal[3];
  double corner[3][3];  // corner[i] = {x, y, z} of corner i + 1, in file order
};

class FACET_READER {
public:
  static const int _max_progress_ticks = 100;

  // Completes this reader's 100 ticks, however reading ended.
  virtual ~FACET_READER();

  // Fills facet and answers true, or answers false at the end of the current
  // solid or of the input; a further call goes on with the next solid.
  virtual bool read_facet(TRIANGLULAR_FACET& facet) = 0;
  // Up to n facets into out, as read_facet would give them one by one: fewer
  // than n when the solid ended (read_facet answered false), which a further
  // call goes on after.
  virtual std::size_t read_facets(TRIANGLULAR_FACET* out, std::size_t n);

  // True once the input is used up. read_facet answers false both at the end
  // of a solid and at the end of the input; only this tells them apart, so an
  // empty solid does not hide the solids after it.
  bool end_of_input() const { return m_end_of_input; }

  // How many facets the current solid announces (0: unknown), so that the
  // mesh can size its tables once.
  virtual uint64_t facets_announced() const { return 0; }

  int32_t facets_read() const { return m_facets_read; }
  int32_t ticks_given() const { return m_ticks_given; }

  FACET_READER(const FACET_READER&) = delete;
  FACET_READER& operator=(const FACET_READER&) = delete;

protected:
  explicit FACET_READER(PROGRESS* const progress);

  // Counts facets (one unless said), moves the bar to the whole percent of
  // fraction (of the input read so far) and raises MSG_CANCELLED when a break
  // is pending.
  void update_progress(double fraction, uint32_t facets = 1);

  void set_end_of_input() { m_end_of_input = true; }

private:
  PROGRESS* m_progress;
  int32_t m_ticks_given = 0;
  int32_t m_facets_read = 0;
  bool m_end_of_input = false;
};
