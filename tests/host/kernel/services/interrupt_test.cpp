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

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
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

// A UV sphere of radius 50 with n slices and n / 2 stacks, as a binary STL:
// strips of facets that recognition pairs into cylinders and planes.
void write_sphere_stl(const fs::path& path, int n) {
  std::ofstream out(path, std::ios::binary);
  char header[80] = {};
  out.write(header, 80);
  const int stacks = n / 2;
  const uint32_t count = uint32_t(2 * n * (stacks - 1));
  out.write(reinterpret_cast<const char*>(&count), 4);
  const double pi = 3.14159265358979323846;
  auto at = [&](int i, int j) {
    const double t = pi * j / stacks, p = 2 * pi * i / n;
    return std::array<float, 3>{float(50 * std::sin(t) * std::cos(p)), float(50 * std::sin(t) * std::sin(p)),
                                float(50 * std::cos(t))};
  };
  auto facet = [&](const std::array<float, 3>& a, const std::array<float, 3>& b, const std::array<float, 3>& c) {
    const float normal[3] = {0, 0, 0};
    out.write(reinterpret_cast<const char*>(normal), sizeof normal);
    for (const auto* p : {&a, &b, &c}) out.write(reinterpret_cast<const char*>(p->data()), 12);
    const uint16_t attribute = 0;
    out.write(reinterpret_cast<const char*>(&attribute), 2);
  };
  for (int j = 0; j < stacks; ++j)
    for (int i = 0; i < n; ++i) {
      const auto a = at(i, j), b = at(i + 1, j), c = at(i + 1, j + 1), d = at(i, j + 1);
      if (j != 0) facet(a, c, b);  // no facet of the pole's collapsed side
      if (j != stacks - 1) facet(a, d, c);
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
  double work = 0;      // seconds from "READY" to the end mark ("PARTS"): the command's work
  double answered = 0;  // seconds from the signal to the end mark
  bool sent = false;    // the signal was sent before the work's end was seen
};

// Where a line starting with text is in output, or npos: the values that
// formvane prints may hold the same words inside a line.
size_t find_line(const std::string& output, const std::string& text, size_t from = 0) {
  for (size_t at = output.find(text, from); at != std::string::npos; at = output.find(text, at + 1))
    if (at == 0 || output[at - 1] == '\n') return at;
  return std::string::npos;
}

// What a run waits for before it sends its signal: the line mark, then delay
// seconds more. No signal once the line end shows that the work is over.
struct SIGNAL_AT {
  int sig = 0;  // 0: none
  const char* mark = "READY";  // null: the delay counts from the start
  double delay = 0;
  const char* end = "PARTS";
};

// Not a measure of the work: only keeps a host that ignores its signal or
// never reaches the mark from hanging the suite.
constexpr double kGiveUpAfter = 120;

// Starts formvane with args, its own temporary folder, standard input from
// in_fd (-1: inherited) and standard output and error into out_fd; its
// signals at their defaults and unblocked. The process id, or -1.
pid_t spawn_formvane(const std::vector<std::string>& args, const fs::path& tmpdir, int in_fd, int out_fd,
                     int close_fd) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (in_fd >= 0) posix_spawn_file_actions_adddup2(&actions, in_fd, 0);
  posix_spawn_file_actions_adddup2(&actions, out_fd, 1);
  posix_spawn_file_actions_adddup2(&actions, out_fd, 2);
  if (close_fd >= 0) posix_spawn_file_actions_addclose(&actions, close_fd);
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
  std::string program = FORMVANE_PATH;
  std::vector<std::string> arg_text = args;
  std::vector<char*> argv{program.data()};
  for (auto& a : arg_text) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  const int spawned = posix_spawn(&pid, program.c_str(), &actions, &attr, argv.data(), env.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  return spawned == 0 ? pid : -1;
}

int exit_status(pid_t pid) {
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Runs formvane on script with its own temporary folder and sends it a
// signal as at says.
RUN run_formvane(const fs::path& script, const fs::path& tmpdir, const SIGNAL_AT& at) {
  int pipe_fds[2];
  if (::pipe(pipe_fds) != 0) return {};
  const pid_t pid = spawn_formvane({script.string()}, tmpdir, -1, pipe_fds[1], pipe_fds[0]);
  ::close(pipe_fds[1]);
  RUN run;
  if (pid < 0) {
    ::close(pipe_fds[0]);
    return run;
  }
  const CLOCK::time_point started = CLOCK::now();
  CLOCK::time_point marked = started;
  bool is_marked = at.mark == nullptr, is_ready = false, killed = false;
  CLOCK::time_point ready_at{}, sent_at{};
  char buffer[4096];
  for (;;) {
    const auto now = CLOCK::now();
    if (is_marked && at.sig != 0 && !run.sent && find_line(run.output, at.end) == std::string::npos &&
        std::chrono::duration<double>(now - marked).count() >= at.delay) {
      ::kill(pid, at.sig);
      run.sent = true;
      sent_at = CLOCK::now();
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
    if (is_ready && run.work == 0 && find_line(run.output, at.end) != std::string::npos) {
      run.work = std::chrono::duration<double>(CLOCK::now() - ready_at).count();
      if (run.sent) run.answered = std::chrono::duration<double>(CLOCK::now() - sent_at).count();
    }
  }
  ::close(pipe_fds[0]);
  run.status = exit_status(pid);
  return run;
}

// A formvane that reads its input as a person types it, from a pipe or from
// a terminal (a pseudo-terminal: the host prompts and the typing echoes).
class SESSION {
public:
  SESSION(bool terminal, const fs::path& tmpdir) {
    int in_fd = -1, out_fd = -1, parent_only = -1;
    if (terminal) {
      m_master = ::posix_openpt(O_RDWR | O_NOCTTY);
      if (m_master < 0 || ::grantpt(m_master) != 0 || ::unlockpt(m_master) != 0) return;
      in_fd = out_fd = ::open(::ptsname(m_master), O_RDWR | O_NOCTTY);
      m_input = m_output = m_master;
      parent_only = m_master;
    } else {
      int in[2], out[2];
      if (::pipe(in) != 0 || ::pipe(out) != 0) return;
      in_fd = in[0];
      out_fd = out[1];
      m_input = in[1];
      m_output = out[0];
      ::fcntl(m_input, F_SETFD, FD_CLOEXEC);
      ::fcntl(m_output, F_SETFD, FD_CLOEXEC);
    }
    m_pid = spawn_formvane({}, tmpdir, in_fd, out_fd, parent_only);
    ::close(in_fd);
    if (out_fd != in_fd) ::close(out_fd);
    m_started = CLOCK::now();
  }
  ~SESSION() {
    if (m_pid > 0 && !m_ended) {
      ::kill(m_pid, SIGKILL);
      exit_status(m_pid);
    }
    if (m_input >= 0) ::close(m_input);
    if (m_output >= 0 && m_output != m_input) ::close(m_output);
  }

  bool started() const { return m_pid > 0; }
  const std::string& output() const { return m_output_text; }

  void type(const std::string& line) {
    const std::string text = line + "\n";
    static_cast<void>(::write(m_input, text.data(), text.size()));
  }
  void interrupt() { ::kill(m_pid, SIGINT); }
  // Reads the output until a line after the last one waited for starts with
  // text; false when the host ended or gave up first.
  bool wait_for_line(const std::string& text) {
    size_t at;
    while ((at = find_line(m_output_text, text, m_waited)) == std::string::npos)
      if (!read_some(0.05)) return false;
    m_waited = at + text.size();
    return true;
  }
  void pause(double seconds) {
    const auto until = CLOCK::now() + std::chrono::duration<double>(seconds);
    while (CLOCK::now() < until && read_some(0.02)) {
    }
  }
  // Ends the input as a person does (end of file) and answers the status.
  int end() {
    if (m_master >= 0) {
      type("");
      static_cast<void>(::write(m_input, "\x04", 1));
    } else {
      ::close(m_input);
      m_input = -1;
    }
    while (read_some(0.05)) {
    }
    m_ended = true;
    return exit_status(m_pid);
  }

private:
  // False at the end of the output or once the session is given up.
  bool read_some(double seconds) {
    if (std::chrono::duration<double>(CLOCK::now() - m_started).count() > kGiveUpAfter) {
      ::kill(m_pid, SIGKILL);
      return false;
    }
    fd_set fds;
    FD_ZERO(&fds);
    FD_SET(m_output, &fds);
    timeval tv{0, static_cast<suseconds_t>(seconds * 1e6)};
    if (::select(m_output + 1, &fds, nullptr, nullptr, &tv) <= 0) return true;
    char buffer[4096];
    const ssize_t n = ::read(m_output, buffer, sizeof buffer);
    if (n <= 0) return false;  // a terminal answers EIO once the host is gone
    m_output_text.append(buffer, size_t(n));
    return true;
  }

  pid_t m_pid = -1;
  int m_master = -1;
  int m_input = -1;
  int m_output = -1;
  bool m_ended = false;
  std::string m_output_text;
  size_t m_waited = 0;  // where the output after the last line waited for starts
  CLOCK::time_point m_started;
};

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
      if (n != "grid.stl" && n != "sphere.stl" && n != "target.3mf" && n != "tmp" && n.find(".lsp") == std::string::npos)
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
        // An interrupt that comes after the work's last line, before the end
        // mark's command, is the reader's to heed: only the work must not
        // have seen it.
        const size_t ready = find_line(run.output, "READY");
        const size_t done = find_line(run.output, saving ? "T" : "Imported manufacturing data file",
                                      ready == std::string::npos ? 0 : ready);
        const size_t interrupted = run.output.find("Interrupted");
        EXPECT_TRUE(interrupted == std::string::npos || (done != std::string::npos && done < interrupted))
            << run.output;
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

// An import that recognizes planes and cylinders, interrupted early in its
// recognition: the host answers long before the work would have ended, with
// nothing imported, and the memory the import had taken is given back.
TEST_F(Interrupt, DuringRecognitionAnswersSoonAndGivesTheMemoryBack) {
  const fs::path sphere = dir_ / "sphere.stl";
  write_sphere_stl(sphere, 600);
  const fs::path script = write_script(
      "recognition.lsp",
      std::string(kPrelude) +
          "(defun cl-user::rss () (with-open-file (s \"/proc/self/statm\") (read s) (floor (* 4096 (read s)) 1048576)))\n"
          "(progn (format t \"~&READY ~D~%\" (cl-user::rss)) (finish-output) (values))\n"
          "LOAD_MANUFACTURING_DATA :lightweight :off :plane_reconstruction :on :cylinder_reconstruction :on :mf_file \"" +
          sphere.string() +
          "\"\n(progn (format t \"~&ENDED~%\") (finish-output) (sleep 2)"
          " (format t \"~&PARTS ~D MB ~D~%\" (cl-user::parts) (cl-user::rss)) (finish-output) (values))\n");
  // Megabytes held after the import and before it.
  auto held = [](const RUN& run) {
    int ready = 0, parts = -1, after = 0;
    std::sscanf(run.output.c_str() + find_line(run.output, "READY"), "READY %d", &ready);
    std::sscanf(run.output.c_str() + find_line(run.output, "PARTS"), "PARTS %d MB %d", &parts, &after);
    return std::pair{parts, after - ready};
  };
  const RUN whole = run_formvane(script, dir_ / "tmp", {0, "READY", 0, "ENDED"});
  ASSERT_EQ(whole.status, 0) << whole.output;
  const auto [parts, kept] = held(whole);
  ASSERT_EQ(parts, 1) << whole.output;
  // Into the recognition: the file is read in a small part of the work.
  const double delay = whole.work * 0.3;
  const RUN run = run_formvane(script, dir_ / "tmp", {SIGINT, "READY", delay, "ENDED"});
  EXPECT_EQ(run.status, 0) << run.output;
  ASSERT_TRUE(run.sent);
  const auto [parts_after, kept_after] = held(run);
  EXPECT_EQ(parts_after, 0) << run.output;
  EXPECT_NE(find_line(run.output, "MSG-CANCELLED"), std::string::npos) << run.output;
  // Generous: what is left of the work is more than twice as long. A load
  // that came after the timed run slows both: time the whole work again.
  double work = whole.work;
  if (run.answered >= (work - delay) / 2) {
    const RUN again = run_formvane(script, dir_ / "tmp", {0, "READY", 0, "ENDED"});
    ASSERT_EQ(again.status, 0) << again.output;
    work = std::max(work, again.work);
  }
  EXPECT_LT(run.answered, (work - delay) / 2) << "the whole work took " << whole.work << " s, then " << work << " s";
  EXPECT_LT(kept_after, kept / 2) << "the whole import keeps " << kept << " MB";
  EXPECT_EQ(leftovers(), std::vector<std::string>{});
}

// The user's interrupt while the host starts (its Lisp booting, the module
// loading) or between its items: nothing runs that it could stop, and the
// host goes on to run its input. The Lisp's own handling signalled it where
// no handler was, and its debugger ended the host with a crash, or hung it.
TEST_F(Interrupt, WhileTheHostStartsItIsDroppedAndTheInputRuns) {
  const fs::path script = write_script("start.lsp", "(format t \"~&STARTED~%\")\n(format t \"~&ENDED~%\")\n");
  for (int ms = 0; ms <= 300; ms += 6) {
    SCOPED_TRACE("interrupt " + std::to_string(ms) + " ms after the start");
    const RUN run = run_formvane(script, dir_ / "tmp", {SIGINT, nullptr, ms / 1000.0, "ENDED"});
    // Before the host has set up anything, the interrupt ends it as it ends
    // any program.
    if (run.status == 128 + SIGINT && run.output.empty()) continue;
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_NE(find_line(run.output, "ENDED"), std::string::npos) << run.output;
  }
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

namespace {

// What a person does at the host's prompt, and the lines that must follow.
struct IDLE_STEP {
  // PROMPT: the host's next prompt, shown only at a terminal; a line typed
  // before it may be dropped with the interrupted command's line.
  enum KIND { TYPE, WAIT, PAUSE, INTERRUPT, PROMPT } kind;
  std::string text;  // TYPE: a line; WAIT: the start of an output line
  double seconds = 0;
};

struct IDLE_CASE {
  const char* fault;
  std::vector<IDLE_STEP> steps;
  std::vector<std::string> absent;  // texts that no output line may start with
};

IDLE_STEP type(const std::string& t) { return {IDLE_STEP::TYPE, t}; }
IDLE_STEP wait(const std::string& t) { return {IDLE_STEP::WAIT, t}; }
IDLE_STEP pause(double s) { return {IDLE_STEP::PAUSE, "", s}; }
IDLE_STEP interrupt() { return {IDLE_STEP::INTERRUPT, ""}; }
IDLE_STEP prompt() { return {IDLE_STEP::PROMPT, "formvane> "}; }

const char* kMark = "(progn (format t \"~&READY~%\") (finish-output) (values))";
const char* kAfter = "(progn (format t \"~&AFTER ~D~%\" (+ 1 2)) (finish-output) (values))";

class InterruptAtThePrompt : public ::testing::TestWithParam<bool> {};

// The host waits for input, or has just ended a command: the user's
// interrupt gives a new prompt and the session goes on with what it holds.
TEST_P(InterruptAtThePrompt, KeepsTheSession) {
  const bool terminal = GetParam();
  const fs::path dir = fs::temp_directory_path() / ("zvx-prompt-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const std::string grid = (dir / "grid.stl").string();
  write_grid_stl(grid, 300);
  const std::vector<IDLE_CASE> cases = {
      {"interrupts while the host waits, one after the other",
       {type(kMark), wait("READY"), pause(0.5), interrupt(), pause(0.5), interrupt(), pause(0.5), type(kAfter),
        wait("AFTER 3")},
       {"Fatal"}},
      {"a second interrupt while a Lisp command's break waits",
       {type("(progn (format t \"~&READY~%\") (finish-output) (sleep 4) (format t \"~&NOT REACHED~%\"))"),
        wait("READY"), pause(0.3), interrupt(), pause(0.3), interrupt(), wait("Error: Interrupted"), prompt(),
        type(kAfter), wait("AFTER 3")},
       {"Fatal", "NOT REACHED"}},
      {"interrupts just after a long command, the model kept",
       {type(kPrelude), type("LOAD_MANUFACTURING_DATA :lightweight :off :plane_reconstruction :off :mf_file \"" +
                             grid + "\""),
        type("(progn (format t \"~&LOADED ~D~%\" (cl-user::parts)) (finish-output) (values))"), wait("LOADED 1"),
        interrupt(), pause(0.5), interrupt(), pause(0.5),
        type("(progn (format t \"~&KEPT ~D~%\" (cl-user::parts)) (finish-output) (values))"), wait("KEPT 1")},
       {"Fatal"}},
  };
  for (const IDLE_CASE& c : cases) {
    SCOPED_TRACE(c.fault);
    SESSION session(terminal, dir);
    ASSERT_TRUE(session.started());
    bool reached = true;
    for (const IDLE_STEP& step : c.steps) {
      switch (step.kind) {
        case IDLE_STEP::TYPE: session.type(step.text); break;
        case IDLE_STEP::WAIT: reached = session.wait_for_line(step.text); break;
        case IDLE_STEP::PAUSE: session.pause(step.seconds); break;
        case IDLE_STEP::INTERRUPT: session.interrupt(); break;
        case IDLE_STEP::PROMPT:
          if (terminal) reached = session.wait_for_line(step.text);
          break;
      }
      if (!reached) {
        ADD_FAILURE() << "never saw " << step.text << " in:\n" << session.output();
        break;
      }
    }
    EXPECT_EQ(session.end(), 0) << session.output();
    for (const std::string& line : c.absent) {
      EXPECT_EQ(find_line(session.output(), line), std::string::npos) << session.output();
    }
  }
  fs::remove_all(dir);
}

INSTANTIATE_TEST_SUITE_P(Input, InterruptAtThePrompt, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& p) { return p.param ? "Terminal" : "Pipe"; });

}  // namespace
