// path.cpp: the host's file-name helpers (see path.h).
#include "host/kernel/model/path.h"

std::wstring qo_cvrt_path(const std::wstring& path, int mode) {
  // Here a backslash is a character of a name like any other: turned into a
  // separator, "part\1.stl" would name the file 1.stl in the folder "part".
  std::wstring out = path;
  if (mode == QO_PATH_WINDOWS)
    for (wchar_t& c : out)
      if (c == L'/') c = L'\\';
  return out;
}

void qo_filenamesplit(const std::wstring& path, std::wstring& directory, std::wstring& name) {
  const std::wstring::size_type cut = path.find_last_of(L'/');
  if (cut == std::wstring::npos) {
    directory.clear();
    name = path;
    return;
  }
  directory = path.substr(0, cut);
  name = path.substr(cut + 1);
}
