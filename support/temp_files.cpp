// temp_files.cpp: private temporary folder, exclusive unique files and
// atomic writes (temp_files.h).
#include "support/temp_files.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <random>
#include <set>
#include <stdexcept>

namespace {
// The folder and the partial files are also read by the termination thread,
// which a signal may wake while the process exits: they are never destroyed.
struct CLEANUP_STATE {
  std::mutex mutex;
  std::string dir;
  std::set<std::string> partial_files;
};
CLEANUP_STATE& g_state = *new CLEANUP_STATE;
std::mutex& g_cleanup_mutex = g_state.mutex;
std::string& g_dir = g_state.dir;
std::set<std::string>& g_partial_files = g_state.partial_files;

void remove_directory() { hx_cleanup_files(); }

// Keeps a partial file known from its creation until it is renamed or gone.
struct PARTIAL_FILE_RECORD {
  std::string path;
  explicit PARTIAL_FILE_RECORD(std::string p) : path(std::move(p)) {
    std::lock_guard<std::mutex> lock(g_cleanup_mutex);
    g_partial_files.insert(path);
  }
  ~PARTIAL_FILE_RECORD() {
    std::lock_guard<std::mutex> lock(g_cleanup_mutex);
    g_partial_files.erase(path);
  }
};

std::string random_text() {
  static std::mt19937_64 rng{std::random_device{}()};
  static const char digits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
  std::string s;
  for (int i = 0; i < 12; ++i) s += digits[rng() % 36];
  return s;
}

std::string system_error(const std::string& what, const std::string& path) {
  return what + " " + path + ": " + std::strerror(errno);
}
}  // namespace

namespace {
constexpr char kFolderPrefix[] = "formvane-";

// The folders of processes that ended without removing theirs (killed, or
// a crash): ours, with no process holding their lock. A folder being made
// is locked before it gets a name of this form, so none is taken for stale.
void remove_stale_folders(const std::string& base) {
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(base, ec)) {
    const std::string name = entry.path().filename().string();
    if (name.rfind(kFolderPrefix, 0) != 0) continue;
    const std::string path = entry.path().string();
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid()) continue;
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) continue;
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) std::filesystem::remove_all(path, ec);
    ::close(fd);
  }
}
}  // namespace

