// lisp.cpp: values, conversions, packages and symbols of the host's Lisp,
// over ECL. Every call that may signal runs under hx_protect.
#include "host/lisp/runtime/protect.h"  // first: it sets up ECL for this file
#include "host/kernel/brep/entity.h"
#include "host/lisp/bindings/entity_handles.h"
#include "host/kernel/services/error_report.h"

#include <cmath>
#include <limits>
#include <unordered_map>

LAOBJ* Sstring = nullptr;
LAOBJ* Slist = nullptr;
LAOBJ* Skeyword = nullptr;
LAOBJ* Snumber = nullptr;
LAOBJ* Sfixnum = nullptr;

cl_object hx_interned(cl_object& slot, const char* name, const char* package) {
  if (!slot) slot = ecl_make_symbol(name, package);
  return slot;
}

namespace {
cl_object cl_sym(const char* name) { return ecl_make_symbol(name, "COMMON-LISP"); }

// Typed symbols: the host entity type a symbol names. Symbols are interned,
// so the map never holds the only reference.
std::unordered_map<cl_object, const ENTITY_TYPE*>& typed_symbols() {
  static std::unordered_map<cl_object, const ENTITY_TYPE*> m;
  return m;
}
}  // namespace

void hx_init_lisp_symbols() {
  Sstring = cl_sym("STRING");
  Slist = cl_sym("LIST");
  Skeyword = cl_sym("KEYWORD");
  Snumber = cl_sym("NUMBER");
  Sfixnum = cl_sym("FIXNUM");
  hx_sym.error = cl_sym("ERROR");
  hx_sym.format = cl_sym("FORMAT");
  hx_sym.load_truename = cl_sym("*LOAD-TRUENAME*");
  hx_sym.load_pathname = cl_sym("*LOAD-PATHNAME*");
  hx_sym.package = cl_sym("*PACKAGE*");
}

// ---- errors ----------------------------------------------------------------

void hx_signal_error(const char* fmt, int nargs, LAOBJ* const* args) {
  cl_object list = ECL_NIL;
  for (int i = nargs - 1; i >= 0; --i) list = ecl_cons(args[i], list);
  list = ecl_cons(ecl_make_simple_base_string(fmt, -1), list);
  hx_apply(hx_sym.error, list);
  throw VKL_UNWIND_INFO(nullptr);  // not reached: ERROR does not return
}

void hx_wrong_type(LAOBJ* type, LAOBJ* value) {
  cl_object args = cl_list(5, ecl_make_symbol("TYPE-ERROR", "COMMON-LISP"),
                           ecl_make_keyword("DATUM"), value, ecl_make_keyword("EXPECTED-TYPE"), type);
  hx_apply(hx_sym.error, args);
  throw VKL_UNWIND_INFO(nullptr);
}

void check_type_keyword(LAOBJ** slot) {
  if (!ecl_keywordp(*slot)) hx_wrong_type(Skeyword, *slot);
}

void check_type(LAOBJ* value, LAOBJ* type) {
  cl_object args = cl_list(2, value, type);
  if (hx_apply(cl_sym("TYPEP"), args) == ECL_NIL) hx_wrong_type(type, value);
}

void qo_vkl_set_error(LAOBJ*, MOD_INFO* info, int code, const std::string& cause) {
  hx_report_error(info, code, cause);
}
void qo_vkl_set_error(LAOBJ*, int code, const std::string& detail) { hx_report_error(nullptr, code, detail); }

// ---- packages and symbols --------------------------------------------------

LAOBJ* find_package(LAOBJ* name) { return ecl_find_package_nolock(name); }

LAOBJ* lisp_package(const char* name) {
  return ecl_find_package_nolock(ecl_make_simple_base_string(name, -1));
}

LAOBJ* make_package(LAOBJ* name, LAOBJ* nicknames, LAOBJ* uselist, int, int, bool) {
  // An existing package is kept, so that a second initialization after a
  // failed one finds what the first made.
  cl_object existing = ecl_find_package_nolock(name);
  if (existing != ECL_NIL) return existing;
  cl_object args = cl_list(5, name, ecl_make_keyword("NICKNAMES"), nicknames, ecl_make_keyword("USE"), uselist);
  return hx_apply(cl_sym("MAKE-PACKAGE"), args);
}

LAOBJ* find_symbol(LAOBJ* name, LAOBJ* package) {
  int flag = 0;
  cl_object s = ecl_find_symbol(name, package, &flag);
  return flag ? s : ECL_NIL;
}

LAOBJ* find_symbol(const char* name, LAOBJ* package) {
  return find_symbol(ecl_make_simple_base_string(name, -1), package);
}

