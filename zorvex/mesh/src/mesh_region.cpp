// mesh_region.cpp: what every region does when it is destroyed.
#include "zorvex/mesh/src/mesh_region.h"

#include "zorvex/mesh/src/mesh_polygon.h"

MESH_REGION::~MESH_REGION() {
  for (MESH_POLYGON* p : m_polygons)
    if (p->get_region() == this) delete p;
}
