// entity_handles.h: the typed symbols through which kernel entities cross
// into Lisp as handles (structures of host/lsp/entities.lsp). Set once at Lisp
// boot by hx_init_entity_handles; native functions pass them to make_ptr and
// object_to_ENTITY_ptr.
// A live entity has one handle (make_ptr gives the same structure each
// time); a handle keeps no entity alive, and a deleted entity's handle is
// refused by object_to_ENTITY_ptr even once another entity lives at its
// address (the kernel's handle serial, ENTITY::handle_serial).
#pragma once

#include "host/lisp/runtime/lisp.h"

class ENTITY;
class surface;

// The host kernel's packages G5 (topology) and GEO (geometry).
extern LAOBJ* g5_package;
extern LAOBJ* geo_package;

// Typed symbols: each names a handle structure and carries the entity type
// it stands for (a handle of a derived entity passes too).
extern LAOBJ* entity_struct_def;    // G5::ENTITY,   ENTITY
extern LAOBJ* body_struct_def;      // G5::BODY,     BODY
extern LAOBJ* shell_struct_def;     // G5::SHELL,    SHELL
extern LAOBJ* subshell_struct_def;  // G5::SUBSHELL, SUBSHELL
extern LAOBJ* face_struct_def;      // G5::FACE,     FACE
extern LAOBJ* edge_struct_def;      // G5::EDGE,     EDGE
extern LAOBJ* vertex_struct_def;    // G5::VERTEX,   VERTEX
extern LAOBJ* curve_struct_def;     // GEO::CURVE,   curve
extern LAOBJ* straight_struct_def;  // GEO::STRAIGHT, straight
extern LAOBJ* surface_struct_def;   // GEO::SURFACE, surface
extern LAOBJ* plane_struct_def;     // GEO::PLANE,   plane
extern LAOBJ* cylinder_struct_def;  // GEO::CYLINDER, cylinder
extern LAOBJ* sphere_struct_def;    // GEO::SPHERE,  sphere
extern LAOBJ* torus_struct_def;     // GEO::TORUS,   torus
extern LAOBJ* cone_struct_def;      // GEO::CONE,    cone

// Finds the packages and makes the typed symbols; called by hx_boot_lisp
// after the host's Lisp files are loaded. Idempotent.
void hx_init_entity_handles();

// The typed symbol of e's most derived type that has a handle structure.
LAOBJ* entity_handle_symbol(const ENTITY* e);

// A handle of e under the structure of its most derived type that has one
// (a plane gets a GEO::PLANE); NIL for null. make_ptr is given the ENTITY
// address, which is what object_to_ENTITY_ptr reads back.
LAOBJ* make_entity_handle(const ENTITY* e);

// The handle of s, taking over a reference the caller took on s: it is
// given back when the handle is collected, so a script that fits surfaces
// in a loop and drops them does not pile them up.
LAOBJ* make_owning_surface_handle(const surface* s);
