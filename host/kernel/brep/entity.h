// entity.h: the base of the host's model objects (B-rep entities, surfaces,
// parts and assemblies) and their run-time types. Each entity class has a
// static `type`; `a <= b` tells that type a is b or derives from it.
// The host keeps a set of live entities, so that a handle that Lisp kept
// after its entity was deleted is refused instead of followed.
// Entities come from pools of pages by size (a body makes about ten per
// facet); the live set is one bit per slot of each page, so making and
// deleting an entity costs no malloc and no hash probe. The pages lie in one
// range of addresses, and the B-rep's entities link each other by 32-bit
// references into it (ENTITY_REF).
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

// Where the range of addresses the entity pools take their pages from
// starts (null before the first pooled entity): every pooled entity lies
// within 32 GiB of it, so that the B-rep's entities link each other by 32-bit
// references (ENTITY_REF) and a body of a face per facet holds half the bytes
// of links that pointers would take.
extern char* hx_entity_base;
constexpr std::size_t hx_entity_range_bytes = std::size_t(8) << 32;

// Stops the program: an entity made outside the pools (on the stack) was
// linked into the B-rep, which no reference can name.
[[noreturn]] void hx_entity_ref_refused(const void* address);

// A link to a pooled entity in 32 bits: its distance from hx_entity_base in
// units of 8 bytes, 0 for none (a page's first bytes are never an entity).
// Reads and writes like the pointer it stands for.
template <class T>
class ENTITY_REF {
public:
  ENTITY_REF() = default;
  ENTITY_REF(T* p) : m_ref(ref_of(p)) {}
  operator T*() const { return m_ref ? reinterpret_cast<T*>(hx_entity_base + std::size_t(m_ref) * 8) : nullptr; }
  T* operator->() const { return *this; }

  // The reference itself, and one made from it: room for marks no entity
  // takes (1 is within a page's first bytes).
  std::uint32_t raw() const { return m_ref; }
  static ENTITY_REF from_raw(std::uint32_t r) {
    ENTITY_REF e;
    e.m_ref = r;
    return e;
  }

private:
  static std::uint32_t ref_of(const void* p) {
    if (!p) return 0;
    const std::uintptr_t offset = reinterpret_cast<std::uintptr_t>(p) - reinterpret_cast<std::uintptr_t>(hx_entity_base);
    if (!hx_entity_base || offset >= hx_entity_range_bytes || offset % 8) hx_entity_ref_refused(p);
    return static_cast<std::uint32_t>(offset / 8);
  }
  std::uint32_t m_ref = 0;
};

// Declares the static type and its virtual answer in an entity class.
#define HX_ENTITY_TYPE_DECL                                            \
  static const ENTITY_TYPE type;                                       \
  const ENTITY_TYPE& entity_type() const override { return type; }
