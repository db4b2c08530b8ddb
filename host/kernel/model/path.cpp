// path.cpp: the host's file-name helpers (see path.h).
#include "host/kernel/model/path.h"

std::wstring qo_cvrt_path(const std::wstring& path, int mode) {
  const wchar_t separator = mode == QO_PATH_WINDOWS ? L'\\' : L'/';
  std::wstring out = path;
  for (wchar_t& c : out)
    if (c == L'/' || c == L'\\') c = separator;
  return out;
}

void qo_filenamesplit(const std::wstring& path, std::wstring& directory, std::wstring& name) {
  const std::wstring::size_type cut = path.find_last_of(L"/\\");
  if (cut == std::wstring::npos) {
    directory.clear();
    name = path;
    return;
  }
  directory = path.substr(0, cut);
  name = path.substr(cut + 1);
}
