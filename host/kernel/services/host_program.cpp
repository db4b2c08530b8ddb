// host_program.cpp: runs the host's programs with posix_spawn (host_program.h).
#include "host/kernel/services/host_program.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>

extern char** environ;

namespace {

std::string system_error(const std::string& what, int error) { return what + ": " + std::strerror(error); }

// Releases what posix_spawn needs on every way out.
struct SPAWN_SETUP {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  int output_fd = -1;
  SPAWN_SETUP() {
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attr);
  }
  ~SPAWN_SETUP() {
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    // Closes the parent's output descriptor; the child got its own copy as standard output through
    // adddup2.
    if (output_fd >= 0) ::close(output_fd);
  }
};

}  // namespace

std::string hx_host_bin_directory() {
  const char* env = std::getenv("FORMVANE_BIN_DIR");
  std::string dir;
  if (env && *env) {
    dir = env;
  } else {
    std::error_code ec;
    auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) throw std::runtime_error("The host's program folder is unknown (no /proc/self/exe)");
    dir = exe.parent_path().string();
  }
  // Adds the trailing slash so that a program name can be appended directly.
  if (dir.back() != '/') dir += '/';
  return dir;
}

int hx_run_host_program(const std::string& name, const std::vector<std::string>& args, const std::string* output) {
  // Refuses names that could leave the program folder or be cut short, such as "../x" or "a/b".
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos ||
      name.find('\0') != std::string::npos)
    throw std::runtime_error("\"" + name + "\" is not the file name of a host program");
  // Arguments reach exec as C strings, where an embedded NUL would cut them short, so they are
  // refused.
  for (const std::string& a : args)
    if (a.find('\0') != std::string::npos) throw std::runtime_error("An argument of " + name + " holds a NUL character");
  const std::string path = hx_host_bin_directory() + name;
  // Checked first, so a missing or non-executable program gets its own message instead of a spawn
  // error.
  if (::access(path.c_str(), X_OK) != 0)
    throw std::runtime_error(system_error("The host program " + path + " cannot be run", errno));

  SPAWN_SETUP s;
  // With standard input on /dev/null, a program that reads input gets end of file instead of
  // waiting.
  posix_spawn_file_actions_addopen(&s.actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  if (output) {
    // Opened here, so a bad output file is reported as such.
    s.output_fd = ::open(output->c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (s.output_fd < 0) throw std::runtime_error(system_error("Cannot open the output file " + *output, errno));
    posix_spawn_file_actions_adddup2(&s.actions, s.output_fd, STDOUT_FILENO);
  }
  // The Lisp runtime blocks and handles signals of its own; the program
  // starts with none blocked and every signal at its default.
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&s.attr, &none);
  posix_spawnattr_setsigdefault(&s.attr, &all);
  posix_spawnattr_setflags(&s.attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  std::vector<char*> argv;
  // argv[0] is the bare name, not the full path, and the vector ends with the null that exec
  // requires.
  argv.push_back(const_cast<char*>(name.c_str()));
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  pid_t pid = 0;
  int rc = posix_spawn(&pid, path.c_str(), &s.actions, &s.attr, argv.data(), environ);
  // posix_spawn answers an error number instead of setting errno, so rc is reported.
  if (rc != 0) throw std::runtime_error(system_error("Cannot start the host program " + path, rc));

  int status = 0;
  // The wait is retried when a signal interrupts it; any other failure loses the child's status.
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) throw std::runtime_error(system_error("Lost the host program " + path, errno));
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  // A program ended by a signal maps as shells map it: SIGKILL (9) gives 137.
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return 255;
}
