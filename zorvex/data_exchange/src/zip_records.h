// zip_records.h: rewrites the ZIP64 records of a zip archive as classic
// 32-bit ones when every size, offset and count fits them. lib3mf 1.8.1
// writes ZIP64 extra fields and end records into every 3MF package it saves,
// with 0xFFFFFFFF in the local headers' size fields; common 3MF readers
// (assimp among them) cannot open such packages.
// Caller: Lib3mfAdapter::SaveModel, on the file it has just written.
// Not here: compression (entry data is copied byte for byte), archives that
// need ZIP64, span disks or use data descriptors (left as they are).
#pragma once

#include <string>

// The archive in `in` with its ZIP64 records dropped, into `out`; false (out
// untouched) when there are none or the archive is of a kind left alone.
// Throws std::runtime_error when `in` is no well-formed zip archive.
bool drop_zip64_records(const std::string& in, std::string& out);

// The same on the file at path (UTF-8), rewritten in place; false when the
// file is left as it was. Throws std::runtime_error when it cannot be read
// or written or is no well-formed zip archive.
bool drop_zip64_records_in_file(const std::string& path);
