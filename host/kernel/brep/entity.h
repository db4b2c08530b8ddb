// entity.h: the base of the host's model objects (B-rep entities, surfaces,
// parts and assemblies) and their run-time types. Each entity class has a
// static `type`; `a <= b` tells that type a is b or derives from it.
// The host keeps a set of live entities, so that a handle that Lisp kept
// after its entity was deleted is refused instead of followed.
// Entities come from pools of pages by size (a body makes about ten per
// facet); the live set is one bit per 8 bytes of each page, so making and
// deleting an entity costs no malloc and no hash probe.
#pragma once

#include <cstddef>
#include <cstdint>

struct ENTITY_TYPE {
  const char* name;
  const ENTITY_TYPE* parent;  // null for the root type

  // Is-a: this type is `other` or derives from it.
  bool operator<=(const ENTITY_TYPE& other) const {
    for (const ENTITY_TYPE* t = this; t; t = t->parent)
      if (t == &other) return true;
    return false;
  }
  // Exactly this type: every type is one static object.
  bool operator==(const ENTITY_TYPE& other) const { return this == &other; }
};

class ENTITY {
public:
  static const ENTITY_TYPE type;

  ENTITY();
  ENTITY(const ENTITY&);
  ENTITY& operator=(const ENTITY&) = default;
  virtual ~ENTITY();

  virtual const ENTITY_TYPE& entity_type() const { return type; }
  bool is_a(const ENTITY_TYPE& t) const { return entity_type() <= t; }
  // Destroyed, but kept so that a model checkpoint can bring it back: Lisp
  // handles refuse it meanwhile, as they refuse a deleted entity.
  virtual bool withdrawn() const { return false; }

  // Whether an address is a live entity (what a Lisp handle may refer to).
  static bool is_live(const void* address);
  static size_t live_count();
  // The serial of e's Lisp handle, given on the first call and never given
  // again; it dies with e, so a later entity at e's address has none or
  // another (0 for an address that is no live entity). Only entities that
  // were asked for one pay anything when they die.
  static std::uint64_t handle_serial(const ENTITY* e);
  // The serial e was given, 0 when none or when address is no live entity.
  static std::uint64_t handle_serial_of(const void* address);

  // From the pool of the entity's size; sized delete gives the slot back
  // (the destructor is virtual, so the size is the dynamic type's).
  static void* operator new(size_t size);
  static void operator delete(void* p, size_t size) noexcept;
};

// Declares the static type and its virtual answer in an entity class.
#define HX_ENTITY_TYPE_DECL                                            \
  static const ENTITY_TYPE type;                                       \
  const ENTITY_TYPE& entity_type() const override { return type; }