LAOBJ* vkl_find_symbol(const char* name, LAOBJ* package, const ENTITY_TYPE* type) {
  cl_object s = hx_protect_call([&] {
    int flag = 0;
    return ecl_intern(ecl_make_simple_base_string(name, -1), package, &flag);
  });
  if (type) typed_symbols()[s] = type;
  return s;
}

const ENTITY_TYPE* symbol_entity_type(LAOBJ* symbol) {
  auto it = typed_symbols().find(symbol);
  return it == typed_symbols().end() ? nullptr : it->second;
}

LAOBJ* make_keyword(const char* name) { return ecl_make_keyword(name); }

LAOBJ* make_keyword(const wchar_t* name) {
  int flag = 0;
  return ecl_intern(make_simple_string(name), cl_core.keyword_package, &flag);
}

LAOBJ* symbol_name(LAOBJ* symbol) { return ecl_symbol_name(symbol); }
LAOBJ* symbol_value(LAOBJ* symbol) { return ecl_symbol_value(symbol); }

LAOBJ* vkl_default_uselist() {
  return cl_list(1, ecl_make_simple_base_string("LISP", -1));
}

LAOBJ* frame2_package() { return lisp_package("FRAME2"); }

bool keywordp(LAOBJ* x) { return ecl_keywordp(x); }
bool stringp(LAOBJ* x) { return ecl_stringp(x); }
bool realp(LAOBJ* x) { return cl_realp(x) != ECL_NIL; }

// ---- conversions -----------------------------------------------------------

std::wstring object_to_string(LAOBJ* x) {
  if (!ecl_stringp(x)) hx_wrong_type(Sstring, x);
  cl_index n = ecl_length(x);
  std::wstring out;
  out.resize(n);
  for (cl_index i = 0; i < n; ++i) out[i] = static_cast<wchar_t>(ecl_char(x, i));
  return out;
}

int object_to_int(LAOBJ* x) {
  if (!ECL_FIXNUMP(x)) hx_wrong_type(Sfixnum, x);
  cl_fixnum v = ecl_fixnum(x);
  if (v < std::numeric_limits<int>::min() || v > std::numeric_limits<int>::max()) hx_wrong_type(Sfixnum, x);
  return static_cast<int>(v);
}

double object_to_double(LAOBJ* x) {
  if (cl_realp(x) == ECL_NIL) hx_wrong_type(cl_sym("REAL"), x);
  return ecl_to_double(x);
}

LAOBJ* make_simple_string(const wchar_t* text) {
  size_t n = std::char_traits<wchar_t>::length(text);
  cl_object s = ecl_alloc_simple_extended_string(n);
  for (size_t i = 0; i < n; ++i) ecl_char_set(s, i, static_cast<ecl_character>(text[i]));
  return s;
}

LAOBJ* make_simple_string(const std::wstring& text) {
  cl_object s = ecl_alloc_simple_extended_string(text.size());
  for (size_t i = 0; i < text.size(); ++i) ecl_char_set(s, i, static_cast<ecl_character>(text[i]));
  return s;
}

LAOBJ* make_simple_string_utf8(const std::string& text) { return make_simple_string(hx_widen(text)); }

LAOBJ* make_fixnum(int64_t value) { return ecl_make_int64_t(value); }
LAOBJ* make_longfloat(double value) { return ecl_make_double_float(value); }
LAOBJ* make_cons(LAOBJ* car, LAOBJ* cdr) { return ecl_cons(car, cdr); }

LAOBJ* list(int n, ...) {
  LAOBJ* items[64];
  if (n > 64) n = 64;
  va_list ap;
  va_start(ap, n);
  for (int i = 0; i < n; ++i) items[i] = va_arg(ap, LAOBJ*);
  va_end(ap);
  cl_object l = ECL_NIL;
  for (int i = n - 1; i >= 0; --i) l = ecl_cons(items[i], l);
  return l;
}

bool consp(LAOBJ* x) { return ECL_CONSP(x); }
bool null(LAOBJ* x) { return Null(x); }

LAOBJ* kar(LAOBJ* x) {
  if (Null(x)) return ECL_NIL;
  if (!ECL_CONSP(x)) hx_wrong_type(Slist, x);
  return ECL_CONS_CAR(x);
}

LAOBJ* kdr(LAOBJ* x) {
  if (Null(x)) return ECL_NIL;
  if (!ECL_CONSP(x)) hx_wrong_type(Slist, x);
  return ECL_CONS_CDR(x);
}

