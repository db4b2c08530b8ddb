// face_area.h: the area of a face's region of its surface, read in the same
// chart as its containment (face_chart_segments.h): planar faces exactly
// (holes subtracted), cylinder patches and bands as the radius times the
// region's area in (angle, height), edges running straight between their
// charted ends. Callers: the mass properties of bodies (G5::MASS-PROPS-ASS).
// Not here: other surfaces (a face on one has no area here: 0), volumes.
#pragma once

class BODY;
class FACE;

// The area of face; 0 for a face without loops or on another surface.
double face_area(const FACE& face);

// The sum of face_area over every face of body (all shells and subshells).
double body_face_area(const BODY& body);
