// mf_3mf_read.h: the reading of a 3MF package for the import: what is
// refused, what is read from a repaired copy, and which warnings the load
// report carries. The package check (mf_package_check.h) runs first, then
// lib3mf through the adapter; each lib3mf warning is decided by one table of
// what it means for the data the module imports, with the reason for each.
// Caller: the 3MF import (import_3mf_file); tests.
// Not here: the model's contents (the import), lib3mf's calls (the adapter),
// the XML rules (the package check).
#pragma once

#include "zorvex/data_exchange/src/mf_package_check.h"

#include <memory>
#include <string>
#include <vector>

class LIB3MF_MODEL;
class PROGRESS;

struct MF_3MF_READ {
  std::shared_ptr<LIB3MF_MODEL> model;
  // What the load report says of data left out: one line each, in the order
  // lib3mf's warnings, dangling relationships, triangles the repaired copy
  // left out, the check's findings.
  std::vector<std::string> warnings;
  // A PrusaSlicer project's volumes that are no part of their object's solid.
  std::vector<MF_SLICER_VOLUME> slicer_volumes;
};

// Reads the package at path. One that breaks a rule lib3mf does not enforce,
// or whose lib3mf warnings say the model read is not the one described,
// throws MF_PACKAGE_REFUSED naming the rule. One that lib3mf refuses where
// the check made a repaired copy (relationships to parts the package does
// not hold, XML or triangles lib3mf's reader refuses) is read from that copy
// in the host's temporary folder (deleted on every way out; the file at path
// is never changed). lib3mf's own refusal and a user break throw lib3mf's
// error. With a progress bar, the read advances it by about 100 ticks.
MF_3MF_READ read_3mf_package(const std::wstring& path, PROGRESS* progress);
