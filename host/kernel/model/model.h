// model.h: the host's model tree of parcels (parts, assemblies, containers),
// their shared contents, thin universal features and model checkpoints.
// Callers: the Lisp face of the model (host/lisp/bindings/model_lisp.cpp), the STL
// export, and native module code that walks parts (the 3MF export reads
// NPARCEL::own_transform, NPARCEL::shared_data, get_base_color,
// get_part_transparency and PARCEL_PATH through SEL_ITEM).
// Not here: Lisp objects (feature contents live in Lisp), drawing, files,
// and the B-rep itself (a part only points at its BODY).
//
// Shape of the model:
//  - A parcel (NPARCEL) is one instance: a name, a placement in its owner and
//    a pointer to its contents (PART_STRUCT), fixed at creation. Instances made
//    with create_instance share the contents: for a part the body, graphics,
//    colour, transparency and accuracy; for an assembly or container its
//    children. A part with graphics and no body is lightweight.
//  - A child belongs to the contents of its parent, so every instance of an
//    assembly shows the same children; a PARCEL_PATH (root first) tells which
//    instance a child is reached through, and its placement is
//    own(last) * ... * own(first) under the TRANSFORM3 convention.
//  - Names are unique among the children of one contents.
//  - A part's contents hold no children but containers (with whatever lies
//    below them), so studies and the like can hang under a part.
//  - Deleting detaches and marks deleted; the object stays so that returning
//    to a checkpoint can bring it back as the same object.
//  - A checkpoint keeps the state an object had when it was set, taken as the
//    object first changes after it; deleted objects, which no change reaches,
//    cost it nothing. A long session sets a checkpoint after every load, save
//    and study, and copying every object ever made into each one grew the
//    memory and the time of a checkpoint with the square of the session's
//    work. Returning restores those states, destroys the objects made since
//    (their Lisp handles are then refused) and drops the checkpoints taken
//    since.
//  - Bodies are not copied: while the model has a checkpoint the kernel
//    records its facet-set changes and face colours (brep_undo.h); a
//    checkpoint keeps the record's mark and a return undoes back to it.
#pragma once

#include "host/kernel/brep/color.h"
#include "host/kernel/brep/entity.h"
#include "host/kernel/brep/geometry.h"
#include "host/kernel/model/part_graphics.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

class BODY;
class FEATURE;
class NPARCEL;
class PART_STRUCT;
class MODEL;

// A request the model refuses (a taken name, a second owner, a deleted
// object); the Lisp face turns it into a Lisp error with this text.
class MODEL_ERROR : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

enum class PARCEL_KIND { PART, ASSEMBLY, CONTAINER };

// Tessellation accuracy of a part: largest distance of the facets from the
// surface (model units) and largest angle between facet and surface normals
// (radians).
struct TESSELLATION_ACCURACY {
  double distance = 0.05;
  double angle = qo_pi / 12.0;
  bool operator==(const TESSELLATION_ACCURACY&) const = default;
};

// How a part is drawn besides its colour: with its edges, see-through.
struct SHOW_SETTINGS {
  bool edged = true;
  bool part_transparency = false;
  bool operator==(const SHOW_SETTINGS&) const = default;
};

// Everything a checkpoint restores, for every kind of model object; each
// kind uses its own fields.
struct MODEL_OBJECT_STATE {
  std::string name;
  bool deleted = false;
  PART_STRUCT* owner = nullptr;      // parcel: the contents holding it
  TRANSFORM3 tm;                     // parcel: placement in its owner
  std::vector<NPARCEL*> children;    // contents
  std::vector<FEATURE*> features;    // parcel and contents
  BODY* body = nullptr;              // part contents
  PART_GRAPHICS graphics;            // part contents: a tessellation of its own
  bool has_color = false;
  RGB_COLOR color;
  bool has_transparency = false;
  float transparency = 0.0f;
  SHOW_SETTINGS show;                // part contents
  TESSELLATION_ACCURACY accuracy;
  class MODEL_OBJECT* filed_with = nullptr;  // feature
  // feature: the parcels it refers to, each by its path below the path the
  // references were added under
  std::vector<std::vector<const class NPARCEL*>> references;
  bool modified = false;  // parcel: changed since it was made
};

class MODEL_OBJECT : public ENTITY {
public:
  HX_ENTITY_TYPE_DECL

  uint64_t serial() const { return m_serial; }
  // Text that names this object for the session (system id).
  const std::string& sysid() const { return m_sysid; }
  const std::string& name() const { return m_state.name; }
  bool deleted() const { return m_state.deleted; }
  const std::vector<FEATURE*>& features() const { return m_state.features; }

protected:
  MODEL_OBJECT() = default;
  MODEL_OBJECT_STATE m_state;

private:
  friend class MODEL;
  uint64_t m_serial = 0;
  uint64_t m_noted_in = 0;  // the checkpoint whose record holds this object's state
  std::string m_sysid;
};

