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

#include <cstddef>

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

class BODY;

// The handle of a body made for a Lisp answer (a measurement's bodies) that
// no part holds yet: until a part takes it (hx_claim_body) the handle owns
// it, and once the handle is collected the body is deleted, so answers
// dropped unused give their memory back. A claimed body stays for the
// host's life, as every body a part was given (a checkpoint can bring the
// part back).
LAOBJ* make_unclaimed_body_handle(BODY* b);
// A part took b: it is the model's from now on. Any body may be named.
void hx_claim_body(const BODY* b);
// Runs a full collection, and with it the finalizers of dropped handles,
// when unclaimed bodies hold many faces: their memory lies outside the Lisp
// heap, whose own growth would call for a collection much later. Called
// before a native call makes more of them.
void hx_collect_unclaimed_bodies();
// How many unclaimed bodies there are, for tests.
std::size_t hx_unclaimed_body_count();
