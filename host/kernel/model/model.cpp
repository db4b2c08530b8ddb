// model.cpp: the model tree, names, placements and checkpoints (model.h).
#include "host/kernel/model/model.h"

#include "host/kernel/brep/brep_undo.h"

#include <algorithm>
#include <cstdio>
#include <random>

// The second argument is the parent type: parts, assemblies and containers hang under NPARCEL, and
// create_feature asks is_a against NPARCEL::type and PART_STRUCT::type.
const ENTITY_TYPE MODEL_OBJECT::type{"MODEL_OBJECT", &ENTITY::type};
const ENTITY_TYPE PART_STRUCT::type{"PART_STRUCT", &MODEL_OBJECT::type};
const ENTITY_TYPE NPARCEL::type{"NPARCEL", &MODEL_OBJECT::type};
const ENTITY_TYPE NPART3::type{"NPART3", &NPARCEL::type};
const ENTITY_TYPE NASMB3::type{"NASMB3", &NPARCEL::type};
const ENTITY_TYPE NCONT3::type{"NCONT3", &NPARCEL::type};
const ENTITY_TYPE FEATURE::type{"FEATURE", &MODEL_OBJECT::type};
const ENTITY_TYPE CHECKPOINT::type{"CHECKPOINT", &ENTITY::type};

namespace {
// The stem system_name numbers when no name is requested; the return after the switch covers a
// value outside the three kinds.
const char* kind_prefix(PARCEL_KIND kind) {
  switch (kind) {
    case PARCEL_KIND::PART: return "p";
    case PARCEL_KIND::ASSEMBLY: return "a";
    case PARCEL_KIND::CONTAINER: return "c";
  }
  return "p";
}

// The word tree_lines writes in brackets after a parcel's name.
const char* kind_text(PARCEL_KIND kind) {
  switch (kind) {
    case PARCEL_KIND::PART: return "part";
    case PARCEL_KIND::ASSEMBLY: return "assembly";
    case PARCEL_KIND::CONTAINER: return "container";
  }
  return "part";
}
}  // namespace

// ---- paths -------------------------------------------------------------------

TRANSFORM3 PARCEL_PATH::tm() const {
  // Walks from the last parcel to the first, so for [root, a1, p1] the result is own(p1) * own(a1)
  // * own(root), the order model.h gives.
  TRANSFORM3 t;
  for (auto it = m_parcels.rbegin(); it != m_parcels.rend(); ++it) t = t * (*it)->own_transform();
  return t;
}

// Starts one step before the last parcel, so a path holding only the root, like an empty one,
// gives the default transform.
TRANSFORM3 PARCEL_PATH::tm_no_last(bool) const {
  TRANSFORM3 t;
  if (m_parcels.empty()) return t;
  for (auto it = m_parcels.rbegin() + 1; it != m_parcels.rend(); ++it) t = t * (*it)->own_transform();
  return t;
}

// Children belong to contents, not to instances, so each parcel's owner is compared with the
// previous parcel's shared contents.
bool PARCEL_PATH::is_connected() const {
  for (size_t i = 0; i < m_parcels.size(); ++i) {
    const NPARCEL* p = m_parcels[i];
    if (!ENTITY::is_live(p) || p->deleted()) return false;
    if (i > 0 && p->owner() != m_parcels[i - 1]->shared_data()) return false;
  }
  return true;
}

// One colour is copied into every out pointer that is not null; with no contents or no colour set
// it answers false and writes nothing.
bool get_base_color(const PART_STRUCT* contents, RGB_COLOR* base, RGB_COLOR* second, RGB_COLOR* third) {
  RGB_COLOR c;
  if (!contents || !contents->color(&c)) return false;
  for (RGB_COLOR* out : {base, second, third})
    if (out) *out = c;
  return true;
}

// The transparency is read from the part's shared contents, so every instance answers the same;
// false when none was set.
bool get_part_transparency(const NPART3* part, float* transparency) {
  float t = 0.0f;
  if (!part || !part->shared_data()->transparency(&t)) return false;
  if (transparency) *transparency = t;
  return true;
}

// ---- the model ---------------------------------------------------------------