const std::string& hx_temporary_directory() {
  if (!g_dir.empty()) return g_dir;
  const char* tmp = std::getenv("TMPDIR");
  std::string base = tmp && *tmp ? tmp : "/tmp";
  if (base.back() != '/') base += '/';
  remove_stale_folders(base);
  // mkdtemp makes the folder with mode 0700 and a name nobody else holds; it
  // is locked for the process's life (the lock goes with the process, however
  // it ends), then named as the folders others may sweep.
  std::string made = base + "formvane.new-XXXXXX";
  if (!mkdtemp(made.data())) throw std::runtime_error(system_error("Cannot make a temporary folder in", base));
  const int fd = ::open(made.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  std::string dir = base + kFolderPrefix + made.substr(made.size() - 6);
  if (fd < 0 || ::flock(fd, LOCK_EX) != 0 ||
      ::renameat2(AT_FDCWD, made.c_str(), AT_FDCWD, dir.c_str(), RENAME_NOREPLACE) != 0) {
    // Unlocked (a file system without locks or without this rename): the
    // folder as it was made, which no sweep takes.
    dir = made;
  }
  {
    std::lock_guard<std::mutex> lock(g_cleanup_mutex);
    g_dir = dir + "/";
  }
  std::atexit(remove_directory);
  return g_dir;
}

std::string hx_create_unique_file(const std::string& dir, const std::string& extension) {
  if (extension.find('/') != std::string::npos) throw std::runtime_error("A file extension may not hold \"/\"");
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

namespace {
// A name beside the target that a write in progress may take: the target's
// and 21 bytes more, a name near the file system's limit of 255 bytes cut
// short (at a character's start) to leave room for them.
std::string partial_name(const std::string& dir, const std::string& name) {
  constexpr std::size_t kLongest = 255 - 21;
  std::size_t kept = std::min(name.size(), kLongest);
  while (kept > 0 && kept < name.size() && (static_cast<unsigned char>(name[kept]) & 0xC0) == 0x80) --kept;
  return dir + name.substr(0, kept) + "." + random_text() + ".partial";
}

// An exclusive new file "<name>.<random>.partial" in dir: O_EXCL refuses any
// name that exists, O_NOFOLLOW a link under it.
int create_partial_file(const std::string& dir, const std::string& name, mode_t mode, std::string& path) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    path = partial_name(dir, name);
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  errno = EEXIST;
  return -1;
}

// Puts the new file in place of an existing one by exchanging the two names,
// the earlier file then deleted under the partial name: renamed over a file,
// a new file is written out to the disk at once (ext4's guard for files
// replaced without a sync), costing the rename and the later delete about
// as much as writing it, for a file that lives seconds. The target is there
// at every moment. False when the target is no plain file or the file
// system cannot exchange: the caller renames.
bool exchange_with_existing(const std::string& partial, const std::string& target) {
  struct stat existing {};
  if (::lstat(target.c_str(), &existing) != 0 || !S_ISREG(existing.st_mode)) return false;
  if (::renameat2(AT_FDCWD, partial.c_str(), AT_FDCWD, target.c_str(), RENAME_EXCHANGE) != 0) return false;
  ::unlink(partial.c_str());
  return true;
}

// Whether a file without a name can be given one later: through its
// descriptor's entry in /proc, which a container may not mount.
bool can_name_unnamed_files() {
  static const bool can = ::access("/proc/self/fd", X_OK) == 0;
  return can;
}

// A new file in dir that has no name until link_partial_file gives it one,
// so that a process killed while writing leaves nothing behind; -1 where
// the file system or the system cannot make one.
int create_unnamed_file(const std::string& dir, mode_t mode) {
  if (!can_name_unnamed_files()) return -1;
  return ::open(dir.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, mode);
}

// Gives the unnamed file fd a name "<name>.<random>.partial" in dir that no
// file held (linkat makes no link over an existing name, link or not).
bool link_partial_file(int fd, const std::string& dir, const std::string& name, std::string& path) {
  const std::string self = "/proc/self/fd/" + std::to_string(fd);
  for (int attempt = 0; attempt < 100; ++attempt) {
    path = partial_name(dir, name);
    if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW) == 0) return true;
    if (errno != EEXIST) break;
  }
  path.clear();
  return false;
}

bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n == 0) errno = ENOSPC;  // a write that makes no progress has no room
      return false;
    }
    bytes.remove_prefix(size_t(n));
  }
  return true;
}
}  // namespace

void hx_write_file_atomically(const std::string& path, std::string_view bytes, mode_t new_mode) {
  hx_write_file_atomically(path, std::span<const std::string_view>(&bytes, 1), new_mode);
}

void hx_write_file_atomically(const std::string& path, std::span<const std::string_view> pieces, mode_t new_mode) {
  HX_ATOMIC_FILE file(path, new_mode);
  for (std::string_view piece : pieces) file.append(piece);
  file.commit();
}

struct HX_ATOMIC_FILE::PARTIAL {
  std::string dir;
  std::string name;  // the target's
  std::string temp;  // empty while the new file has no name
  std::unique_ptr<PARTIAL_FILE_RECORD> record;
};

