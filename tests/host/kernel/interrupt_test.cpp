// interrupt_test.cpp: the user's interrupt (SIGINT) during an import or a
// save of a 500k-facet mesh, sent to formvane at varied moments: the host
// always comes back to its input with the model and the target file as they
// were and no file left behind. Then SIGTERM and SIGHUP during work: the
// host ends and removes its private temporary folder.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;
using CLOCK = std::chrono::steady_clock;

// A flat grid of n x n squares, two facets each, as a binary STL.
void write_grid_stl(const fs::path& path, int n) {
  std::ofstream out(path, std::ios::binary);
  char header[80] = {};
  out.write(header, 80);
  const uint32_t count = uint32_t(2 * n * n);
  out.write(reinterpret_cast<const char*>(&count), 4);
  auto facet = [&](float ax, float ay, float bx, float by, float cx, float cy) {
    const float v[12] = {0, 0, 1, ax, ay, 0, bx, by, 0, cx, cy, 0};
    out.write(reinterpret_cast<const char*>(v), sizeof v);
    const uint16_t attribute = 0;
    out.write(reinterpret_cast<const char*>(&attribute), 2);
  };
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j) {
      facet(float(i), float(j), float(i + 1), float(j), float(i + 1), float(j + 1));
      facet(float(i), float(j), float(i + 1), float(j + 1), float(i), float(j + 1));
    }
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

struct RUN {
  int status = -1;      // exit status, or 128 + signal
  std::string output;   // standard output and error
  double work = 0;      // seconds from "READY" to "PARTS": the command's work
  bool sent = false;    // the signal was sent before the work's end was seen
};

// Where a line starting with text is in output, or npos: the values that
// formvane prints may hold the same words inside a line.
size_t find_line(const std::string& output, const std::string& text) {
  for (size_t at = output.find(text); at != std::string::npos; at = output.find(text, at + 1))
    if (at == 0 || output[at - 1] == '\n') return at;
  return std::string::npos;
}

// What a run waits for before it sends its signal: the line mark, then delay
// seconds more. No signal once the line end shows that the work is over.
struct SIGNAL_AT {
  int sig = 0;  // 0: none
  const char* mark = "READY";
  double delay = 0;
  const char* end = "PARTS";
};

// Not a measure of the work: only keeps a host that ignores its signal or
// never reaches the mark from hanging the suite.
constexpr double kGiveUpAfter = 120;

// Runs formvane on script with its own temporary folder and sends it a
// signal as at says.
RUN run_formvane(const fs::path& script, const fs::path& tmpdir, const SIGNAL_AT& at) {
  int pipe_fds[2];
  if (::pipe(pipe_fds) != 0) return {};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 1);
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 2);
  posix_spawn_file_actions_addclose(&actions, pipe_fds[0]);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGINT);
  sigaddset(&defaults, SIGTERM);
  sigaddset(&defaults, SIGHUP);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
  std::vector<std::string> env_text;
  for (char** e = environ; *e; ++e)
    if (std::strncmp(*e, "TMPDIR=", 7) != 0) env_text.push_back(*e);
  env_text.push_back("TMPDIR=" + tmpdir.string());
  std::vector<char*> env;
  for (auto& e : env_text) env.push_back(e.data());
  env.push_back(nullptr);
  std::string program = FORMVANE_PATH, arg = script.string();
  char* argv[] = {program.data(), arg.data(), nullptr};
  pid_t pid = -1;
  const int spawned = posix_spawn(&pid, program.c_str(), &actions, &attr, argv, env.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  ::close(pipe_fds[1]);
  RUN run;
  if (spawned != 0) {
    ::close(pipe_fds[0]);
    return run;
  }
  const CLOCK::time_point started = CLOCK::now();
  CLOCK::time_point marked{};
  bool is_marked = false, is_ready = false, killed = false;
  CLOCK::time_point ready_at{};
  char buffer[4096];
  for (;;) {
    const auto now = CLOCK::now();
    if (is_marked && at.sig != 0 && !run.sent && find_line(run.output, at.end) == std::string::npos &&
        std::chrono::duration<double>(now - marked).count() >= at.delay) {
      ::kill(pid, at.sig);
      run.sent = true;
    }
    if (!killed && std::chrono::duration<double>(now - started).count() > kGiveUpAfter) {
      ::kill(pid, SIGKILL);
      killed = true;
    }
    fd_set fds;
    FD_ZERO(&fds);
    FD_SET(pipe_fds[0], &fds);
    timeval tv{0, 2000};
    if (::select(pipe_fds[0] + 1, &fds, nullptr, nullptr, &tv) <= 0) continue;
    const ssize_t n = ::read(pipe_fds[0], buffer, sizeof buffer);
    if (n <= 0) break;
    run.output.append(buffer, size_t(n));
    if (!is_ready && find_line(run.output, "READY") != std::string::npos) {
      is_ready = true;
      ready_at = CLOCK::now();
    }
    if (!is_marked && find_line(run.output, at.mark) != std::string::npos) {
      is_marked = true;
      marked = CLOCK::now();
    }
    if (is_ready && run.work == 0 && find_line(run.output, "PARTS") != std::string::npos)
      run.work = std::chrono::duration<double>(CLOCK::now() - ready_at).count();
  }
  ::close(pipe_fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return run;
}

class Interrupt : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    dir_ = fs::temp_directory_path() / ("zvx-interrupt-" + std::to_string(::getpid()));
    fs::create_directories(dir_ / "tmp");
    write_grid_stl(dir_ / "grid.stl", 500);  // 500,000 facets
  }
  static void TearDownTestSuite() { fs::remove_all(dir_); }

  static fs::path write_script(const std::string& name, const std::string& text) {
    const fs::path p = dir_ / name;
    std::ofstream(p) << text;
    return p;
  }

  // Names in the folder other than the fixtures: what a run left behind.
  static std::vector<std::string> leftovers() {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir_)) {
      const std::string n = e.path().filename().string();
      if (n != "grid.stl" && n != "target.3mf" && n != "tmp" && n.find(".lsp") == std::string::npos)
        names.push_back(n);
    }
    for (const auto& e : fs::directory_iterator(dir_ / "tmp")) names.push_back("tmp/" + e.path().filename().string());
    return names;
  }

  static inline fs::path dir_;
};

