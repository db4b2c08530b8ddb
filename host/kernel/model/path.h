// path.h: the host's file-name helpers. READ-MANUFACTURING-DATA converts the
// file name it is given with qo_cvrt_path and names the import's root entry
// after the name part that qo_filenamesplit gives.
// Text only: nothing here touches the file system.
#pragma once

#include <string>

// Conversion modes of qo_cvrt_path.
enum QO_PATH_MODE : int {
  QO_PATH_NATIVE = 0,   // separators as this system writes them ('/'; a '\\' is part of a name)
  QO_PATH_WINDOWS = 1,  // backslashes, as the host's Lisp side may write them
};

// The path with its separators as the mode writes them: unchanged for this
// system, every '/' turned into '\' for Windows. Nothing else changes (no
// case folding, no resolution of "..").
std::wstring qo_cvrt_path(const std::wstring& path, int mode);

// Splits a path after its last separator ('/'): directory gets what
// comes before it (without the separator, empty when there is none) and name
// the rest, extension included ("a/b.stl" gives "a" and "b.stl"). A path that
// ends with a separator has an empty name.
void qo_filenamesplit(const std::wstring& path, std::wstring& directory, std::wstring& name);
