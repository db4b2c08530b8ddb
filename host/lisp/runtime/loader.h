// loader.h: the host's loader of compiled Lisp files and its boot.
// A compiled file is linked into a library and set up by its exported entry
// <base>_initialize; vkl_load_and_compile_lisp finds the entry from the path.
#pragma once

#include "host/lisp/runtime/lisp.h"

#include <string>
#include <vector>

using COMPILED_FILE_ENTRY = void (*)(LAOBJ*);

extern "C" {
// Runs a compiled file's top-level forms; called by its generated entry.
void hx_run_compiled_file(COMPILED_FILE_ENTRY entry, char* data, int size, LAOBJ** vector);
}

// Loads "zorvex/core/lsp/zvx_core": runs the entry zvx_core_initialize with
// *LOAD-TRUENAME* bound to the file's source under the installation root.
// Answers 0 when the file was set up, 1 when no entry was found. A Lisp
// error while the file runs passes on.
int vkl_load_and_compile_lisp(const char* path, const char* second_path, bool, bool);

// The files loaded so far, in order, as the paths given.
const std::vector<std::string>& hx_loaded_files();

// Where module files are installed (the folder that holds "zorvex/").
const std::string& hx_installation_root();
void hx_set_installation_root(const std::string& root);

// Libraries searched for entries, most recently opened first.
void hx_add_library_handle(void* dl_handle);

// The entry's name for a path: base name + "_initialize", a leading digit
// replaced by X.
std::string hx_entry_name(const std::string& path);
