// polyhedral_sphere.h: the benchmarks' polyhedral model of the UV sphere: 5,000
// planar faces (100 longitudes, 50 latitude bands: triangles at the poles,
// planar quads between) with their corners on the sphere of radius 50 mm.
#pragma once

class BODY;

namespace bench_meshes {

/// A new body of one shell; counter-clockwise faces seen from outside.
BODY* polyhedral_sphere();

}  // namespace bench_meshes
