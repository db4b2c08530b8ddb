// host_program.h: runs one of the host's own programs (those installed
// beside formvane, such as hxcat) without a shell.
// Callers: FRAME2::HX-RUN-HOST-PROGRAM (host/lisp/bindings/lightweight_lisp.cpp); tests.
// Arguments go to the program as an argument vector, so blanks, quotes and
// ";" in file names stay inside one argument and nothing is interpreted.
// Not here: searching PATH or running anything outside the host's folder.
#pragma once

#include <string>
#include <vector>

// The host's program folder with a trailing "/": $FORMVANE_BIN_DIR when set
// (tests that run outside formvane), else the folder of the running
// executable. Throws std::runtime_error when neither is known.
std::string hx_host_bin_directory();

// Runs the program `name` (a plain file name in the host's program folder)
// with args, standard input from /dev/null and standard output into the
// file `output` (created or truncated) when it is not null, and waits for it.
// Answers its exit status, or 128 + the signal that ended it. Throws
// std::runtime_error when the name is not a plain file name, the program is
// not there, the output file cannot be made or the program cannot be started.
int hx_run_host_program(const std::string& name, const std::vector<std::string>& args, const std::string* output);
