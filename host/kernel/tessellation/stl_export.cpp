// stl_export.cpp: a body's faces, each by the tessellation of its surface
// (stl_export.h).
#include "host/kernel/tessellation/stl_export.h"

#include "host/kernel/brep/brep.h"
#include "host/kernel/tessellation/cylinder_face_tessellation.h"
#include "host/kernel/tessellation/face_mend.h"
#include "host/kernel/tessellation/plane_face_tessellation.h"
#include "host/kernel/brep/surface.h"

#include <signal.h>

#include <algorithm>
#include <array>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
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

// A body's faces in the order of its scan, and whether one lies on a
// cylinder (else no edge has points between its ends).
struct FACES_OF {
  std::vector<const FACE*> faces;
  bool cylinders = false;
};

FACES_OF faces_of(const BODY& body) {
  FACES_OF out;
  std::uint64_t count = 0;
  for (int i = 0; i < body.number_of_shells(); ++i) count += body.shell(i)->number_of_all_faces();
  out.faces.reserve(count);
  body.scan_faces(
      [](FACE* f, void* d) {
        auto* out = static_cast<FACES_OF*>(d);
        out->faces.push_back(f);
        out->cylinders = out->cylinders || (f->get_surface() && f->get_surface()->is_a(cylinder::type));
        return SCAN_CONTINUE;
      },
      &out);
  return out;
}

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
      : m_faces(faces), m_accuracy(accuracy), m_out(out), m_chunks((faces.faces.size() + kFaces - 1) / kFaces) {
    // The workers take no signal: interrupts stay with the threads that handle them.
    sigset_t all, old;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &old);
    try {
      for (unsigned i = 0; i < workers; ++i) m_workers.emplace_back([this] { work(); });
    } catch (...) {
      // Fewer workers than asked: the ones started do the rest.
    }
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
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
      const std::size_t begin = c * kFaces, end = std::min(m_faces.faces.size(), (c + 1) * kFaces);
      chunk.parts.push_back(m_out.fork());
      chunk.parts.back()->reserve(end - begin);
      for (std::size_t i = begin; i < end; ++i) {
        const FACE& f = *m_faces.faces[i];
        if (triangle_face(f, *chunk.parts.back(), m_faces.cylinders)) continue;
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
  const FACES_OF faces = faces_of(body);
  // At least a facet per face; an imported mesh has exactly that.
  sink.reserve(faces.faces.size());
  // A sink that takes facets only one by one (a list, a placed body's)
  // takes them from the calling thread alone.
  if (workers > 0 && out.fork()) return SHARED_TESSELLATION(faces, accuracy, out, workers).pass_on(out);
  TESSELLATION_COUNTS counts;
  for (const FACE* f : faces.faces)
    if (!triangle_face(*f, out, faces.cylinders)) other_face(*f, accuracy, out, counts);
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