MODEL::MODEL() {
  // Two draws make the session value; adopt puts its low 32 bits into every sysid, so sysids
  // differ between sessions.
  std::random_device rd;
  m_session = (uint64_t(rd()) << 32) ^ rd();
  // create_parcel adopts the contents first, so the root's contents take serial 1 and the root
  // serial 2.
  m_root = static_cast<NASMB3*>(create_parcel(PARCEL_KIND::ASSEMBLY));
}

MODEL::~MODEL() {
  // Cleared first so that destroying the objects below calls back into nothing.
  on_destroy = nullptr;
  // Pairs with the hold set_checkpoint takes when the first checkpoint is made.
  if (!m_checkpoints.empty()) BREP_UNDO::release();
  m_checkpoints.clear();
  m_objects.clear();
}

template <class T>
T* MODEL::adopt(T* object) {
  // Serials rise from 1 in creation order; return_to_checkpoint relies on that order to find the
  // objects made after a watermark.
  object->m_serial = m_next_serial++;
  char text[48];
  // Session half as eight hex digits, then the serial as at least six: serial 26 gives a sysid
  // ending "-00001A".
  std::snprintf(text, sizeof text, "%08X-%06llX", unsigned(m_session & 0xffffffffu),
                static_cast<unsigned long long>(object->m_serial));
  object->m_sysid = text;
  m_objects.emplace_back(object);
  m_members.insert(object);
  return object;
}

NPARCEL* MODEL::create_parcel(PARCEL_KIND kind) {
  // The contents are adopted before the parcel that points at them, so their serial is one lower.
  PART_STRUCT* contents = adopt(new PART_STRUCT(kind));
  switch (kind) {
    case PARCEL_KIND::PART: return adopt(new NPART3(contents));
    case PARCEL_KIND::ASSEMBLY: return adopt(new NASMB3(contents));
    case PARCEL_KIND::CONTAINER: return adopt(new NCONT3(contents));
  }
  return nullptr;
}

// The new parcel shares the contents and so their children, body and colour, but has its own
// state: no name, no owner, not inserted.
NPARCEL* MODEL::create_instance(const NPARCEL* of) {
  check_live(of);
  PART_STRUCT* contents = of->shared_data();
  switch (of->kind()) {
    case PARCEL_KIND::PART: return adopt(new NPART3(contents));
    case PARCEL_KIND::ASSEMBLY: return adopt(new NASMB3(contents));
    case PARCEL_KIND::CONTAINER: return adopt(new NCONT3(contents));
  }
  return nullptr;
}

FEATURE* MODEL::create_feature(MODEL_OBJECT* target) {
  check_live(target);
  if (!target->is_a(NPARCEL::type) && !target->is_a(PART_STRUCT::type))
    throw MODEL_ERROR("a feature is filed with a parcel or its contents");
  // The new feature needs no note_change: its serial is at or past any checkpoint's watermark, so
  // a return destroys it instead.
  FEATURE* f = adopt(new FEATURE());
  note_change(target);
  f->m_state.filed_with = target;
  target->m_state.features.push_back(f);
  return f;
}

bool MODEL::exists(const void* address) const {
  const MODEL_OBJECT* o = find_object(address);
  return o && !o->deleted();
}

// is_live is asked before the address is used as an ENTITY at all.
MODEL_OBJECT* MODEL::find_object(const void* address) const {
  if (!ENTITY::is_live(address)) return nullptr;
  auto* e = static_cast<const ENTITY*>(address);
  // Live entities of another model (tests make their own) are not ours.
  if (!m_members.count(e)) return nullptr;
  return const_cast<MODEL_OBJECT*>(static_cast<const MODEL_OBJECT*>(e));
}

// Refuses null and deleted objects; it does not check that the object belongs to this model.
void MODEL::check_live(const MODEL_OBJECT* object) const {
  if (!object) throw MODEL_ERROR("no object");
  if (object->deleted()) throw MODEL_ERROR("the object " + object->sysid() + " was deleted");
}

NPARCEL* MODEL::child(const NPARCEL* parent, size_t index) const {
  const auto& c = parent->shared_data()->children();
  return index < c.size() ? c[index] : nullptr;
}

