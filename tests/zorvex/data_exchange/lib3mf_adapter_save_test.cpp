// lib3mf_adapter_save_test.cpp: Lib3mfAdapter::SaveModel when the world is
// hostile: a full file system, a file-size limit, a read-only folder or
// file, links planted where the save writes. Each failing save runs in a
// child process (limits, mounts and a changed user stay there), so a save
// that ends the process shows as a crash instead of taking the test along.
// Guards against: the host killed by a failed write, an error that does not
// say why, an earlier file damaged, a partial file left behind, a write that
// follows a planted link onto another file.
#include "../../fixtures/case_name.h"
#include "test_files.h"

#include "zorvex/data_exchange/src/lib3mf_adapter.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>

namespace fs = std::filesystem;

namespace {

constexpr int kSkip = 77;  // the child could not set up its hostile world

// A model whose package is some hundred kilobytes: random vertices deflate
// badly, so a small limit is reached inside lib3mf's own writing.
std::shared_ptr<LIB3MF_MODEL> bulky_model() {
  auto model = Lib3mfAdapter::CreateModel();
  auto mesh = model->AddMeshObject();
  std::mt19937 rng(7);
  std::uniform_real_distribution<float> coordinate(-100.0f, 100.0f);
  std::vector<sPosition> vertices(20000);
  for (auto& v : vertices)
    for (float& c : v.m_Coordinates) c = coordinate(rng);
  std::vector<sTriangle> triangles;
  for (uint32_t i = 0; i + 2 < vertices.size(); i += 3) triangles.push_back({{i, i + 1, i + 2}});
  mesh->SetGeometry(vertices, triangles);
  model->AddBuildItem(*mesh, Lib3mfAdapter::to_3mf_transform(TRANSFORM3(), MODELUNIT_MILLIMETER));
  return model;
}

struct CHILD_SAVE {
  bool exited = false;  // the child ended normally (not by a signal)
  int status = -1;      // its exit status: 0 saved, 1 refused, kSkip
  std::string error;    // the refused save's error text
  std::string damage;   // what the child found changed in the folder after it
};

// Saves the model to dir/part.3mf in a child process after set_up ran there;
// the child itself looks at the folder afterwards, as it sees it (a file
// system mounted there is the child's alone).
CHILD_SAVE save_in_child(const std::shared_ptr<LIB3MF_MODEL>& model, const std::string& dir,
                         const std::function<bool()>& set_up) {
  const std::string target = dir + "/part.3mf";
  int pipe_fds[2];
  if (::pipe(pipe_fds) != 0) return {};
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(pipe_fds[0]);
    if (!set_up()) ::_exit(kSkip);
    const std::vector<std::string> before = names_in(dir);
    std::string report;
    int status = 0;
    try {
      Lib3mfAdapter::GetInstance()->SaveModel(model, wide(target), LIB3MF_CONTENT_3MF, nullptr);
    } catch (const std::exception& e) {
      report = e.what();
      status = 1;
    }
    report += '\n';
    if (file_text(target) != "earlier") report += "the earlier file changed; ";
    if (names_in(dir) != before) report += "the folder's files changed; ";
    (void)!::write(pipe_fds[1], report.data(), report.size());
    ::_exit(status);
  }
  ::close(pipe_fds[1]);
  std::string report;
  char buffer[512];
  for (ssize_t n; (n = ::read(pipe_fds[0], buffer, sizeof buffer)) > 0;) report.append(buffer, size_t(n));
  ::close(pipe_fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  CHILD_SAVE out;
  out.exited = WIFEXITED(status);
  out.status = out.exited ? WEXITSTATUS(status) : -WTERMSIG(status);
  const auto line_end = report.find('\n');
  out.error = report.substr(0, line_end);
  if (line_end != std::string::npos) out.damage = report.substr(line_end + 1);
  return out;
}

// Runs as the unprivileged user "nobody" when root, where file modes bind.
bool as_unprivileged() {
  if (::geteuid() != 0) return true;
  return ::setgid(65534) == 0 && ::setuid(65534) == 0;
}

// A folder of its own for each case, that any user may enter.
std::string case_folder(const std::string& name) {
  const std::string dir = scratch_path(name);
  fs::remove_all(dir);
  fs::create_directories(dir);
  ::chmod(fs::path(dir).parent_path().c_str(), 0755);
  ::chmod(dir.c_str(), 0777);
  return dir;
}

struct FAILURE_CASE {
  const char* fault;
  const char* reason;  // strerror text the error must name
  // Prepares the case folder (the earlier file exists) before the child starts.
  std::function<void(const std::string& dir, const std::string& target)> prepare;
  // Runs in the child before the save; false: the world cannot be made here.
  std::function<bool(const std::string& dir)> set_up;
};

class FailedSave : public ::testing::TestWithParam<FAILURE_CASE> {};

// Repeated, since a failing write must fail the same way every time.
TEST_P(FailedSave, IsAClearErrorAndKeepsTheEarlierFileAndLeavesNothing) {
  const FAILURE_CASE& c = GetParam();
  const auto model = bulky_model();
  for (int round = 0; round < 20; ++round) {
    const std::string dir = case_folder("failed_save");
    const std::string target = dir + "/part.3mf";
    write_file(target, "earlier");
    c.prepare(dir, target);
    const std::vector<std::string> before = names_in(dir);
    const CHILD_SAVE got = save_in_child(model, dir, [&] { return c.set_up(dir); });
    if (got.exited && got.status == kSkip) {
      const char* ci = std::getenv("CI");
      if (ci && std::string(ci) == "true") FAIL() << c.fault << ": cannot be set up on this machine";
      GTEST_SKIP() << c.fault << ": cannot be set up here";
    }
    ASSERT_TRUE(got.exited) << c.fault << ": the save ended the process with signal " << -got.status;
    ASSERT_EQ(got.status, 1) << c.fault << ": round " << round;
    EXPECT_NE(got.error.find(c.reason), std::string::npos) << got.error;
    EXPECT_NE(got.error.find(target), std::string::npos) << got.error;
    EXPECT_EQ(got.damage, "") << c.fault;
    EXPECT_TRUE(file_text(target) == "earlier") << c.fault << ": the earlier file changed";
    EXPECT_EQ(names_in(dir), before) << c.fault << ": something was left behind";
    ::chmod(dir.c_str(), 0777);
  }
}

INSTANTIATE_TEST_SUITE_P(
    HostileWorld, FailedSave,
    ::testing::Values(
        FAILURE_CASE{"full file system", "No space left on device",
                     [](const std::string&, const std::string&) {},
                     [](const std::string& dir) {
                       // A small file system of its own over the folder; the
                       // earlier file is made again inside it.
                       if (::unshare(CLONE_NEWNS) != 0) return false;
                       if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return false;
                       if (::mount("tmpfs", dir.c_str(), "tmpfs", 0, "size=64k") != 0) return false;
                       write_file(dir + "/part.3mf", "earlier");
                       return true;
                     }},
        FAILURE_CASE{"file size limit", "File too large", [](const std::string&, const std::string&) {},
                     [](const std::string&) {
                       ::signal(SIGXFSZ, SIG_IGN);
                       const rlimit limit{32 * 1024, 32 * 1024};
                       return ::setrlimit(RLIMIT_FSIZE, &limit) == 0;
                     }},
        FAILURE_CASE{"read-only folder", "Permission denied",
                     [](const std::string& dir, const std::string&) { ::chmod(dir.c_str(), 0555); },
                     [](const std::string&) { return as_unprivileged(); }},
        FAILURE_CASE{"read-only file", "Permission denied",
                     [](const std::string&, const std::string& target) { ::chmod(target.c_str(), 0444); },
                     [](const std::string&) { return as_unprivileged(); }}),
    case_name<FAILURE_CASE>);

// A link planted under a name the save might write (the old fixed partial
// name) or at the target itself: the file it points to stays untouched.
TEST(PlantedLink, NeverRedirectsTheSave) {
  const auto model = bulky_model();
  for (const std::string planted : {"part.3mf.zvx-partial", "part.3mf"}) {
    const std::string dir = case_folder("planted_link");
    const std::string victim = dir + "/victim";
    const std::string target = dir + "/part.3mf";
    write_file(victim, "victim");
    if (planted != "part.3mf") write_file(target, "earlier");
    fs::create_symlink(victim, dir + "/" + planted);
    Lib3mfAdapter::GetInstance()->SaveModel(model, wide(target), LIB3MF_CONTENT_3MF, nullptr);
    EXPECT_TRUE(file_text(victim) == "victim") << planted << ": the linked file was written";
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(target))) << planted;
    const auto read = Lib3mfAdapter::GetInstance()->LoadModel(wide(target), LIB3MF_CONTENT_3MF, nullptr);
    auto meshes = read->GetMeshObjects();
    ASSERT_TRUE(meshes->MoveNext());
    EXPECT_EQ(meshes->GetCurrentMeshObject()->GetVertexCount(), 20000u);
  }
}

// A replaced file keeps its mode; a new one gets the usual mode less the umask.
TEST(SavedFile, KeepsTheModeOfTheFileItReplaces) {
  const auto model = bulky_model();
  const std::string dir = case_folder("modes");
  const std::string kept = dir + "/kept.3mf";
  write_file(kept, "earlier");
  ::chmod(kept.c_str(), 0640);
  Lib3mfAdapter::GetInstance()->SaveModel(model, wide(kept), LIB3MF_CONTENT_3MF, nullptr);
  struct stat st {};
  ASSERT_EQ(::stat(kept.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);

  const mode_t mask = ::umask(022);
  const std::string fresh = dir + "/fresh.3mf";
  Lib3mfAdapter::GetInstance()->SaveModel(model, wide(fresh), LIB3MF_CONTENT_3MF, nullptr);
  ::umask(mask);
  ASSERT_EQ(::stat(fresh.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0644u);
}

}  // namespace
