// entity.cpp: the root entity type and the set of live entities.
#include "host/kernel/entity.h"

#include <unordered_set>

const ENTITY_TYPE ENTITY::type{"ENTITY", nullptr};

namespace {
std::unordered_set<const void*>& live() {
  static std::unordered_set<const void*> s;
  return s;
}
}  // namespace

ENTITY::ENTITY() { live().insert(this); }
ENTITY::ENTITY(const ENTITY&) { live().insert(this); }
ENTITY::~ENTITY() { live().erase(this); }

bool ENTITY::is_live(const void* address) { return live().count(address) != 0; }
size_t ENTITY::live_count() { return live().size(); }