NPARCEL* MODEL::find_child(const NPARCEL* parent, const std::string& name) const {
  const CHILD_NAMES& names = child_names(parent->shared_data());
  const auto at = names.taken.find(name);
  return at == names.taken.end() ? nullptr : at->second;
}

// Built from the contents' current children on the first request only; the map is mutable so const
// lookups can build it.
MODEL::CHILD_NAMES& MODEL::child_names(const PART_STRUCT* contents) const {
  auto [at, made] = m_child_names.try_emplace(contents);
  if (made)
    for (NPARCEL* c : contents->children()) at->second.taken.emplace(c->name(), c);
  return at->second;
}

void MODEL::forget_child_name(const PART_STRUCT* contents, const std::string& name) {
  const auto at = m_child_names.find(contents);
  if (at == m_child_names.end()) return;
  // next is cleared too, because a freed number below it would break its rule that every base + k
  // under next is taken.
  at->second.taken.erase(name);
  at->second.next.clear();
}

std::string MODEL::system_name(const NPARCEL* parent, PARCEL_KIND kind, const std::string& given) const {
  // A name holds no path separator: "M3x10 / DIN 912" from a file becomes
  // "M3x10 - DIN 912".
  std::string requested = given;
  std::replace(requested.begin(), requested.end(), '/', '-');
  // A request gets "_" before its number: "bolt" taken under the parent gives "bolt_1", or
  // "bolt_2" when "bolt_1" is also taken; an empty request for a part gives "p1".
  const std::string base = requested.empty() ? kind_prefix(kind) : requested + "_";
  // Without a parent there are no siblings to avoid, so the request stands or the stem takes 1.
  if (!parent) return requested.empty() ? base + "1" : requested;
  CHILD_NAMES& names = child_names(parent->shared_data());
  if (!requested.empty() && !names.taken.count(requested)) return requested;
  // Remembered per base, so later requests resume from here instead of walking up from 1; the
  // returned name is not yet taken, so n stays on it.
  int& n = names.next[base];
  n = std::max(n, 1);
  while (names.taken.count(base + std::to_string(n))) ++n;
  return base + std::to_string(n);
}

void MODEL::set_name(MODEL_OBJECT* object, const std::string& name) {
  check_live(object);
  if (name.empty()) throw MODEL_ERROR("an empty name");
  if (name.find('/') != std::string::npos) throw MODEL_ERROR("a name may not hold \"/\": " + name);
  // Only a parcel with an owner has siblings; other objects and uninserted parcels just take the
  // name.
  if (auto* p = dynamic_cast<NPARCEL*>(object)) {
    if (p == m_root) throw MODEL_ERROR("the model root keeps its name");
    if (PART_STRUCT* owner = p->owner()) {
      CHILD_NAMES& names = child_names(owner);
      const auto at = names.taken.find(name);
      // Renaming a parcel to its own name passes, since the taken entry points at the parcel
      // itself.
      if (at != names.taken.end() && at->second != p)
        throw MODEL_ERROR("the name " + name + " is already used by a sibling");
      // The old name is freed before the new one is entered; both work on the same entry of the
      // cache.
      forget_child_name(owner, p->name());
      names.taken[name] = p;
    }
  }
  note_change(object);
  object->m_state.name = name;
}