const char* kPrelude =
    "(zorvex:activate-module)\n"
    "(setf zorvex:*zvx-face-count-limit* 100000000)\n"
    "(defun cl-user::parts () (length (ulx::hx-inq-obj-children torv::root-parcel-sel-item)))\n";

TEST_F(Interrupt, DuringImportOrSaveComesBackWithNothingChanged) {
  const std::string grid = (dir_ / "grid.stl").string();
  const std::string target = (dir_ / "target.3mf").string();
  const fs::path import_script = write_script(
      "import.lsp", std::string(kPrelude) +
                        "(progn (format t \"~&READY~%\") (finish-output) (values))\n"
                        "LOAD_MANUFACTURING_DATA :lightweight :off :plane_reconstruction :off :mf_file \"" +
                        grid + "\"\n(progn (format t \"~&PARTS ~D~%\" (cl-user::parts)) (finish-output) (values))\n");
  const fs::path save_script = write_script(
      "save.lsp", std::string(kPrelude) +
                      "LOAD_MANUFACTURING_DATA :lightweight :off :plane_reconstruction :off :mf_file \"" + grid +
                      "\"\n(progn (format t \"~&READY~%\") (finish-output) (values))\n"
                      "SAVE_3MF_MODEL :objects \"/grid.stl\" :3mf_filename \"" + target +
                      "\" overwrite\n(progn (format t \"~&PARTS ~D~%\" (cl-user::parts)) (finish-output) (values))\n");

  // Uninterrupted, to time the work that the interrupts are spread over.
  for (const auto& [script, kind] : {std::pair{import_script, "import"}, std::pair{save_script, "save"}}) {
    std::ofstream(target) << "earlier file";
    const RUN whole = run_formvane(script, dir_ / "tmp", {});
    const double seconds = whole.work;
    ASSERT_EQ(whole.status, 0) << kind << ": " << whole.output;
    ASSERT_NE(whole.output.find("PARTS 1"), std::string::npos) << kind << ": " << whole.output;
    ASSERT_GT(seconds, 0) << kind << ": " << whole.output;
    const bool saving = std::string(kind) == "save";
    if (saving) {
      ASSERT_NE(read_file(target), "earlier file") << "the save wrote nothing";
    }
    int stopped = 0;
    for (int i = 0; i < 10; ++i) {
      std::ofstream(target) << "earlier file";
      // Spread over the work, from its first moment to near its end.
      const double delay = 0.02 + seconds * 0.85 * i / 10.0;
      const RUN run = run_formvane(script, dir_ / "tmp", {SIGINT, "READY", delay});
      SCOPED_TRACE(std::string(kind) + " interrupted after " + std::to_string(delay) + " s");
      EXPECT_EQ(run.status, 0) << run.output;
      EXPECT_EQ(leftovers(), std::vector<std::string>{});
      // A busier or idler machine than the timed run's may end the work
      // before the interrupt reaches it: then the work is whole.
      const std::string file = read_file(target);
      const bool whole_work = saving ? file != "earlier file" : find_line(run.output, "PARTS 1") != std::string::npos;
      if (whole_work) {
        EXPECT_EQ(run.output.find("Interrupted"), std::string::npos) << run.output;
        if (saving) {
          EXPECT_EQ(file.substr(0, 2), "PK") << "a part of the saved file";
        }
        continue;
      }
      ++stopped;
      EXPECT_TRUE(run.sent);
      EXPECT_NE(find_line(run.output, saving ? "PARTS 1" : "PARTS 0"), std::string::npos) << run.output;
      EXPECT_EQ(file, "earlier file");
    }
    // The first interrupt comes long before the work can end.
    EXPECT_GT(stopped, 0) << kind << ": no interrupt reached the work";
  }
}

