// model_lisp.h: the Lisp face of the host's model (model.h) and the
// conversions that native code uses for model objects and transforms.
// Called at boot (hx_init_model_lisp from hx_boot_lisp) and by native module
// code (object_to_sel_item, model_handle). Transforms cross with
// make_transf / object_to_transf of lisp.h.
// Not here: the Lisp-level functions with keyword arguments and the selection
// item structure, which are in host/lsp/model.lsp over the natives set up here.
//
// Lisp types of the handles, all structures whose first slot is the address:
// TORV::NPARCEL (typed with NPARCEL::type; the module's nparcel_struct_def is
// vkl_find_symbol("NPARCEL", TORV, &NPARCEL::type)), its subtypes
// TORV::NPART3, TORV::NASMB3, TORV::NCONT3, the contents TORV::PART_STRUCT,
// features G5::UNIVERSAL-FEATURE and checkpoints QRM::CHECKPOINT. A model
// object has one handle for as long as it exists, so EQ compares objects.
#pragma once

#include "host/kernel/model/sel_item.h"
#include "host/lisp/runtime/lisp.h"

// Registers the model's native functions and sets up the model's Lisp state
// (the root selection item). Called once the host's Lisp files are loaded.
void hx_init_model_lisp();

// The one handle of a model object (a parcel, contents, feature or
// checkpoint); NIL for null.
LAOBJ* model_handle(const ENTITY* object);

// A new SEL_ITEM from a TORV::SEL_ITEM; a Lisp error for anything else or
// for an item that no longer exists. The caller deletes it.
SEL_ITEM* object_to_sel_item(LAOBJ* x);

// The path a list of parcels (model root first) names; a Lisp error for
// anything that is no parcel of the model.
PARCEL_PATH object_to_parcel_path(LAOBJ* list_of_parcels);