void MODEL::insert_child(NPARCEL* parent, int position, NPARCEL* child, bool free_name) {
  check_live(parent);
  check_live(child);
  if (parent->kind() == PARCEL_KIND::PART && child->kind() != PARCEL_KIND::CONTAINER)
    throw MODEL_ERROR("a part has no children but containers");
  if (child == m_root) throw MODEL_ERROR("the model root cannot be a child");
  if (child->owner()) throw MODEL_ERROR("the parcel " + child->name() + " already has an owner");
  // A contents may not contain itself, directly or deeper. Each contents is
  // looked at once: shared contents would otherwise be walked once per path.
  std::vector<const PART_STRUCT*> todo{child->shared_data()};
  std::unordered_set<const PART_STRUCT*> seen{child->shared_data()};
  while (!todo.empty()) {
    const PART_STRUCT* c = todo.back();
    todo.pop_back();
    if (c == parent->shared_data()) throw MODEL_ERROR("inserting would make a cycle");
    for (NPARCEL* k : c->children())
      if (seen.insert(k->shared_data()).second) todo.push_back(k->shared_data());
  }
  // Built before the child is added, so the cache reflects the siblings as they are and the new
  // name is entered once at the end.
  CHILD_NAMES& names = child_names(parent->shared_data());
  note_change(child);
  note_change(parent->shared_data());
  // An empty name always gets a system name; free_name only decides whether a taken non-empty name
  // is replaced or refused.
  if (child->name().empty() || names.taken.count(child->name())) {
    if (!free_name && !child->name().empty())
      throw MODEL_ERROR("the name " + child->name() + " is already used under the parent");
    child->m_state.name = system_name(parent, child->kind(), child->name());
  }
  auto& kids = parent->shared_data()->m_state.children;
  // Any negative position, or one past the end, appends; position equal to the size appends as
  // well.
  size_t at = position < 0 || size_t(position) > kids.size() ? kids.size() : size_t(position);
  kids.insert(kids.begin() + at, child);
  child->m_state.owner = parent->shared_data();
  names.taken.emplace(child->name(), child);
}

void MODEL::remove(MODEL_OBJECT* object) {
  check_live(object);
  if (object == m_root) throw MODEL_ERROR("the model root cannot be deleted");
  // Recorded before anything changes, so a checkpoint keeps the owner, name and undeleted state to
  // restore.
  note_change(object);
  if (auto* p = dynamic_cast<NPARCEL*>(object)) {
    if (PART_STRUCT* owner = p->owner()) {
      note_change(owner);
      auto& kids = owner->m_state.children;
      // The removed parcel keeps its own contents and name, so returning to a checkpoint can put
      // it back unchanged.
      kids.erase(std::remove(kids.begin(), kids.end(), p), kids.end());
      p->m_state.owner = nullptr;
      forget_child_name(owner, p->name());
    }
  } else if (auto* f = dynamic_cast<FEATURE*>(object)) {
    note_change(f->m_state.filed_with);
    auto& fs = f->m_state.filed_with->m_state.features;
    fs.erase(std::remove(fs.begin(), fs.end(), f), fs.end());
  }
  // The object is only marked; it stays owned by m_objects and is never freed here.
  object->m_state.deleted = true;
}

void MODEL::set_transform(NPARCEL* parcel, const TRANSFORM3& tm) {
  check_live(parcel);
  note_change(parcel);
  parcel->m_state.tm = tm;
}

void MODEL::set_modified(NPARCEL* parcel) {
  check_live(parcel);
  note_change(parcel);
  parcel->m_state.modified = true;
}

// Every path is checked before the feature changes, so a refusal leaves it as it was; paths are
// appended without looking for duplicates.
void MODEL::add_references(FEATURE* feature, const std::vector<std::vector<const NPARCEL*>>& paths) {
  check_live(feature);
  for (const auto& path : paths) {
    if (path.empty()) throw MODEL_ERROR("a reference names a parcel");
    for (const NPARCEL* p : path) check_live(p);
  }
  note_change(feature);
  auto& refs = feature->m_state.references;
  refs.insert(refs.end(), paths.begin(), paths.end());
}

// Body and graphics live in the shared contents, so every instance of the part sees the change.
void MODEL::set_body(NPART3* part, BODY* body) {
  check_live(part);
  note_change(part->shared_data());
  part->shared_data()->m_state.body = body;
}

void MODEL::set_graphics(NPART3* part, PART_GRAPHICS graphics) {
  check_live(part);
  note_change(part->shared_data());
  part->shared_data()->m_state.graphics = std::move(graphics);
}

void MODEL::set_color(PART_STRUCT* contents, const RGB_COLOR& color) {
  check_live(contents);
  note_change(contents);
  contents->m_state.has_color = true;
  contents->m_state.color = color;
}

void MODEL::set_transparency(PART_STRUCT* contents, float transparency) {
  check_live(contents);
  note_change(contents);
  contents->m_state.has_transparency = true;
  contents->m_state.transparency = transparency;
}

