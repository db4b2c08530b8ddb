// recognize_surfaces.cpp: the region recognition driver of MESH: flat
// regions from the polygon list, cylinder regions from the flat regions,
// removal of merged regions, joining of each region's polygons and
// straightening of the boundaries between regions.
// Called by the body factory (once per mesh, before making faces) and by
// tests and benchmarks. It reports nothing: a region whose surface cannot be
// improved keeps its seed plane. The user's break raises MSG_CANCELLED
// between regions (and between a cylinder's refits), with every polygon
// owned once, so the mesh can only be deleted afterwards.
#include "zorvex/mesh/src/mesh.h"

#include "zorvex/core/src/break_poll.h"

#include "zorvex/mesh/src/cylinder_region.h"
#include "zorvex/mesh/src/flat_mesh_region.h"
#include "zorvex/mesh/src/mesh_polygon.h"
#include "support/object_pool.h"
#include "zorvex/mesh/src/pairing_descents.h"

#include <time.h>

#include <algorithm>
#include <memory>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace {
// Processor time of this thread: recognition is single-threaded, and on a
// shared machine wall-clock time says more about the neighbours.
double thread_seconds() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + 1e-9 * static_cast<double>(ts.tv_nsec);
}

double seconds_since(double& t) {
  const double now = thread_seconds();
  const double s = now - t;
  t = now;
  return s;
}

// How many grown regions whose faces would not close (and which were dropped
// for it) may take in a strip before it seeds no region itself. A dropped
// region changes nothing, so each of its strips grows much the same region
// again: a thread's helical flanks, a thousand strips, grew a thousand times
// over. Now and then another strip does grow a region that closes, after up
// to ten drops on the parts and shapes measured.
constexpr std::uint32_t kMaxDroppedOver = 16;
}  // namespace

void MESH::recognize_surfaces(SURFACE_RECONSTRUCTION mode, const resolution& res, PROGRESS*) {
  m_recognition_times = RECOGNITION_TIMES();
  if (static_cast<std::int32_t>(mode) <= 0) return;
  m_recognition_resolution = res;
  double t = thread_seconds();
  recognize_flat_regions(m_recognition_resolution);
  m_recognition_times.flat_regions = seconds_since(t);
  if (static_cast<std::int32_t>(mode) > 1) recognize_composite_regions(mode);
  m_recognition_times.composite_regions = seconds_since(t);
  optimize_region_boundaries();
  m_recognition_times.boundary_optimization = seconds_since(t);
}

void MESH::recognize_flat_regions(const resolution& res) {
  // The joining's tables take the pages the growth's lists gave back.
  HUGE_BLOCK_CACHE::KEEPING keep;
  std::vector<MESH_POLYGON*> aside;
  try {
    FLAT_MESH_REGION::GROWTH_MEMORY memory;
    BREAK_POLL<> poll;
    while (MESH_POLYGON* p = m_polygons.pop_front()) {
      switch (p->get_polygon_type()) {
        case MERGED:
          delete p;
          break;
        case REGULAR:
          if (!p->member_of_region()) {
            auto* region = new FLAT_MESH_REGION(p, res);
            m_regions.push_front(region);
            region->extend_region(memory, m_closing_tolerance);
          }
          break;
        default:
          aside.push_back(p);
          break;
      }
      poll();
    }
  } catch (...) {
    // A region's polygons are still listed until the walk reaches them, and
    // set aside ones are listed no more: each goes to one owner again.
    m_polygons.remove_if([](MESH_POLYGON* p) { return p->member_of_region(); }, [](MESH_POLYGON*) {});
    for (MESH_POLYGON* p : aside)
      if (!p->member_of_region()) m_polygons.push_front(p);
    throw;
  }
  // A polygon of another type that a region took stays with that region.
  for (MESH_POLYGON* p : aside)
    if (!p->member_of_region()) delete p;
  simplify_regions(false);
}

