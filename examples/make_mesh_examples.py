#!/usr/bin/env python3
"""Writes the small example files of the mesh import (run from anywhere):

  two_solids.stl         text STL, a cube and a tetrahedron as two solids
  cube_binary.stl        binary STL, the 10 mm cube
  assembly_colours.3mf   3MF in millimetres: a coloured cube and a tetrahedron
                         of a base material, an assembly placing both (one
                         rotated and moved), two build items and metadata
  capped_tube_raised.stl text STL, the facets of capped_tube.stl (written by
                         make_capped_tube.py) with a region of its mantle
                         raised: the corners of four segments at the two inner
                         rings pushed 0.3 mm outwards, the mesh of a quality
                         study against the tube read with recognition

The output is byte-for-byte the same on every run (fixed zip timestamps).
"""
import os
import struct
import zipfile

HERE = os.path.dirname(os.path.abspath(__file__))

CUBE_V = [(0, 0, 0), (10, 0, 0), (10, 10, 0), (0, 10, 0),
          (0, 0, 10), (10, 0, 10), (10, 10, 10), (0, 10, 10)]
CUBE_T = [(0, 2, 1), (0, 3, 2), (4, 5, 6), (4, 6, 7), (0, 1, 5), (0, 5, 4),
          (1, 2, 6), (1, 6, 5), (2, 3, 7), (2, 7, 6), (3, 0, 4), (3, 4, 7)]
TETRA_V = [(20, 0, 0), (30, 0, 0), (25, 8, 0), (25, 3, 8)]
TETRA_T = [(0, 2, 1), (0, 1, 3), (1, 2, 3), (2, 0, 3)]


def normal(a, b, c):
    u = [b[i] - a[i] for i in range(3)]
    v = [c[i] - a[i] for i in range(3)]
    n = (u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2], u[0] * v[1] - u[1] * v[0])
    length = sum(x * x for x in n) ** 0.5
    return tuple(x / length for x in n)


def text_solid(name, vertices, triangles):
    lines = ["solid " + name]
    for t in triangles:
        a, b, c = (vertices[i] for i in t)
        lines.append("  facet normal %e %e %e" % normal(a, b, c))
        lines.append("    outer loop")
        for p in (a, b, c):
            lines.append("      vertex %e %e %e" % p)
        lines.append("    endloop")
        lines.append("  endfacet")
    lines.append("endsolid " + name)
    return "\n".join(lines) + "\n"


def binary_stl(vertices, triangles):
    out = b"zorvex example: binary cube".ljust(80, b" ")
    out += struct.pack("<I", len(triangles))
    for t in triangles:
        a, b, c = (vertices[i] for i in t)
        out += struct.pack("<12fH", *normal(a, b, c), *a, *b, *c, 0)
    return out


def mesh_xml(vertices, triangles):
    v = "".join('<vertex x="%g" y="%g" z="%g"/>' % p for p in vertices)
    t = "".join('<triangle v1="%d" v2="%d" v3="%d"/>' % i for i in triangles)
    return "<mesh><vertices>%s</vertices><triangles>%s</triangles></mesh>" % (v, t)


MODEL = ('<?xml version="1.0" encoding="UTF-8"?>\n'
         '<model unit="millimeter" xml:lang="en-US"'
         ' xmlns="http://schemas.microsoft.com/3dmanufacturing/core/2015/02"'
         ' xmlns:m="http://schemas.microsoft.com/3dmanufacturing/material/2015/02">'
         '<metadata name="Title">Zorvex example assembly</metadata>'
         '<metadata name="Designer">Zorvex project</metadata>'
         '<metadata name="Description">A coloured cube and a tetrahedron in one assembly</metadata>'
         '<resources>'
         '<m:colorgroup id="1"><m:color color="#E0401AFF"/></m:colorgroup>'
         '<basematerials id="2"><base name="bronze" displaycolor="#B08D57"/></basematerials>'
         '<object id="3" name="cube" type="model" pid="1" pindex="0">' + mesh_xml(CUBE_V, CUBE_T) +
         '</object>'
         '<object id="4" name="tetrahedron" type="model" pid="2" pindex="0">' +
         mesh_xml(TETRA_V, TETRA_T) + '</object>'
         '<object id="5" name="assembly" type="model"><components>'
         '<component objectid="3"/>'
         '<component objectid="4" transform="0 1 0 -1 0 0 0 0 1 0 40 0"/>'
         '</components></object>'
         '</resources><build>'
         '<item objectid="5"/>'
         '<item objectid="3" transform="1 0 0 0 1 0 0 0 1 60 0 0"/>'
         '</build></model>')

CONTENT_TYPES = ('<?xml version="1.0" encoding="UTF-8"?>\n'
                 '<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">'
                 '<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>'
                 '<Default Extension="model" ContentType="application/vnd.ms-package.3dmanufacturing-3dmodel+xml"/>'
                 '</Types>')

RELS = ('<?xml version="1.0" encoding="UTF-8"?>\n'
        '<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">'
        '<Relationship Target="/3D/3dmodel.model" Id="rel0"'
        ' Type="http://schemas.microsoft.com/3dmanufacturing/2013/01/3dmodel"/></Relationships>')


def write_3mf(path):
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as z:
        for name, data in (("[Content_Types].xml", CONTENT_TYPES), ("_rels/.rels", RELS),
                           ("3D/3dmodel.model", MODEL)):
            info = zipfile.ZipInfo(name, date_time=(2026, 1, 1, 0, 0, 0))
            info.compress_type = zipfile.ZIP_DEFLATED
            z.writestr(info, data)


RAISED_SEGMENTS = range(0, 5)
RAISE = 0.3


def raised(p):
    """P pushed outwards by RAISE when it is a corner of the raised region."""
    import math
    x, y, z = p
    r = math.hypot(x, y)
    if z in (10.0, 20.0) and r > 1.0:
        i = round(math.atan2(y, x) / (2.0 * math.pi) * 48) % 48
        if i in RAISED_SEGMENTS:
            return (x * (r + RAISE) / r, y * (r + RAISE) / r, z)
    return p


def raised_tube():
    import make_capped_tube
    points = [raised(p) for t in make_capped_tube.triangles() for p in t]
    indices = [(3 * i, 3 * i + 1, 3 * i + 2) for i in range(len(points) // 3)]
    return text_solid("raised_tube", points, indices)


def main():
    with open(os.path.join(HERE, "capped_tube_raised.stl"), "w", newline="\n") as f:
        f.write(raised_tube())
    with open(os.path.join(HERE, "two_solids.stl"), "w", newline="\n") as f:
        f.write(text_solid("cube", CUBE_V, CUBE_T) + text_solid("tetrahedron", TETRA_V, TETRA_T))
    with open(os.path.join(HERE, "cube_binary.stl"), "wb") as f:
        f.write(binary_stl(CUBE_V, CUBE_T))
    write_3mf(os.path.join(HERE, "assembly_colours.3mf"))


if __name__ == "__main__":
    main()