void MODEL::clear_transparency(PART_STRUCT* contents) {
  check_live(contents);
  note_change(contents);
  contents->m_state.has_transparency = false;
  contents->m_state.transparency = 0.0f;
}

// No note_change: the read-only flag is not in the state a checkpoint restores.
void MODEL::set_read_only(PART_STRUCT* contents, bool read_only) {
  check_live(contents);
  contents->m_read_only = read_only;
}

void MODEL::set_show_settings(PART_STRUCT* contents, const SHOW_SETTINGS& show) {
  check_live(contents);
  note_change(contents);
  contents->m_state.show = show;
}

void MODEL::set_accuracy(PART_STRUCT* contents, const TESSELLATION_ACCURACY& accuracy) {
  check_live(contents);
  // Written as negated comparisons so NaN is refused along with zero and negative values.
  if (!(accuracy.distance > 0.0) || !(accuracy.angle > 0.0))
    throw MODEL_ERROR("a tessellation accuracy is positive");
  note_change(contents);
  contents->m_state.accuracy = accuracy;
}

std::string MODEL::path_name(const PARCEL_PATH& path) const {
  std::string out;
  // Index 0 is the root and gives no segment: [root, a1, p1] reads "/a1/p1", and a root-only or
  // empty path reads "/".
  for (size_t i = 1; i < path.parcels().size(); ++i) out += "/" + path.parcels()[i]->name();
  return out.empty() ? "/" : out;
}

PARCEL_PATH MODEL::find_path(const std::string& path_name) const {
  // A name not starting at the root gives an empty path; "/" alone gives the path holding just the
  // root.
  if (path_name.empty() || path_name[0] != '/') return {};
  std::vector<const NPARCEL*> parcels{m_root};
  size_t at = 1;
  while (at < path_name.size()) {
    size_t end = path_name.find('/', at);
    if (end == std::string::npos) end = path_name.size();
    std::string name = path_name.substr(at, end - at);
    at = end + 1;
    if (name.empty()) continue;  // "/a//b" and a trailing "/" read as "/a/b"
    const NPARCEL* c = find_child(parcels.back(), name);
    if (!c) return {};
    parcels.push_back(c);
  }
  return PARCEL_PATH(std::move(parcels));
}

// ---- checkpoints -------------------------------------------------------------

CHECKPOINT* MODEL::set_checkpoint() {
  auto cp = std::make_unique<CHECKPOINT>();
  cp->m_id = m_next_checkpoint++;
  // Objects made after this point have serials at or above the watermark; a return destroys
  // exactly those.
  cp->m_watermark = m_next_serial;
  // The kernel's undo record is held from the first checkpoint until the model is destroyed.
  if (m_checkpoints.empty()) BREP_UNDO::hold();
  cp->m_brep_mark = BREP_UNDO::mark();
  m_checkpoints.push_back(std::move(cp));
  return m_checkpoints.back().get();
}

// An object keeps its state of the newest checkpoint until it first changes;
// objects made since that checkpoint go when it is returned to.
void MODEL::note_change(MODEL_OBJECT* object) {
  // Only the newest checkpoint records: a state noted there is also the object's state at every
  // older one, as long as it had not changed in between.
  if (m_checkpoints.empty()) return;
  CHECKPOINT& newest = *m_checkpoints.back();
  // Objects newer than the checkpoint are skipped, and an object is recorded once per checkpoint:
  // with checkpoint 3 at watermark 10, serial 4 changed twice gives one entry and serial 12 none.
  if (object->m_serial >= newest.m_watermark || object->m_noted_in == newest.m_id) return;
  newest.m_states.emplace_back(object, object->m_state);
  object->m_noted_in = newest.m_id;
}

size_t MODEL::checkpoint_state_count() const {
  size_t n = 0;
  for (const auto& c : m_checkpoints) n += c->m_states.size();
  return n;
}

bool MODEL::is_checkpoint(const void* address) const {
  for (const auto& c : m_checkpoints)
    if (c.get() == address) return true;
  return false;
}

