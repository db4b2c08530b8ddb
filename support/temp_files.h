// temp_files.h: the process's private temporary folder and unique file names,
// one for host and module (the support library is shared by both).
// Callers: FRAME2::INQUIRE-TEMPORARY-DIRECTORY and INQUIRE-UNIQUE-FILENAME
// (services_lisp.cpp), the persistent-data store (atomic writes).
// The folder is made on first use with mode 0700 under $TMPDIR (else /tmp)
// and removed with its contents when the process exits; the folders that
// killed processes left there are removed then (a live process holds a lock
// on its own). Unique names are
// created exclusively (O_EXCL), so no other process can take or plant them.
// Not here: deleting single files, which stays with their users.
// Also here: atomic writes (the persistent-data store, the 3MF save, the
// host's STL export) and a file lock (the persistent-data store).
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <sys/types.h>

// The folder's path with a trailing "/"; throws std::runtime_error when it
// cannot be made.
const std::string& hx_temporary_directory();

// Creates a new empty file in dir named "hx" + random text + extension and
// answers its path; throws std::runtime_error when none can be created.
std::string hx_create_unique_file(const std::string& dir, const std::string& extension);

// Writes bytes to path so that readers see the old or the new content, never
// a part: a new file in its folder, written in full, synced, then renamed
// over path. The new file has no name until it is whole where the system
// allows (O_TMPFILE), so a process killed meanwhile leaves nothing behind;
// its name is made exclusively and never follows a link (a link planted
// under it cannot redirect the write). An existing path keeps its
// permissions and must be writable; a new one gets new_mode less the umask.
// Throws std::runtime_error "Cannot write <path>: <the system's reason>",
// leaving path as it was and no new file behind.
void hx_write_file_atomically(const std::string& path, std::string_view bytes, mode_t new_mode = 0600);
// The same for bytes held in pieces, written one after another.
void hx_write_file_atomically(const std::string& path, std::span<const std::string_view> pieces,
                              mode_t new_mode = 0600);

// The same write in steps, for bytes made while they are written: the new
// file is made at once and written as bytes come; commit() puts it in place.
// A failure is kept, nothing more is written, and commit() throws it; a
// file never committed is removed. A file in the private temporary folder
// is not synced: it lasts no longer than the process; an existing plain
// file there is exchanged with the new one and deleted (a rename over it
// would have the file system write the new file out at once).
class HX_ATOMIC_FILE {
public:
  HX_ATOMIC_FILE(const std::string& path, mode_t new_mode = 0600);
  ~HX_ATOMIC_FILE();
  HX_ATOMIC_FILE(const HX_ATOMIC_FILE&) = delete;
  HX_ATOMIC_FILE& operator=(const HX_ATOMIC_FILE&) = delete;

  const std::string& path() const { return m_path; }
  void append(std::string_view bytes);
  // Writes bytes over those appended from offset on.
  void write_at(uint64_t offset, std::string_view bytes);
  // Cuts the new file to size bytes (bytes written beyond them are dropped).
  void truncate(uint64_t size);
  void commit();

private:
  struct PARTIAL;
  void fail(int reason);

  std::string m_path;
  std::unique_ptr<PARTIAL> m_partial;  // the new file while it is being written
  int m_fd = -1;
  int m_reason = 0;  // errno of the first failure
  bool m_exists = false;
  mode_t m_existing_mode = 0;
};

// Removes the private temporary folder and the partial files of writes in
// progress: what a normal exit removes (atexit) and what the host removes
// when it is ended by SIGTERM or SIGHUP (termination.h). Safe to call from
// another thread while the host works; the host ends right after it.
void hx_cleanup_files();

// An exclusive advisory lock (flock) on the file at path, made when missing,
// for read-modify-write cycles shared between processes; answers the
// descriptor to give to hx_unlock_file. Throws std::runtime_error.
int hx_lock_file(const std::string& path);
void hx_unlock_file(int fd);
