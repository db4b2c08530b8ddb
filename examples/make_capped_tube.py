#!/usr/bin/env python3
"""Writes capped_tube.stl (run from anywhere): a text STL of one closed solid,
a cylinder of radius 10 mm and length 30 mm around the z axis, its mantle cut
into 48 segments and 3 rings, each end closed by a fan of triangles around its
centre point. With plane and cylinder reconstruction it imports as two planar
caps and faces on one cylinder; without, as one face per facet (384 facets).

The output is byte-for-byte the same on every run.
"""
import math
import os

from make_mesh_examples import text_solid

HERE = os.path.dirname(os.path.abspath(__file__))
RADIUS = 10.0
LENGTH = 30.0
SEGMENTS = 48
RINGS = 3


def ring_point(i, z):
    a = 2.0 * math.pi * (i % SEGMENTS) / SEGMENTS
    return (RADIUS * math.cos(a), RADIUS * math.sin(a), z)


def triangles():
    """Counter-clockwise seen from outside."""
    out = []
    for r in range(RINGS):
        z0 = LENGTH * r / RINGS
        z1 = LENGTH * (r + 1) / RINGS
        for i in range(SEGMENTS):
            a, b = ring_point(i, z0), ring_point(i + 1, z0)
            c, d = ring_point(i + 1, z1), ring_point(i, z1)
            out.append((a, b, c))
            out.append((a, c, d))
    bottom, top = (0.0, 0.0, 0.0), (0.0, 0.0, LENGTH)
    for i in range(SEGMENTS):
        out.append((bottom, ring_point(i + 1, 0.0), ring_point(i, 0.0)))
        out.append((top, ring_point(i, LENGTH), ring_point(i + 1, LENGTH)))
    return out


def main():
    points = [p for t in triangles() for p in t]
    indices = [(3 * i, 3 * i + 1, 3 * i + 2) for i in range(len(points) // 3)]
    with open(os.path.join(HERE, "capped_tube.stl"), "w", newline="\n") as f:
        f.write(text_solid("capped_tube", points, indices))


if __name__ == "__main__":
    main()