size_t MODEL::drop_future(CHECKPOINT* checkpoint) {
  auto it = std::find_if(m_checkpoints.begin(), m_checkpoints.end(),
                         [&](const auto& c) { return c.get() == checkpoint; });
  if (it == m_checkpoints.end()) throw MODEL_ERROR("not a checkpoint of the model");
  // How many checkpoints follow this one, the count returned.
  size_t n = size_t(m_checkpoints.end() - (it + 1));
  // An object first changed after a dropped checkpoint had the same state at
  // this one, so the later records join this one's, behind its own entries.
  CHECKPOINT& kept = **it;
  for (auto k = it + 1; k != m_checkpoints.end(); ++k) {
    for (auto& [object, state] : (*k)->m_states) {
      // An object made after the kept checkpoint did not exist then; a return to it destroys it
      // instead.
      if (object->m_serial >= kept.m_watermark) continue;
      kept.m_states.emplace_back(object, std::move(state));
      // The kept checkpoint becomes the newest, so a further change of the object is not recorded
      // again.
      object->m_noted_in = kept.m_id;
    }
    // Each dropped checkpoint is announced before the erase below destroys it.
    if (on_destroy) on_destroy(k->get());
  }
  m_checkpoints.erase(it + 1, m_checkpoints.end());
  return n;
}

void MODEL::return_to_checkpoint(CHECKPOINT* checkpoint) {
  // Later checkpoints are folded in first, so this one's record covers every change since it was
  // set.
  drop_future(checkpoint);
  BREP_UNDO::undo_to(checkpoint->m_brep_mark);
  // Newest first, so an object's first entry, its state then, is what stays.
  auto& states = checkpoint->m_states;
  for (auto k = states.rbegin(); k != states.rend(); ++k) {
    k->first->m_state = std::move(k->second);
    // Reset so that the next change is recorded again here: this checkpoint stays and is now the
    // newest.
    k->first->m_noted_in = 0;
  }
  // Swapped with an empty vector to give back the storage, not just the entries.
  std::vector<std::pair<MODEL_OBJECT*, MODEL_OBJECT_STATE>>().swap(states);
  // Restored children lists no longer match the cached names; child_names rebuilds them on demand.
  m_child_names.clear();
  // Objects made since the checkpoint: nothing restored refers to them.
  auto first_new = std::find_if(m_objects.begin(), m_objects.end(),
                                [&](const auto& o) { return o->m_serial >= checkpoint->m_watermark; });
  // Newest first, each announced and removed from m_members; the erase then frees them, and
  // m_next_serial is not reset.
  for (auto k = m_objects.end(); k != first_new;) {
    --k;
    if (on_destroy) on_destroy(k->get());
    m_members.erase(k->get());
  }
  m_objects.erase(first_new, m_objects.end());
}

// ---- the structure browser's text ---------------------------------------------

void MODEL::tree_lines(const NPARCEL* parcel, int depth, std::string& out) const {
  // The root prints as "/" alone; a parcel at depth d is indented 2d blanks, so the root's
  // children get two.
  std::string indent(size_t(2 * depth), ' ');
  if (parcel == m_root)
    out += "/\n";
  else
    out += indent + parcel->name() + " [" + (parcel->shared_data()->lightweight() ? "lightweight " : "") +
           kind_text(parcel->kind()) + "]\n";
  // Features filed with this instance come before those filed with its shared contents; unnamed
  // ones are left out.
  std::vector<FEATURE*> features = parcel->features();
  const auto& shared = parcel->shared_data()->features();
  features.insert(features.end(), shared.begin(), shared.end());
  for (const FEATURE* f : features)
    if (!f->name().empty()) out += indent + "  \"" + f->name() + "\" [feature]\n";
  // Recursing through the contents shows shared children again under every instance that reaches
  // them.
  for (const NPARCEL* c : parcel->shared_data()->children()) tree_lines(c, depth + 1, out);
}

std::string MODEL::tree_text() const {
  std::string out;
  tree_lines(m_root, 0, out);
  return out;
}

MODEL& hx_model() {
  // Made on the first call and kept for the program's life.
  static MODEL model;
  return model;
}