// An interrupt that comes while Lisp runs, between native calls: the calls
// after it that do not poll the break (here the output box's journal, as
// after an import's work is in the model) go on, while a reader heeds it.
TEST_F(Interrupt, ComingWhileLispRunsIsLeftToTheReaders) {
  const std::string grid = (dir_ / "grid.stl").string();
  const char* self_interrupt = "(ext:run-program \"/bin/sh\" '(\"-c\" \"kill -INT $PPID\") :output nil) (sleep 0.5) ";
  const fs::path script = write_script(
      "lisp-break.lsp",
      std::string(kPrelude) + "(progn " + self_interrupt +
          "(frame2-ui::display \"SHOWN\") (format t \"~&BOOKKEEPING DONE~%\") (finish-output) (values))\n"
          "(progn " + self_interrupt +
          "(format t \"~&READ ~S~%\" (zorvex.data-exchange::read-manufacturing-data \"" + grid +
          "\" :type :stl)) (finish-output) (values))\n"
          "(progn (format t \"~&READ AGAIN ~D~%\" (length (zorvex.data-exchange::read-manufacturing-data \"" + grid +
          "\" :type :stl))) (finish-output) (values))\n");
  const RUN run = run_formvane(script, dir_ / "tmp", {});
  EXPECT_EQ(run.status, 0) << run.output;
  EXPECT_NE(find_line(run.output, "BOOKKEEPING DONE"), std::string::npos) << run.output;
  EXPECT_NE(find_line(run.output, "READ NIL"), std::string::npos) << run.output;
  EXPECT_NE(find_line(run.output, "READ AGAIN 2"), std::string::npos) << run.output;
  EXPECT_EQ(leftovers(), std::vector<std::string>{});
}

TEST_F(Interrupt, TerminationRemovesTheTemporaryFolder) {
  const std::string grid = (dir_ / "grid.stl").string();
  // After the import the host goes on working until it is ended, so that
  // every signal finds it at work, whatever the machine's speed.
  const fs::path script = write_script(
      "term.lsp", std::string(kPrelude) +
                      "(progn (frame2::inquire-unique-filename (frame2::inquire-temporary-directory) :extension \".stl\")"
                      " (format t \"~&READY~%\") (finish-output) (values))\n"
                      "LOAD_MANUFACTURING_DATA :lightweight :off :plane_reconstruction :off :mf_file \"" + grid + "\"\n"
                      "(progn (format t \"~&LOADED ~D~%\" (cl-user::parts)) (finish-output) (loop))\n");
  for (int sig : {SIGTERM, SIGHUP})
    // During the import, and with the imported model in the session.
    for (const auto& [mark, delay] : {std::pair{"READY", 0.05}, std::pair{"LOADED 1", 0.0}}) {
      const RUN run = run_formvane(script, dir_ / "tmp", {sig, mark, delay});
      SCOPED_TRACE(std::string(strsignal(sig)) + " " + std::to_string(delay) + " s after " + mark);
      EXPECT_TRUE(run.sent) << run.output;
      EXPECT_EQ(run.status, 128 + sig) << run.output;
      EXPECT_EQ(leftovers(), std::vector<std::string>{});
    }
}

}  // namespace