std::size_t proper_list_length(LAOBJ* x) {
  if (Null(x)) return 0;
  if (!ECL_CONSP(x)) hx_wrong_type(Slist, x);
  std::size_t n = 0;
  cl_object fast = x, slow = x;
  for (;;) {
    // The circle is not printed: printing it would not end either.
    if (Null(fast)) return n;
    if (!ECL_CONSP(fast)) hx_signal_error("A dotted list ending in ~S is given where a proper list is required", 1, &fast);
    fast = ECL_CONS_CDR(fast);
    ++n;
    if ((n & 1) == 0) {
      slow = ECL_CONS_CDR(slow);
      if (slow == fast) hx_signal_error("A circular list is given where a proper list is required", 0, nullptr);
    }
  }
}

// ---- typed handles ---------------------------------------------------------

namespace {
// Symbols found once: a handle is read once per face of a large set, also
// by the finalizer of a surface handle (interned at boot as well, by
// hx_init_handle_symbols).
cl_object g_structure_ref = nullptr;
cl_object g_handles = nullptr;
cl_object g_kernel_handle_type = nullptr;

cl_object structure_ref_symbol() { return hx_interned(g_structure_ref, "STRUCTURE-REF", "SI"); }

cl_object handle_slot(cl_object handle, int slot) {
  return hx_apply(structure_ref_symbol(),
                  cl_list(3, handle, si_structure_name(handle), ecl_make_fixnum(slot)));
}

cl_object handle_class(LAOBJ* type_symbol) {
  cl_object cls = hx_apply(cl_sym("FIND-CLASS"), cl_list(2, type_symbol, ECL_NIL));
  if (cls == ECL_NIL) {
    LAOBJ* s = type_symbol;
    hx_signal_error("~S names no handle structure", 1, &s);
  }
  return cls;
}

// ECL's weak tables keep an entry whose value the collector took as a used
// slot, and grow (leaving such entries behind) only as their live count
// grows. A session makes and drops handles by the thousand (the faces of
// every load) and filled the table with such entries: a lookup of a new
// address then walked every slot, and a body's faces took seconds. So once
// as many handles were added as the table has slots, it is made again from
// its live entries (the same handles, so they stay EQ).
cl_object g_renew_handles = nullptr;
std::size_t g_handles_added = 0;

void renew_clogged_handles(cl_object table) {
  if (++g_handles_added < std::size_t(ecl_fixnum(cl_hash_table_size(table)))) return;
  g_handles_added = 0;
  hx_apply(hx_interned(g_renew_handles, "%RENEW-HANDLES", "G5"), ECL_NIL);
}

// The one handle of a live entity, under the structure of its own type: the
// table's when its serial is the entity's, else a new one in its place.
cl_object entity_handle(const ENTITY* e, LAOBJ* type_symbol) {
  const std::uint64_t serial = ENTITY::handle_serial(e);
  cl_object key = ecl_make_unsigned_integer(reinterpret_cast<cl_index>(e));
  cl_object table = ecl_symbol_value(hx_interned(g_handles, "*HANDLES*", "G5"));
  cl_object h = serial ? ecl_gethash_safe(key, table, ECL_NIL) : ECL_NIL;
  if (h != ECL_NIL && ecl_equal(handle_slot(h, 1), ecl_make_unsigned_integer(serial))) return h;
  LAOBJ* own = entity_handle_symbol(e);
  h = si_make_structure(3, handle_class(own ? own : type_symbol), key, ecl_make_unsigned_integer(serial));
  if (serial) {
    ecl_sethash(key, table, h);
    renew_clogged_handles(table);
  }
  return h;
}
}  // namespace

namespace {
cl_object kernel_handle_type() { return hx_interned(g_kernel_handle_type, "ENTITY", "G5"); }

// Whether a typed symbol names a kernel entity handle (G5::ENTITY and the
// structures that include it); the model's objects have handles of their own.
bool names_kernel_handle(LAOBJ* type_symbol) {
  static std::unordered_map<cl_object, bool> known;
  auto it = known.find(type_symbol);
  if (it != known.end()) return it->second;
  const bool kernel = symbol_entity_type(type_symbol) && cl_find_class(2, type_symbol, ECL_NIL) != ECL_NIL &&
                      cl_subtypep(2, type_symbol, kernel_handle_type()) != ECL_NIL;
  return known[type_symbol] = kernel;
}
}  // namespace

void hx_init_handle_symbols() {
  structure_ref_symbol();
  hx_interned(g_handles, "*HANDLES*", "G5");
  hx_interned(g_renew_handles, "%RENEW-HANDLES", "G5");
  kernel_handle_type();
}

LAOBJ* make_ptr(const void* address, LAOBJ* type_symbol) {
  if (address && names_kernel_handle(type_symbol))
    return entity_handle(static_cast<const ENTITY*>(address), type_symbol);
  cl_object cls = handle_class(type_symbol);
  cl_object value = ecl_make_unsigned_integer(reinterpret_cast<cl_index>(address));
  return si_make_structure(2, cls, value);
}

