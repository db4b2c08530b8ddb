// stl_export.cpp: a body's faces, each by the tessellation of its surface
// (stl_export.h).
#include "host/kernel/tessellation/stl_export.h"

#include "host/kernel/brep/brep.h"
#include "host/kernel/tessellation/cylinder_face_tessellation.h"
#include "host/kernel/tessellation/face_mend.h"
#include "host/kernel/tessellation/plane_face_tessellation.h"
#include "host/kernel/brep/surface.h"
#include "support/quiet_threads.h"

#include <algorithm>
#include <atomic>
#include <array>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

STL_TESSELLATION tessellate_face(const FACE& face, const TESSELLATION_ACCURACY& accuracy) {
  const surface* sf = face.get_surface();
  STL_TESSELLATION t;
  if (auto* pl = dynamic_cast<const plane*>(sf)) t = tessellate_plane(face, *pl, accuracy);
  else if (auto* cy = dynamic_cast<const cylinder*>(sf)) t = tessellate_cylinder(face, *cy, accuracy);
  else {
    ++t.skipped_faces;
    return t;
  }
  // A face cut short, or one its surface's tessellation could not lay out,
  // would leave a hole in a closed body: its rings' points close it.
  if (t.degenerate_faces == 0 && t.skipped_faces == 0) return t;
  return mend_face(face, accuracy);
}

namespace {

// Places each facet by the body's transform before passing it on.
class PLACED_SINK final : public FACET_SINK {
public:
  PLACED_SINK(const TRANSFORM3& tm, FACET_SINK& out) : m_tm(tm), m_out(out) {}
  void reserve(std::size_t n) override { m_out.reserve(n); }
  void add(const STL_FACET& f) override {
    STL_FACET placed = f;
    for (POSITION3& p : placed.corner) p = p * m_tm;
    placed.normal = uvec3(cross(placed.corner[1] - placed.corner[0], placed.corner[2] - placed.corner[0]));
    m_out.add(placed);
  }

private:
  const TRANSFORM3& m_tm;
  FACET_SINK& m_out;
};

// Workers threads more, as many as the system gives: the calling thread and
// those started do the rest.
void start_quietly(std::vector<std::thread>& threads, unsigned count, const std::function<void()>& work) {
  try {
    hx_start_quietly(threads, count, work);
  } catch (...) {
  }
}

bool on_cylinder(const FACE& f) { return f.get_surface() && f.get_surface()->is_a(cylinder::type); }

// A body's faces in the order of its scan, and whether one lies on a
// cylinder (else no edge has points between its ends). A body of one shell
// without subshells (an import's) is read in its shell's own table, and
// searched for cylinders on workers threads beside the calling one.
class FACES_OF {
public:
  FACES_OF(const BODY& body, unsigned workers) {
    const SHELL* one = body.number_of_shells() == 1 ? body.shell(0) : nullptr;
    if (one && one->number_of_subshells() == 0) {
      m_shell = one;
      m_size = std::size_t(one->number_of_faces());
      search_cylinders(workers);
      return;
    }
    std::uint64_t count = 0;
    for (int i = 0; i < body.number_of_shells(); ++i) count += body.shell(i)->number_of_all_faces();
    m_listed.reserve(count);
    body.scan_faces(
        [](FACE* f, void* d) {
          auto* out = static_cast<FACES_OF*>(d);
          out->m_listed.push_back(f);
          out->m_cylinders = out->m_cylinders || on_cylinder(*f);
          return SCAN_CONTINUE;
        },
        this);
    m_size = m_listed.size();
  }

  std::size_t size() const { return m_size; }
  const FACE& operator[](std::size_t i) const { return m_shell ? *m_shell->face(int(i)) : *m_listed[i]; }
  bool cylinders() const { return m_cylinders; }

private:
  void search_cylinders(unsigned workers) {
    std::atomic<bool> found{false};
    std::atomic<std::size_t> next{0};
    constexpr std::size_t kRange = 1 << 14;
    const auto search = [&] {
      for (std::size_t b = next.fetch_add(kRange); b < m_size && !found.load(std::memory_order_relaxed);
           b = next.fetch_add(kRange))
        for (std::size_t i = b; i < std::min(m_size, b + kRange); ++i)
          if (on_cylinder((*this)[i])) {
            found = true;
            break;
          }
    };
    std::vector<std::thread> threads;
    if (m_size > kRange) start_quietly(threads, workers, search);
    search();
    for (std::thread& t : threads) t.join();
    m_cylinders = found;
  }

  const SHELL* m_shell = nullptr;
  std::vector<const FACE*> m_listed;
  std::size_t m_size = 0;
  bool m_cylinders = false;
};

// A triangular planar face straight into out; false for any other face.
bool triangle_face(const FACE& f, FACET_SINK& out, bool cylinders) {
  const auto* pl = dynamic_cast<const plane*>(f.get_surface());
  return pl && append_triangle_face(f, *pl, out, cylinders);
}

// Any face by its surface's tessellation, counted.
void other_face(const FACE& f, const TESSELLATION_ACCURACY& accuracy, FACET_SINK& out, TESSELLATION_COUNTS& counts) {
  const STL_TESSELLATION t = tessellate_face(f, accuracy);
  for (const STL_FACET& facet : t.facets) out.add(facet);
  counts.skipped_faces += t.skipped_faces;
  counts.degenerate_faces += t.degenerate_faces;
  counts.mended_faces += t.mended_faces;
}

// The triangular faces of a large body are tessellated on worker threads,
// a chunk of faces at a time, each run of them into a part the sink forked,
// while the calling thread joins the parts in the faces' order and
// tessellates every other face itself between them (their edges may make
// and keep their lines when first asked: not a thing for two threads at
// once). So the facets, their order and the counts are the calling
// thread's alone would give.
class SHARED_TESSELLATION {
public:
  SHARED_TESSELLATION(const FACES_OF& faces, const TESSELLATION_ACCURACY& accuracy, const FACET_SINK& out,
                      unsigned workers)
      : m_faces(faces), m_accuracy(accuracy), m_out(out), m_chunks((faces.size() + kFaces - 1) / kFaces) {
    // Fewer workers than asked: the ones started do the rest.
    start_quietly(m_workers, workers, [this] { work(); });
  }

