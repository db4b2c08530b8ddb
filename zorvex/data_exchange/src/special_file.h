// special_file.h: what an import may open. A folder, a FIFO, a device or a
// socket given as the file to import is refused before it is opened: opening
// a FIFO for reading waits for a writer that may never come, and the others
// hold no file to read.
// Callers: STL_READER::make_stl_reader and the 3MF import. It does not open
// the file; a path that names nothing is left to the open to report.
#pragma once

#include <string>

// True when path names something that exists and is not a regular file (a
// link counts as what it points to).
bool is_special_file(const std::wstring& path);
