// sel_item.h: a selection item as native code sees it: the selected entity
// (a parcel, a feature or a face), the parcel path it is reached through, and
// its selection type. Made from a Lisp TORV::SEL_ITEM by object_to_sel_item
// (host/lisp/bindings/model_lisp.h); the caller deletes it.
// Not here: the selection itself (picking, highlighting), which is the
// host's user interface.
#pragma once

#include "host/kernel/model/model.h"

enum class SEL_TYPE { PART, ASSEMBLY, PART_ASSEMBLY, FEATURE, CONTAINER, FACE, OTHER };

class SEL_ITEM {
public:
  SEL_ITEM(ENTITY* item, PARCEL_PATH path, SEL_TYPE type)
      : m_item(item), m_path(std::move(path)), m_type(type) {}
  virtual ~SEL_ITEM() = default;

  ENTITY* item() const { return m_item; }
  const PARCEL_PATH& path() const { return m_path; }
  SEL_TYPE type() const { return m_type; }
  // Placement of the item in the model: the path's placement (for a parcel
  // the path ends with the item; for a feature or face with its part).
  TRANSFORM3 tm() const { return m_path.tm(); }

private:
  ENTITY* m_item;
  PARCEL_PATH m_path;
  SEL_TYPE m_type;
};