// The contents of a parcel, shared by all its instances.
class PART_STRUCT : public MODEL_OBJECT {
public:
  HX_ENTITY_TYPE_DECL
  PARCEL_KIND kind() const { return m_kind; }
  const std::vector<NPARCEL*>& children() const { return m_state.children; }
  BODY* body() const { return m_state.body; }
  // The tessellation the contents carry; null when none.
  const PART_GRAPHICS& graphics() const { return m_state.graphics; }
  // Graphics and no body: a graphics-only part, for inspection.
  bool lightweight() const { return m_state.graphics && !m_state.body; }
  const TESSELLATION_ACCURACY& accuracy() const { return m_state.accuracy; }
  // False while none was set.
  bool color(RGB_COLOR* out) const {
    if (m_state.has_color && out) *out = m_state.color;
    return m_state.has_color;
  }
  bool transparency(float* out) const {
    if (m_state.has_transparency && out) *out = m_state.transparency;
    return m_state.has_transparency;
  }
  // Contents the user may look at but not change (a part from a read-only
  // file); dialogs refuse to pick them for changes. Not part of checkpoints.
  bool read_only() const { return m_read_only; }
  const SHOW_SETTINGS& show_settings() const { return m_state.show; }

private:
  friend class MODEL;
  explicit PART_STRUCT(PARCEL_KIND kind) : m_kind(kind) {}
  PARCEL_KIND m_kind;
  bool m_read_only = false;
};

class NPARCEL : public MODEL_OBJECT {
public:
  HX_ENTITY_TYPE_DECL
  PARCEL_KIND kind() const { return m_contents->kind(); }
  // Placement in the owner.
  const TRANSFORM3& own_transform() const { return m_state.tm; }
  // The contents; the flag is the host's and has no effect here.
  PART_STRUCT* shared_data(bool = false) const { return m_contents; }
  // The contents this parcel is a child of; null while not inserted.
  PART_STRUCT* owner() const { return m_state.owner; }
  bool modified() const { return m_state.modified; }

protected:
  explicit NPARCEL(PART_STRUCT* contents) : m_contents(contents) {}

private:
  friend class MODEL;
  PART_STRUCT* m_contents;
};

class NPART3 : public NPARCEL {
public:
  HX_ENTITY_TYPE_DECL
  BODY* body() const { return shared_data()->body(); }

private:
  friend class MODEL;
  using NPARCEL::NPARCEL;
};

class NASMB3 : public NPARCEL {
public:
  HX_ENTITY_TYPE_DECL

private:
  friend class MODEL;
  using NPARCEL::NPARCEL;
};

class NCONT3 : public NPARCEL {
public:
  HX_ENTITY_TYPE_DECL

private:
  friend class MODEL;
  using NPARCEL::NPARCEL;
};

// A thin universal feature filed with a parcel or with contents. Its
// property list lives in Lisp; the model keeps where it is filed and its name
// (a named feature shows in the structure browser).
class FEATURE : public MODEL_OBJECT {
public:
  HX_ENTITY_TYPE_DECL
  MODEL_OBJECT* filed_with() const { return m_state.filed_with; }
  const std::vector<std::vector<const NPARCEL*>>& references() const { return m_state.references; }

private:
  friend class MODEL;
  FEATURE() = default;
};

// A model checkpoint (also a state of the kernel state manager).
class CHECKPOINT : public ENTITY {
public:
  HX_ENTITY_TYPE_DECL

private:
  friend class MODEL;
  uint64_t m_id = 0;
  uint64_t m_watermark = 0;  // objects with a serial from here on came later
  std::size_t m_brep_mark = 0;  // the kernel's undo record then (brep_undo.h)
  // The states then of the objects changed before the next checkpoint, in
  // the order of their first change; an object may appear again after
  // dropped later checkpoints were folded in, and its first entry wins.
  std::vector<std::pair<MODEL_OBJECT*, MODEL_OBJECT_STATE>> m_states;
};

// Parcels from the model root down to an object, root first.
class PARCEL_PATH {
public:
  PARCEL_PATH() = default;
  explicit PARCEL_PATH(std::vector<const NPARCEL*> parcels) : m_parcels(std::move(parcels)) {}

  const std::vector<const NPARCEL*>& parcels() const { return m_parcels; }
  bool empty() const { return m_parcels.empty(); }
  const NPARCEL* last() const { return m_parcels.empty() ? nullptr : m_parcels.back(); }
  // Placement of the last parcel in the model: own(last) * ... * own(first).
  TRANSFORM3 tm() const;
  // The same without the last step: the placement of the last parcel's owner.
  // The flag is the host's and has no effect here.
  TRANSFORM3 tm_no_last(bool = false) const;
  // Each parcel is a live, undeleted child of the one before it.
  bool is_connected() const;

private:
  std::vector<const NPARCEL*> m_parcels;
};

// Base colour of contents that have one; every out pointer may be null (the
// second and third colours are the base colour too: the stand-in keeps one).
bool get_base_color(const PART_STRUCT* contents, RGB_COLOR* base, RGB_COLOR* second = nullptr,
                    RGB_COLOR* third = nullptr);