void hx_set_finalizer(LAOBJ* object, LAOBJ* function_symbol) {
  si_set_finalizer(object, ecl_fdefinition(function_symbol));
}

void* object_to_NonEntity_ptr(LAOBJ* x, LAOBJ* type_symbol) {
  check_type(x, type_symbol);
  cl_object v = handle_slot(x, 0);
  if (!ECL_FIXNUMP(v) && cl_integerp(v) == ECL_NIL) hx_wrong_type(type_symbol, x);
  return reinterpret_cast<void*>(ecl_to_unsigned_integer(v));
}

namespace {
enum class HANDLE_STATE { WRONG_TYPE, DEAD, LIVE };

HANDLE_STATE read_handle(LAOBJ* x, LAOBJ* typed_symbol, ENTITY*& address) {
  const ENTITY_TYPE* wanted = symbol_entity_type(typed_symbol);
  if (!wanted || si_structurep(x) == ECL_NIL) return HANDLE_STATE::WRONG_TYPE;
  cl_object v = handle_slot(x, 0);
  if (cl_integerp(v) == ECL_NIL) return HANDLE_STATE::WRONG_TYPE;
  const bool kernel_handle = cl_typep(2, x, kernel_handle_type()) != ECL_NIL;
  // Other handles are structures named by a typed symbol; any other
  // structure whose first slot is an integer (a point of integer
  // coordinates) would read as the handle of a dead entity.
  if (!kernel_handle && !symbol_entity_type(si_structure_name(x))) return HANDLE_STATE::WRONG_TYPE;
  address = reinterpret_cast<ENTITY*>(ecl_to_unsigned_integer(v));
  bool live;
  if (kernel_handle) {
    // The serial tells the entity the handle was made for from a later one
    // at the same address.
    cl_object serial = handle_slot(x, 1);
    const std::uint64_t live_serial = ENTITY::handle_serial_of(address);
    live = live_serial && ecl_equal(serial, ecl_make_unsigned_integer(live_serial));
  } else {
    live = ENTITY::is_live(address);  // the model forgets an object's handle when it dies
  }
  if (!live || address->withdrawn()) return HANDLE_STATE::DEAD;
  return address->is_a(*wanted) ? HANDLE_STATE::LIVE : HANDLE_STATE::WRONG_TYPE;
}
}  // namespace

ENTITY* object_to_ENTITY_ptr(LAOBJ* x, LAOBJ* typed_symbol) {
  ENTITY* address = nullptr;
  switch (read_handle(x, typed_symbol, address)) {
    case HANDLE_STATE::LIVE: return address;
    case HANDLE_STATE::DEAD: {
      LAOBJ* obj = x;
      hx_signal_error("~S refers to an entity that no longer exists", 1, &obj);
    }
    case HANDLE_STATE::WRONG_TYPE: break;
  }
  hx_wrong_type(typed_symbol, x);
}

ENTITY* live_entity_or_null(LAOBJ* x, LAOBJ* typed_symbol) {
  ENTITY* address = nullptr;
  return read_handle(x, typed_symbol, address) == HANDLE_STATE::LIVE ? address : nullptr;
}

// ---- calls into Lisp -------------------------------------------------------

LAOBJ* ifuncall1(LAOBJ* function_symbol, LAOBJ* arg) {
  return hx_apply(function_symbol, ecl_list1(arg));
}

LAOBJ* hx_funcall(int narg, LAOBJ* function, LAOBJ* const* args) {
  cl_object l = ECL_NIL;
  for (int i = narg - 1; i >= 0; --i) l = ecl_cons(args[i], l);
  return hx_apply(function, l);
}

LAOBJ* eval_string(const std::string& text) {
  cl_object form = hx_apply(ecl_make_symbol("READ-FROM-STRING", "COMMON-LISP"),
                            ecl_list1(make_simple_string_utf8(text)));
  return hx_apply(ecl_make_symbol("EVAL", "COMMON-LISP"), ecl_list1(form));
}

namespace {
std::string lisp_string_to_utf8(cl_object s) { return hx_narrow(object_to_string(s)); }
}  // namespace

std::string princ_to_string(LAOBJ* x) {
  return lisp_string_to_utf8(hx_apply(cl_sym("PRINC-TO-STRING"), ecl_list1(x)));
}

std::string prin1_to_string(LAOBJ* x) {
  return lisp_string_to_utf8(hx_apply(cl_sym("PRIN1-TO-STRING"), ecl_list1(x)));
}

std::string hx_last_lisp_error_text() {
  cl_object v = ecl_symbol_value(ecl_make_symbol("*LAST-ERROR-TEXT*", "FORMVANE"));
  return ecl_stringp(v) ? hx_narrow(object_to_string(v)) : std::string();
}
