// temp_files_test.cpp: the private temporary folder of a process that was
// killed is removed by the next process that makes one; a live process's
// folder and anything not such a folder stay. An atomic write takes
// names as long as the file system does.
#include "support/temp_files.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

// Runs body in a child process whose temporary folder lies under base;
// answers the child's pid (not waited for).
template <class BODY>
pid_t child_under(const fs::path& base, BODY body) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::setenv("TMPDIR", base.c_str(), 1);
    body();
    ::_exit(0);
  }
  return pid;
}

TEST(TemporaryFolder, KilledProcessesFolderGoesWithTheNextOneLiveOnesStay) {
  const fs::path base = fs::temp_directory_path() / ("temp_files_test_" + std::to_string(::getpid()));
  fs::remove_all(base);
  fs::create_directories(base);
  // Not a process's folder, and a folder of that name that is no directory.
  fs::create_directories(base / "other");
  std::ofstream(base / "formvane-notadir") << "kept";

  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t killed = child_under(base, [&] {
    std::ofstream(hx_temporary_directory() + "export.stl") << "left behind";
    ::raise(SIGKILL);
  });
  int status = 0;
  ::waitpid(killed, &status, 0);
  ASSERT_TRUE(WIFSIGNALED(status));
  const std::vector<std::string> left = names_in(base);
  ASSERT_EQ(left.size(), 3u) << "the killed process's folder is there";

  // A live process keeps its folder while another starts.
  const pid_t live = child_under(base, [&] {
    hx_temporary_directory();
    (void)!::write(ready[1], "x", 1);
    ::pause();
  });
  // Ended however the test ends, so that no child waits on.
  struct ENDED {
    pid_t pid;
    ~ENDED() {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
  } live_ends{live};
  char c = 0;
  ASSERT_EQ(::read(ready[0], &c, 1), 1);
  std::vector<std::string> now = names_in(base);
  ASSERT_EQ(now.size(), 3u) << "the killed process's folder went, the live one's came";
  const std::string live_folder = *std::find_if(now.begin(), now.end(), [&](const std::string& n) {
    return n.rfind("formvane-", 0) == 0 && n != "formvane-notadir";
  });
  EXPECT_TRUE(std::find(left.begin(), left.end(), live_folder) == left.end());

  const pid_t next = child_under(base, [] {
    hx_temporary_directory();
    hx_cleanup_files();
  });
  ::waitpid(next, &status, 0);
  now = names_in(base);
  EXPECT_TRUE(std::find(now.begin(), now.end(), live_folder) != now.end()) << "the live process's folder went";
  EXPECT_TRUE(std::find(now.begin(), now.end(), "other") != now.end());
  EXPECT_TRUE(std::find(now.begin(), now.end(), "formvane-notadir") != now.end());
  EXPECT_EQ(now.size(), 3u) << "the next process left its own folder behind";

  ::close(ready[0]);
  ::close(ready[1]);
  fs::remove_all(base);
}

std::string text_of(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(AtomicWrite, TakesANameAsLongAsTheFileSystemDoes) {
  const fs::path base = fs::temp_directory_path() / ("atomic_write_long_" + std::to_string(::getpid()));
  fs::remove_all(base);
  fs::create_directories(base);
  // 255 bytes: ASCII, and 84 three-byte characters and three bytes more.
  std::string cjk;
  for (int i = 0; i < 84; ++i) cjk += "\xE9\x83\xA8";
  for (const std::string& name : {std::string(251, 'a') + ".3mf", cjk + "3mf"}) {
    hx_write_file_atomically((base / name).string(), "part");
    hx_write_file_atomically((base / name).string(), "again");
    EXPECT_EQ(text_of(base / name), "again") << name.size();
  }
  EXPECT_EQ(names_in(base).size(), 2u);
  fs::remove_all(base);
}

}  // namespace