bool get_part_transparency(const NPART3* part, float* transparency);

class MODEL {
public:
  MODEL();
  ~MODEL();
  MODEL(const MODEL&) = delete;
  MODEL& operator=(const MODEL&) = delete;

  NASMB3* root() const { return m_root; }

  NPARCEL* create_parcel(PARCEL_KIND kind);
  // A new, uninserted, unnamed instance sharing the contents of `of`.
  NPARCEL* create_instance(const NPARCEL* of);
  // A feature filed with a parcel or contents.
  FEATURE* create_feature(MODEL_OBJECT* target);

  // Inserts child into parent's contents at position (-1 or past the end:
  // last). With free_name a taken or empty name becomes a free system name;
  // without it a taken name is refused.
  void insert_child(NPARCEL* parent, int position, NPARCEL* child, bool free_name);
  // Detaches an object (a parcel from its owner, a feature from where it is
  // filed) and marks it deleted.
  void remove(MODEL_OBJECT* object);
  void set_name(MODEL_OBJECT* object, const std::string& name);
  // A name for a new child of that kind under parent: the request itself
  // when free, else the request followed by "_" and the smallest free number;
  // an empty request gives the kind's prefix ("p", "a", "c") with a number.
  // A '/' in the request, which no name holds, becomes '-'.
  std::string system_name(const NPARCEL* parent, PARCEL_KIND kind, const std::string& requested) const;

  void set_transform(NPARCEL* parcel, const TRANSFORM3& tm);
  void set_modified(NPARCEL* parcel);
  // Adds references to parcels, each given by its path below some path the
  // caller keeps (the feature's owner path).
  void add_references(FEATURE* feature, const std::vector<std::vector<const NPARCEL*>>& paths);
  void set_body(NPART3* part, BODY* body);
  void set_graphics(NPART3* part, PART_GRAPHICS graphics);
  void set_color(PART_STRUCT* contents, const RGB_COLOR& color);
  void set_transparency(PART_STRUCT* contents, float transparency);
  // Back to no transparency of its own, as the contents were made.
  void clear_transparency(PART_STRUCT* contents);
  void set_read_only(PART_STRUCT* contents, bool read_only);
  void set_show_settings(PART_STRUCT* contents, const SHOW_SETTINGS& show);
  void set_accuracy(PART_STRUCT* contents, const TESSELLATION_ACCURACY& accuracy);

  // The child of parent's contents at index, null when out of range.
  NPARCEL* child(const NPARCEL* parent, size_t index) const;
  NPARCEL* find_child(const NPARCEL* parent, const std::string& name) const;
  std::string path_name(const PARCEL_PATH& path) const;
  // The path of a path name ("/a1/p1"; "/" is the root); empty when none.
  PARCEL_PATH find_path(const std::string& path_name) const;
  // Whether the object is live in this model and not deleted.
  bool exists(const void* address) const;
  MODEL_OBJECT* find_object(const void* address) const;

  CHECKPOINT* set_checkpoint();
  void return_to_checkpoint(CHECKPOINT* checkpoint);
  // Drops the checkpoints taken after this one; answers how many.
  size_t drop_future(CHECKPOINT* checkpoint);
  bool is_checkpoint(const void* address) const;
  // The object states all checkpoints keep together.
  size_t checkpoint_state_count() const;

  // What the structure browser shows: one line per parcel and named feature,
  // indented two blanks per level, the root as "/".
  std::string tree_text() const;

  // Called just before an object is destroyed (its Lisp handle is dropped).
  std::function<void(const ENTITY*)> on_destroy;

private:
  template <class T> T* adopt(T* object);
  void check_live(const MODEL_OBJECT* object) const;
  // Called before every change of an object's state.
  void note_change(MODEL_OBJECT* object);
  void tree_lines(const NPARCEL* parcel, int depth, std::string& out) const;

  // The names of a contents' children, so that finding a child or a free
  // name costs a lookup, not a walk over the siblings (thousands of build
  // items or study parts share one owner). Made on first use; dropped when a
  // checkpoint return changes the children behind it.
  struct CHILD_NAMES {
    std::unordered_map<std::string, NPARCEL*> taken;
    // For a base: every base + k with 0 < k < next is taken.
    std::unordered_map<std::string, int> next;
  };
  CHILD_NAMES& child_names(const PART_STRUCT* contents) const;
  void forget_child_name(const PART_STRUCT* contents, const std::string& name);

  mutable std::unordered_map<const PART_STRUCT*, CHILD_NAMES> m_child_names;
  uint64_t m_next_serial = 1;
  uint64_t m_next_checkpoint = 1;
  uint64_t m_session = 0;
  std::vector<std::unique_ptr<MODEL_OBJECT>> m_objects;  // in creation order
  std::unordered_set<const ENTITY*> m_members;  // the same, for lookups by address
  std::vector<std::unique_ptr<CHECKPOINT>> m_checkpoints;  // oldest first
  NASMB3* m_root = nullptr;
};

// The host's one model.
MODEL& hx_model();