HX_ATOMIC_FILE::HX_ATOMIC_FILE(const std::string& path, mode_t new_mode) : m_path(path), m_partial(new PARTIAL) {
  const std::filesystem::path target(path);
  const std::string parent = target.parent_path().string();
  m_partial->dir = parent.empty() ? "./" : parent + "/";
  // The replacement must not lift a file's protection: a read-only file
  // stays as it is, and a writable one keeps its mode.
  struct stat existing {};
  m_exists = ::stat(path.c_str(), &existing) == 0;
  m_existing_mode = existing.st_mode & 07777;
  if (m_exists && ::faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) != 0) fail(errno);
  else if (!m_exists && errno != ENOENT) fail(errno);
  else if (m_exists && S_ISDIR(existing.st_mode)) fail(EISDIR);
  if (m_reason != 0) return;
  m_partial->name = target.filename().string();
  m_fd = create_unnamed_file(m_partial->dir, new_mode);
  if (m_fd >= 0) return;
  m_fd = create_partial_file(m_partial->dir, m_partial->name, new_mode, m_partial->temp);
  if (m_fd < 0) {
    fail(errno);
    return;
  }
  m_partial->record = std::make_unique<PARTIAL_FILE_RECORD>(m_partial->temp);
}

HX_ATOMIC_FILE::~HX_ATOMIC_FILE() {
  if (m_fd < 0) return;
  ::close(m_fd);
  if (!m_partial->temp.empty()) ::unlink(m_partial->temp.c_str());
}

void HX_ATOMIC_FILE::fail(int reason) {
  if (m_reason == 0) m_reason = reason ? reason : EIO;
}

void HX_ATOMIC_FILE::append(std::string_view bytes) {
  if (m_reason == 0 && !write_all(m_fd, bytes)) fail(errno);
}

void HX_ATOMIC_FILE::write_at(uint64_t offset, std::string_view bytes) {
  while (m_reason == 0 && !bytes.empty()) {
    const ssize_t n = ::pwrite(m_fd, bytes.data(), bytes.size(), off_t(offset));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      fail(n == 0 ? ENOSPC : errno);
      return;
    }
    bytes.remove_prefix(size_t(n));
    offset += uint64_t(n);
  }
}

void HX_ATOMIC_FILE::truncate(uint64_t size) {
  if (m_reason == 0 && ::ftruncate(m_fd, off_t(size)) != 0) fail(errno);
}

void HX_ATOMIC_FILE::commit() {
  // A file that lives only as long as the process needs no sync.
  const std::string& temporary = g_dir;
  const std::string normal = std::filesystem::path(m_path).lexically_normal().string();
  const bool lasting = temporary.empty() || normal.compare(0, temporary.size(), temporary) != 0;
  if (m_reason == 0 && m_exists && ::fchmod(m_fd, m_existing_mode) != 0) fail(errno);
  if (m_reason == 0 && lasting && ::fsync(m_fd) != 0) fail(errno);
  // An unnamed file gets its name before it is closed, which would end it.
  if (m_reason == 0 && m_fd >= 0 && m_partial->temp.empty()) {
    if (link_partial_file(m_fd, m_partial->dir, m_partial->name, m_partial->temp))
      m_partial->record = std::make_unique<PARTIAL_FILE_RECORD>(m_partial->temp);
    else
      fail(errno);
  }
  // Some file systems report a failed write only when the file is closed.
  if (m_fd >= 0 && ::close(m_fd) != 0) fail(errno);
  m_fd = -1;
  if (m_reason == 0 && !(!lasting && exchange_with_existing(m_partial->temp, m_path)) &&
      ::rename(m_partial->temp.c_str(), m_path.c_str()) != 0)
    fail(errno);
  if (m_reason != 0) {
    if (m_partial->record) ::unlink(m_partial->temp.c_str());
    m_partial->record.reset();
    errno = m_reason;
    throw std::runtime_error(system_error("Cannot write", m_path));
  }
  m_partial->record.reset();
  // The rename itself lasts only once the folder is synced; a failure here
  // loses nothing that is not already in place.
  if (!lasting) return;
  const int dir_fd = ::open(m_partial->dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir_fd >= 0) {
    ::fsync(dir_fd);
    ::close(dir_fd);
  }
}

void hx_cleanup_files() {
  std::lock_guard<std::mutex> lock(g_cleanup_mutex);
  for (const std::string& path : g_partial_files) ::unlink(path.c_str());
  g_partial_files.clear();
  if (g_dir.empty()) return;
  std::error_code ec;
  std::filesystem::remove_all(g_dir, ec);
}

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
