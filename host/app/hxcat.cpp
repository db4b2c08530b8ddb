// hxcat: the host's join program. `hxcat A B` writes file A and then file B
// to standard output; the host runs it to join a dummy record and a part's
// graphics into a lightweight package (FRAME2::HX-RUN-HOST-PROGRAM).
// Both inputs are opened before anything is written, so a missing input
// leaves the output empty. Exit status 0 on success; 1 and a message on
// standard error when an input cannot be read or the output cannot be
// written in full; 2 for a wrong call.
// Not here: anything but joining (no options, no other counts of files).
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

namespace {

struct FILE_CLOSE {
  void operator()(FILE* f) const noexcept {
    if (f) std::fclose(f);
  }
};
using FILE_HANDLE = std::unique_ptr<FILE, FILE_CLOSE>;

int fail(const char* what, const char* file) {
  std::fprintf(stderr, "hxcat: %s %s: %s\n", what, file, std::strerror(errno));
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fputs("Usage: hxcat FILE1 FILE2  (writes FILE1, then FILE2, to standard output)\n", stderr);
    return 2;
  }
  FILE_HANDLE inputs[2];
  for (int i = 0; i < 2; ++i) {
    inputs[i].reset(std::fopen(argv[i + 1], "rb"));
    if (!inputs[i]) return fail("cannot open", argv[i + 1]);
  }
  static char buffer[1 << 16];
  for (int i = 0; i < 2; ++i) {
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, inputs[i].get())) > 0) {
      if (std::fwrite(buffer, 1, n, stdout) != n) return fail("cannot write", "the standard output");
    }
    if (std::ferror(inputs[i].get())) return fail("cannot read", argv[i + 1]);
  }
  if (std::fflush(stdout) != 0 || std::fclose(stdout) != 0) return fail("cannot write", "the standard output");
  return 0;
}
