// body_text.cpp: the text of a body's shells, subshells and face colours
// (body_text.h).
#include "host/kernel/brep/body_text.h"

#include "host/kernel/brep/brep.h"

#include <cstdint>
#include <vector>

namespace {

// Collects runs of faces that follow each other in scan order with one own colour. position counts
// every face, coloured or not, so a face without a colour breaks a run: faces 0-2 in colour 255,
// face 3 with none and face 4 in 255 give "faces 0-2" and "face 4".
struct COLOR_RUNS {
  std::string text;
  std::uint64_t position = 0;  // of the next face in the scan
  std::uint64_t first = 0;
  std::uint32_t rgb = 0;
  bool open = false;

  // position has already moved past the run's last face, so the last face is position - 1.
  void close() {
    if (!open) return;
    const std::uint64_t last = position - 1;
    text += first == last ? "face " + std::to_string(first) : "faces " + std::to_string(first) + "-" + std::to_string(last);
    text += ": colour " + std::to_string(rgb) + "\n";
    open = false;
  }
  void add(const FACE* f) {
    std::uint32_t c = 0;
    const bool has = f->own_color(&c);
    // A run ends at a face with no own colour or with a different one; a face of the same colour
    // extends it.
    if (open && !(has && c == rgb)) close();
    if (has && !open) {
      open = true;
      first = position;
      rgb = c;
    }
    ++position;
  }
};

}  // namespace

// Shell lines are written during the walk. Colour lines are gathered across all shells and added
// after them, so a run can span faces of different shells.
std::string body_text(const BODY& body) {
  std::string out;
  COLOR_RUNS runs;
  // The walk of SHELL::scan_faces, with the depth and number of each shell.
  struct AT {
    const SHELL* shell;
    int depth;
    int number;
  };
  for (int s = 0; s < body.number_of_shells(); ++s) {
    std::vector<AT> pending{{body.shell(s), 0, s + 1}};
    while (!pending.empty()) {
      const AT at = pending.back();
      pending.pop_back();
      out += std::string(std::size_t(2 * at.depth), ' ') + (at.depth ? "subshell " : "shell ") +
             std::to_string(at.number) + ": " + std::to_string(at.shell->number_of_faces()) + " faces\n";
      for (int i = 0; i < at.shell->number_of_faces(); ++i) runs.add(at.shell->face(i));
      // Subshells are pushed in reverse, so popping visits them in their own order, as
      // SHELL::scan_faces does; this keeps face positions equal to the body's face scan.
      for (int k = at.shell->number_of_subshells(); k-- > 0;) pending.push_back({at.shell->subshell(k), at.depth + 1, k + 1});
    }
  }
  // Writes a run that reaches the body's last face, which no later face closed.
  runs.close();
  return out + runs.text;
}
