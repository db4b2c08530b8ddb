// temp_files.cpp: private temporary folder, exclusive unique files and
// atomic writes (temp_files.h).
#include "host/kernel/temp_files.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <stdexcept>

namespace {
std::string g_dir;

// Registered with atexit; removes the private folder and everything still inside it, ignoring
// errors.
void remove_directory() {
  if (g_dir.empty()) return;
  std::error_code ec;
  std::filesystem::remove_all(g_dir, ec);
}

// Twelve characters drawn from the 36 lowercase letters and digits, from a generator seeded once
// per process.
std::string random_text() {
  static std::mt19937_64 rng{std::random_device{}()};
  static const char digits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
  std::string s;
  for (int i = 0; i < 12; ++i) s += digits[rng() % 36];
  return s;
}

// Reads errno, so each caller builds its message before close or unlink can overwrite the failing
// call's errno.
std::string system_error(const std::string& what, const std::string& path) {
  return what + " " + path + ": " + std::strerror(errno);
}
}  // namespace

// Made once; later calls answer the same folder. An unset or empty TMPDIR falls back to /tmp.
const std::string& hx_temporary_directory() {
  if (!g_dir.empty()) return g_dir;
  const char* tmp = std::getenv("TMPDIR");
  std::string base = tmp && *tmp ? tmp : "/tmp";
  if (base.back() != '/') base += '/';
  std::string templ = base + "formvane-XXXXXX";
  // mkdtemp makes the folder with mode 0700 and a name nobody else holds.
  if (!mkdtemp(templ.data())) throw std::runtime_error(system_error("Cannot make a temporary folder in", base));
  g_dir = templ + "/";
  std::atexit(remove_directory);
  return g_dir;
}

// O_EXCL fails on an existing name, so the answered file, closed and empty with mode 0600, belongs
// to this caller alone; EEXIST retries with a new name up to 100 times, and any other error
// throws.
std::string hx_create_unique_file(const std::string& dir, const std::string& extension) {
  if (extension.find('/') != std::string::npos) throw std::runtime_error("A file extension may not hold \"/\"");
  // An empty dir gives a bare name, relative to the working directory.
  std::string folder = dir.empty() || dir.back() == '/' ? dir : dir + "/";
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string path = folder + "hx" + random_text() + extension;
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0) {
      ::close(fd);
      return path;
    }
    if (errno != EEXIST) throw std::runtime_error(system_error("Cannot create a file in", folder));
  }
  throw std::runtime_error("Cannot find a free file name in " + folder);
}

void hx_write_file_atomically(const std::string& path, const std::string& text) {
  std::filesystem::path target(path);
  std::string dir = target.parent_path().string();
  // The temporary file sits in the target's folder, so the rename stays on one file system and
  // replaces the target in one step.
  std::string temp = hx_create_unique_file(dir.empty() ? "./" : dir + "/", ".tmp");
  int fd = ::open(temp.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
  bool ok = fd >= 0;
  size_t done = 0;
  while (ok && done < text.size()) {
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    // An interrupted write is retried; a write of zero bytes counts as a failure.
    if (n < 0 && errno == EINTR) continue;
    ok = n > 0;
    if (ok) done += size_t(n);
  }
  // fsync before rename, so the contents reach the disk before the name points at them.
  if (ok) ok = ::fsync(fd) == 0;
  std::string error = ok ? "" : system_error("Cannot write", temp);
  if (fd >= 0) ::close(fd);
  if (ok && ::rename(temp.c_str(), path.c_str()) != 0) {
    ok = false;
    error = system_error("Cannot replace", path);
  }
  // On any failure the temporary file goes and the target is left as it was.
  if (!ok) {
    ::unlink(temp.c_str());
    throw std::runtime_error(error);
  }
}

// Blocks until it holds an exclusive flock, creating the lock file if needed; the answered
// descriptor goes to hx_unlock_file.
int hx_lock_file(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) throw std::runtime_error(system_error("Cannot open the lock file", path));
  while (::flock(fd, LOCK_EX) != 0) {
    if (errno == EINTR) continue;
    std::string error = system_error("Cannot lock", path);
    ::close(fd);
    throw std::runtime_error(error);
  }
  return fd;
}

void hx_unlock_file(int fd) {
  if (fd >= 0) ::close(fd);  // closing releases the lock
}
