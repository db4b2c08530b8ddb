// package_shapes.h: 3MF packages shaped as real writers shape them, made from
// hand-written XML: what a slicer adds to a plain model, and the materials
// extension's property groups that lib3mf 1.8.1 does not read. Each comes
// with what an import must make of it: every triangle, the warnings that
// name what was left out, and the objects' names where the shape is about
// them.
// Users: the package check's test (through the adapter) and the import's
// test (bodies and the load report).
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

struct PACKAGE_SHAPE {
  const char* shape;                  // what its writer put in it
  std::string bytes;                  // the package
  uint32_t triangles;                 // every one of them arrives
  uint32_t objects;                   // mesh objects, one body each
  std::vector<std::string> warnings;  // a part of each warning, in the report's order
  std::vector<std::string> names;     // the mesh objects' names (UTF-8), where the shape is about them
};

inline void PrintTo(const PACKAGE_SHAPE& c, std::ostream* os) { *os << c.shape; }

// Every shape of package a consumer must read whole.
std::vector<PACKAGE_SHAPE> package_shapes();

// A closed tetrahedron as a 3MF mesh object; object_attributes go into the
// object's tag, triangle_attributes into its first triangle's.
std::string tetrahedron_object(int id, const std::string& object_attributes = "",
                               const std::string& triangle_attributes = "");
