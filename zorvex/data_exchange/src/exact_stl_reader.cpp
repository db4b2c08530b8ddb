// exact_stl_reader.cpp: exact welding of an STL file's corners (exact_stl_reader.h).
// One open-addressing table of 32-bit vertex indices keyed by the bits of
// the position: no allocation per facet, linear in the corners.
#include "zorvex/data_exchange/src/exact_stl_reader.h"

#include "host/kernel/services/error_report.h"
#include "support/huge_pages.h"
#include "zorvex/core/src/worker_threads.h"
#include "zorvex/data_exchange/src/stl_bin_reader.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <stdexcept>

namespace {

class POSITION_TABLE {
public:
  // Sized for expected vertices without growing.
  POSITION_TABLE(std::vector<std::array<float, 3>>& vertices, std::size_t expected) : m_vertices(vertices) {
    grow(std::bit_ceil(std::max<std::size_t>(2 * expected + 2, 1u << 16)));
  }

  static std::size_t hash(const std::array<float, 3>& p) {
    uint64_t h = 0x9E3779B97F4A7C15ull;
    for (float c : p) {
      h ^= std::bit_cast<uint32_t>(c);
      h *= 0xFF51AFD7ED558CCDull;
      h ^= h >> 32;
    }
    return std::size_t(h);
  }

  // Asks for the slot where the search for hash h starts ahead of its use:
  // the table is far larger than the caches, and the slots are random.
  void prefetch(std::size_t h) const { __builtin_prefetch(m_slots.data() + (h & m_mask)); }
  // Then for the vertex that slot names, when it names one.
  void prefetch_vertex(std::size_t h) const {
    const uint32_t slot = m_slots[h & m_mask];
    if (slot < m_vertices.size()) __builtin_prefetch(m_vertices.data() + slot);
  }

  // The index of the vertex at p (whose hash is h), made when new.
  uint32_t index_of(const std::array<float, 3>& p, std::size_t h) {
    if (2 * (m_vertices.size() + 1) > m_slots.size()) grow(m_slots.size() * 2);
    for (std::size_t i = h & m_mask;; i = (i + 1) & m_mask) {
      uint32_t& slot = m_slots[i];
      if (slot == kEmpty) {
        slot = uint32_t(m_vertices.size());
        m_vertices.push_back(p);
        return slot;
      }
      if (m_vertices[slot] == p) return slot;
    }
  }

private:
  static constexpr uint32_t kEmpty = UINT32_MAX;

  void grow(std::size_t size) {
    m_slots = std::vector<uint32_t>();
    m_slots.reserve(size);
    hx_advise_huge_pages(m_slots.data(), size * sizeof(uint32_t));
    m_slots.assign(size, kEmpty);
    m_mask = size - 1;
    for (uint32_t v = 0; v < m_vertices.size(); ++v) {
      std::size_t i = hash(m_vertices[v]) & m_mask;
      while (m_slots[i] != kEmpty) i = (i + 1) & m_mask;
      m_slots[i] = v;
    }
  }

  std::vector<std::array<float, 3>>& m_vertices;
  std::vector<uint32_t> m_slots;
  std::size_t m_mask = 0;
};

// The reader's facets welded into mesh, whose arrays hold room for them
// when the file said how many come (expected vertices).
void weld(STL_READER& reader, EXACT_MESH& mesh, std::size_t expected) {
  auto* const binary = dynamic_cast<STL_BIN_READER*>(&reader);
  POSITION_TABLE table(mesh.vertices, expected);
  // Facets in small batches, so that every corner's slot and vertex are
  // asked for before the first of them is searched; corners keep the file's
  // order, and so the vertices theirs. A binary file's records are read a
  // batch at a time, straight as the floats they hold.
  constexpr std::size_t kBatch = 64;
  std::array<std::array<float, 9>, kBatch> facets;
  const auto next_batch = [&]() -> std::size_t {
    if (binary) return binary->read_corners(facets.data(), kBatch);
    std::size_t n = 0;
    TRIANGLULAR_FACET facet;
    for (; n < kBatch && reader.read_facet(facet); ++n)
      for (std::size_t k = 0; k < 3; ++k)
        for (std::size_t c = 0; c < 3; ++c) facets[n][3 * k + c] = float(facet.corner[k][c]);
    return n;
  };
  std::array<std::array<float, 3>, 3 * kBatch> corners;
  std::array<std::size_t, 3 * kBatch> hashes;
  for (std::size_t n; (n = next_batch()) > 0;) {
    for (std::size_t f = 0; f < n; ++f)
      for (std::size_t k = 0; k < 3; ++k)
        // +0.0 for -0.0: the same position; the readers refuse non-finite corners.
        for (std::size_t c = 0; c < 3; ++c) corners[3 * f + k][c] = facets[f][3 * k + c] + 0.0f;
    for (std::size_t i = 0; i < 3 * n; ++i) {
      hashes[i] = POSITION_TABLE::hash(corners[i]);
      table.prefetch(hashes[i]);
    }
    for (std::size_t i = 0; i < 3 * n; ++i) table.prefetch_vertex(hashes[i]);
    for (std::size_t f = 0; f < n; ++f) {
      std::array<uint32_t, 3> t;
      for (std::size_t k = 0; k < 3; ++k) t[k] = table.index_of(corners[3 * f + k], hashes[3 * f + k]);
      if (t[0] == t[1] || t[1] == t[2] || t[2] == t[0])
        ++mesh.collapsed;
      else
        mesh.triangles.push_back(t);
    }
  }
}

}  // namespace

EXACT_MESH read_stl_exactly(const std::wstring& path) {
  const std::unique_ptr<STL_READER> reader = STL_READER::make_stl_reader(path, nullptr);
  if (!reader) throw std::runtime_error("Cannot open the STL file " + hx_narrow(path));
  EXACT_MESH mesh;
  // A binary file says how many facets come (checked against its size by the
  // reader); a closed mesh has about half as many vertices. Room for every
  // corner apart is only address space until written, and the arrays are
  // then never moved.
  std::size_t expected = 0;
  if (const auto* binary = dynamic_cast<const STL_BIN_READER*>(reader.get())) {
    const std::size_t facets = binary->facets_left();
    expected = facets / 2 + 3;
    mesh.triangles.reserve(facets);
    mesh.vertices.reserve(3 * facets);
    hx_advise_huge_pages(mesh.triangles.data(), facets * sizeof mesh.triangles[0]);
    hx_advise_huge_pages(mesh.vertices.data(), 3 * facets * sizeof mesh.vertices[0]);
  }
  // The arrays' fresh pages, as far as a closed mesh fills them, are faulted
  // in on a worker while the calling thread reads and welds: on a virtual
  // machine that costs as much as the weld.
  zvx_beside(
      [&] {
        hx_populate(mesh.triangles.data(), mesh.triangles.capacity() * sizeof mesh.triangles[0]);
        hx_populate(mesh.vertices.data(), std::min(expected, mesh.vertices.capacity()) * sizeof mesh.vertices[0]);
      },
      [&] { weld(*reader, mesh, expected); });
  return mesh;
}