  ~SHARED_TESSELLATION() {
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      m_stop = true;
    }
    m_room.notify_all();
    for (std::thread& t : m_workers) t.join();
  }

  TESSELLATION_COUNTS pass_on(FACET_SINK& out) {
    TESSELLATION_COUNTS counts;
    for (std::size_t c = 0; c < m_chunks; ++c) {
      CHUNK& chunk = m_window[c % kWindow];
      if (m_workers.empty()) {
        fill(c, chunk);
      } else {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_done.wait(lock, [&] { return chunk.ready; });
      }
      if (chunk.failure) std::rethrow_exception(chunk.failure);
      for (std::size_t i = 0; i < chunk.parts.size(); ++i) {
        out.join(*chunk.parts[i]);
        if (i < chunk.others.size()) other_face(*chunk.others[i], m_accuracy, out, counts);
      }
      chunk.parts.clear();
      chunk.others.clear();
      {
        std::lock_guard<std::mutex> lock(m_mutex);
        chunk.ready = false;
        m_passed = c + 1;
      }
      m_room.notify_all();
    }
    return counts;
  }

private:
  static constexpr std::size_t kFaces = 4096;  // a chunk
  static constexpr std::size_t kWindow = 32;   // chunks made ahead of those passed on

  struct CHUNK {
    // Runs of triangular faces' facets, each but the last followed by a
    // face left to the calling thread.
    std::vector<std::unique_ptr<FACET_SINK>> parts;
    std::vector<const FACE*> others;
    std::exception_ptr failure;
    bool ready = false;
  };

  void fill(std::size_t c, CHUNK& chunk) const {
    chunk.parts.clear();
    chunk.others.clear();
    chunk.failure = nullptr;
    try {
      const std::size_t begin = c * kFaces, end = std::min(m_faces.size(), (c + 1) * kFaces);
      chunk.parts.push_back(m_out.fork());
      chunk.parts.back()->reserve(end - begin);
      for (std::size_t i = begin; i < end; ++i) {
        const FACE& f = m_faces[i];
        if (triangle_face(f, *chunk.parts.back(), m_faces.cylinders())) continue;
        chunk.others.push_back(&f);
        chunk.parts.push_back(m_out.fork());
      }
    } catch (...) {
      chunk.failure = std::current_exception();
    }
  }

  void work() {
    for (;;) {
      std::size_t c;
      {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_room.wait(lock, [&] { return m_stop || m_next >= m_chunks || m_next < m_passed + kWindow; });
        if (m_stop || m_next >= m_chunks) return;
        c = m_next++;
      }
      fill(c, m_window[c % kWindow]);
      {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_window[c % kWindow].ready = true;
      }
      m_done.notify_all();
    }
  }

  const FACES_OF& m_faces;
  const TESSELLATION_ACCURACY& m_accuracy;
  const FACET_SINK& m_out;
  const std::size_t m_chunks;
  std::array<CHUNK, kWindow> m_window;
  std::mutex m_mutex;
  std::condition_variable m_room, m_done;
  std::size_t m_next = 0;    // the next chunk a worker takes
  std::size_t m_passed = 0;  // chunks passed on
  bool m_stop = false;
  std::vector<std::thread> m_workers;
};

// Bodies of fewer faces are tessellated on the calling thread alone.
constexpr std::size_t kSharedFaces = std::size_t{1} << 16;

}  // namespace

TESSELLATION_COUNTS tessellate_body(const BODY& body, const TESSELLATION_ACCURACY& accuracy, FACET_SINK& sink,
                                    unsigned workers) {
  PLACED_SINK placed(body.transform(), sink);
  FACET_SINK& out = body.transform().is_identity() ? sink : placed;
  // A sink that takes facets only one by one (a list, a placed body's)
  // takes them from the calling thread alone.
  if (workers > 0 && out.fork()) {
    const FACES_OF faces(body, workers);
    return SHARED_TESSELLATION(faces, accuracy, out, workers).pass_on(out);
  }
  const FACES_OF faces(body, 0);
  // At least a facet per face; an imported mesh has exactly that.
  sink.reserve(faces.size());
  TESSELLATION_COUNTS counts;
  for (std::size_t i = 0; i < faces.size(); ++i)
    if (!triangle_face(faces[i], out, faces.cylinders())) other_face(faces[i], accuracy, out, counts);
  return counts;
}

TESSELLATION_COUNTS tessellate_body(const BODY& body, const TESSELLATION_ACCURACY& accuracy, FACET_SINK& sink) {
  std::uint64_t faces = 0;
  for (int i = 0; i < body.number_of_shells(); ++i) faces += body.shell(i)->number_of_all_faces();
  const unsigned processors = std::thread::hardware_concurrency();
  const unsigned workers = faces >= kSharedFaces && processors > 1 ? std::min(processors - 1, 7u) : 0;
  return tessellate_body(body, accuracy, sink, workers);
}

STL_TESSELLATION tessellate_body(const BODY& body, const TESSELLATION_ACCURACY& accuracy) {
  STL_TESSELLATION t;
  FACET_LIST list(t.facets);
  static_cast<TESSELLATION_COUNTS&>(t) = tessellate_body(body, accuracy, list);
  return t;
}