void MESH::recognize_composite_regions(SURFACE_RECONSTRUCTION mode) {
  // The pairing trials of the seeds ahead are descended on worker threads
  // while the present seed grows.
  std::unique_ptr<PAIRING_DESCENTS> ahead;
  if ((mode & RECONSTRUCT_CYLINDERS) && PAIRING_DESCENTS::default_workers() > 0)
    ahead = std::make_unique<PAIRING_DESCENTS>(PAIRING_DESCENTS::default_workers(), std::min(m_recognition_resolution.resabs(), m_closing_tolerance));
  CYLINDER_REGION::GROWTH_MEMORY memory;
  // Room for the largest cylinder: the corners of its strips' joined
  // polygons are about as many as their triangles (a list that needs more
  // grows from there).
  if (mode & RECONSTRUCT_CYLINDERS) memory.expect_points(m_polygon_count);
  // The first region after the present one whose trials were not prepared.
  auto unprepared = m_regions.begin();
  // Strips of a grown region that covered a closed surface: seeded again,
  // each would grow the same closed region (a tube's strips, a thousand
  // times over its million facets).
  std::unordered_set<const MESH_REGION*> closed_over;
  // How many dropped regions took each strip in, and the last drop counted
  // for it (a strip's polygons count a drop once).
  struct DROPPED_OVER {
    std::uint32_t count = 0;
    std::uint32_t drop = 0;
  };
  std::unordered_map<const MESH_REGION*, DROPPED_OVER> dropped_over;
  std::uint32_t drops = 0;
  auto seeds_nothing = [&](const FLAT_MESH_REGION* flat) {
    if (closed_over.count(flat)) return true;
    const auto d = dropped_over.find(flat);
    return d != dropped_over.end() && d->second.count >= kMaxDroppedOver;
  };
  // Seeds that paired on a cylinder that took no third strip.
  std::unordered_set<const FLAT_MESH_REGION*> paired_alone;
  // Regions made here go to the front, behind the walk: they are not visited.
  // Where the import's regions must close the body, a second walk grows the
  // seeds whose pairs took no third strip from their fans
  // (CYLINDER_REGION::extend_region): the regions the first walk found stand
  // as they are. The recognition on its own keeps to the pairs.
  for (int walk = 0; walk < 2; ++walk) {
    if (walk == 1) {
      if (!m_closing_regions || paired_alone.empty()) break;
      ahead.reset();
      unprepared = m_regions.end();
    }
    for (auto it = m_regions.begin(); it != m_regions.end();) {
      zvx_poll_break();
      MESH_REGION* region = *it;
      auto* flat = dynamic_cast<FLAT_MESH_REGION*>(region);
      if (ahead) {
        if (unprepared == it) ++unprepared;
        for (; unprepared != m_regions.end() && ahead->has_room(); ++unprepared) {
          auto* next = dynamic_cast<FLAT_MESH_REGION*>(*unprepared);
          if (next && next->get_surface() && !seeds_nothing(next)) ahead->prepare(*next);
        }
      }
      if (!region->get_surface()) {
        if (ahead && flat) ahead->forget(flat, true);
        it = m_regions.erase(it);
        delete region;
        continue;
      }
      // Only flat regions seed cylinders (a repeated recognition finds its
      // earlier cylinder regions here too).
      if (walk == 1 && !(flat && paired_alone.count(flat))) {
        // Only the seeds left over from the first walk.
      } else if (flat && (mode & RECONSTRUCT_CYLINDERS) && (seeds_nothing(flat) || !CYLINDER_REGION::may_pair(*flat, memory))) {
        if (ahead) ahead->forget(flat);
      } else if (flat && (mode & RECONSTRUCT_CYLINDERS)) {
        // It owns no polygon until it takes them: dropped half-grown, its flat
        // regions stay planes.
        auto cylinder = std::make_unique<CYLINDER_REGION>(flat);
        const bool grown = cylinder->extend_region(memory, ahead.get(), m_closing_tolerance, m_closing_regions, walk == 1);
        if (ahead) ahead->forget(flat);
        if (walk == 0 && grown && cylinder->get_aggregation_count() == 2) paired_alone.insert(flat);
        const bool kept = grown && cylinder->get_aggregation_count() >= 3 && cylinder->is_a_cylinder();
        if (kept && !cylinder->has_boundary()) {
          // The trials prepared for its strips will not be tried: the workers
          // drop them.
          for (MESH_POLYGON* p : cylinder->get_polygons())
            if (closed_over.insert(p->get_region()).second && ahead)
              if (auto* strip = dynamic_cast<const FLAT_MESH_REGION*>(p->get_region())) ahead->forget(strip);
        } else if (kept && m_closing_regions && !cylinder->makes_closing_faces(m_closing_tolerance)) {
          ++drops;
          for (MESH_POLYGON* p : cylinder->get_polygons()) {
            DROPPED_OVER& d = dropped_over[p->get_region()];
            if (d.drop == drops) continue;
            d.drop = drops;
            if (++d.count == kMaxDroppedOver && ahead)
              if (auto* strip = dynamic_cast<const FLAT_MESH_REGION*>(p->get_region())) ahead->forget(strip);
          }
        } else if (kept) {
          // The flat regions it takes seed nothing and pair with no seed.
          if (ahead)
            for (MESH_POLYGON* p : cylinder->get_polygons())
              if (auto* taken = dynamic_cast<FLAT_MESH_REGION*>(p->get_region())) ahead->forget(taken, true);
          cylinder->take_ownership();
          m_regions.push_front(cylinder.release());
        }
      }
      ++it;
    }
  }
  ahead.reset();
  simplify_regions(true);
}

void MESH::simplify_regions(bool composites_only) {
  MESH_REGION::JOINING_MEMORY memory;
  for (auto it = m_regions.begin(); it != m_regions.end();) {
    zvx_poll_break();
    MESH_REGION* r = *it;
    if (!r->get_surface()) {
      it = m_regions.erase(it);
      delete r;
      continue;
    }
    if (!composites_only || dynamic_cast<COMPOSITE_MESH_REGION*>(r)) r->merge_polygons(memory);
    ++it;
  }
}

void MESH::optimize_region_boundaries() {
  for (MESH_REGION* r : m_regions) {
    zvx_poll_break();
    r->merge_coedges(m_closing_tolerance);
  }
  for (MESH_REGION* r : m_regions) {
    zvx_poll_break();
    for (MESH_POLYGON* p : r->get_polygons())
      if (p->get_polygon_type() == REGULAR) p->merge_spurs();
  }
}
