// path_test.cpp: the host's file-name helpers that the import uses to convert
// the file name and to name its root entry after the file.
#include "host/kernel/model/path.h"

#include <gtest/gtest.h>

namespace {

TEST(HostPath, SplitsAfterTheLastSlashOnly) {
  const struct {
    const wchar_t* path;
    const wchar_t* directory;
    const wchar_t* name;
  } table[] = {{L"/data/parts/bracket.stl", L"/data/parts", L"bracket.stl"},
               {L"part\\1.stl", L"", L"part\\1.stl"},
               {L"mixed/dir\\file.stl", L"mixed", L"dir\\file.stl"},
               {L"plain.stl", L"", L"plain.stl"},
               {L"/trailing/", L"/trailing", L""},
               {L"", L"", L""}};
  for (const auto& row : table) {
    std::wstring directory = L"stale", name = L"stale";
    qo_filenamesplit(row.path, directory, name);
    EXPECT_EQ(directory, row.directory) << row.path;
    EXPECT_EQ(name, row.name) << row.path;
  }
}

// A backslash names no folder here: a file "part\1.stl" beside a folder
// "part" holding "1.stl" is read as itself.
TEST(HostPath, ConvertsSeparatorsOnly) {
  EXPECT_EQ(qo_cvrt_path(L"parts/part\\1.stl", QO_PATH_NATIVE), L"parts/part\\1.stl");
  EXPECT_EQ(qo_cvrt_path(L"/a/b\\c", QO_PATH_WINDOWS), L"\\a\\b\\c");
  EXPECT_EQ(qo_cvrt_path(L"sans separateur \U0001F600", QO_PATH_NATIVE),
            L"sans separateur \U0001F600");
}

}  // namespace
