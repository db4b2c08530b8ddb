// fuzz_input.h: what the fuzz harnesses share: a scratch file per process for
// the readers that take a path, and the 3MF packages built around fuzzed
// parts, so that the fuzzer reaches the XML readers behind a valid zip.
// Users: the harnesses of this folder only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// The path of this process's scratch file, holding the bytes; the same
// path on every call, so no file piles up.
std::wstring fuzz_file(const uint8_t* data, std::size_t size, const char* extension);

// A 3MF package (a stored zip) of the parts that the input names. The input
// is split at lines "==> NAME <==": the text after such a line, up to the
// next one, is the part NAME; text before the first one is
// 3D/3dmodel.model; the line end before a mark is no part of the part.
// [Content_Types].xml and _rels/.rels relating the model are added unless
// the input gives them.
std::string fuzz_package(const uint8_t* data, std::size_t size);
