// entity.cpp: the root entity type and the set of live entities.
// A body of a million faces makes several million entities, each entering and
// leaving the set once (ADDRESS_SET: a few cache misses and 8 to 32 bytes per
// entity).
#include "host/kernel/entity.h"

#include "host/kernel/address_set.h"

const ENTITY_TYPE ENTITY::type{"ENTITY", nullptr};

namespace {

ADDRESS_SET& live() {
  static ADDRESS_SET s;
  return s;
}
}  // namespace

ENTITY::ENTITY() { live().insert(this); }
ENTITY::ENTITY(const ENTITY&) { live().insert(this); }
ENTITY::~ENTITY() { live().erase(this); }

bool ENTITY::is_live(const void* address) { return live().contains(address); }
size_t ENTITY::live_count() { return live().size(); }
