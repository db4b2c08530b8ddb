// lisp.h: the host's Lisp runtime interface, as native module code sees it.
// Lisp values are LAOBJ*; native Lisp functions take their arguments from the
// value stack (vs_base .. vs_top) and leave one result at vs_base.
//
// Errors: every function here that signals a Lisp error does so by throwing
// VKL_UNWIND_INFO through the C++ frames, so destructors run; the runtime
// resumes the Lisp unwinding once the native function has returned. Native
// code may catch VKL_UNWIND_INFO with catch (...) to stop it.
//
// Memory: the Lisp collector does not scan the C++ heap. Keep Lisp objects
// on the value stack, in Lisp variables or in local variables for the length
// of a call; symbols and keywords are always safe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

union cl_lispunion;
using LAOBJ = cl_lispunion;

struct MOD_INFO;
struct ENTITY_TYPE;
struct ecl_frame;
struct POSITION3;
struct VECTOR3;
class TRANSFORM3;

#ifndef HX_LISP_INTERNAL  // ECL's own headers name these too
extern LAOBJ* Cnil;
extern LAOBJ* Ct;
#endif
extern LAOBJ* Sstring;   // the type symbols STRING, LIST, KEYWORD, NUMBER, FIXNUM
extern LAOBJ* Slist;
extern LAOBJ* Skeyword;
extern LAOBJ* Snumber;
extern LAOBJ* Sfixnum;

// ---- value stack -----------------------------------------------------------
extern LAOBJ** vs_base;
extern LAOBJ** vs_top;
extern LAOBJ** vs_limit;
[[noreturn]] void vs_overflow();

// Stores v as the only value of the running native function.
void vs_return(LAOBJ* v);

// ---- native functions ------------------------------------------------------
using NATIVE_FN = void (*)();
enum SYM_STATUS { SYM_INTERNAL = 1, SYM_EXTERNAL = 2 };
// Interns name in package (exported when status is SYM_EXTERNAL) and makes it
// name a Lisp function that calls fn with its arguments on the value stack.
LAOBJ* make_package_function(const char* name, NATIVE_FN fn, LAOBJ* package, int status);

namespace VS {
[[noreturn]] void check_arg_failed(int expected);
}
[[noreturn]] void too_few_arguments();
[[noreturn]] void too_many_arguments();
// Checks min <= count <= max (max < 0: no upper bound).
void check_args(int min, int max);

// Parses keyword arguments from base to vs_top: afterwards base[i] holds the
// value of keys[i] (NIL when absent) and base[n + i] whether it was given;
// vs_top = base + 2n. An odd count or, unless allow_other_keys, an unknown key
// is a Lisp error. The first occurrence of a key wins.
void parse_key(LAOBJ** base, bool allow_other_keys, bool reserved, int n, ...);

// ---- errors ----------------------------------------------------------------
// The C++ face of a Lisp non-local exit passing through native code.
class VKL_UNWIND_INFO {
public:
  explicit VKL_UNWIND_INFO(ecl_frame* frame) : m_frame(frame) {}
  ecl_frame* frame() const { return m_frame; }

private:
  ecl_frame* m_frame;
};

#ifndef HX_LISP_INTERNAL
// Signals a simple error; fmt is a format control ("~A"), then nargs LAOBJ*.
[[noreturn]] void FEerror(const char* fmt, int nargs, ...);
[[noreturn]] void FEwrong_type_argument(LAOBJ* type, LAOBJ* value);
#endif
// The same, for code that has only a list of arguments.
[[noreturn]] void hx_signal_error(const char* fmt, int nargs, LAOBJ* const* args);
[[noreturn]] void hx_wrong_type(LAOBJ* type, LAOBJ* value);
void check_type_keyword(LAOBJ** slot);
void check_type(LAOBJ* value, LAOBJ* type);
// Hands a host error to the host's error report (code 0 with a record); a
// cause, when known, is shown with the record's message.
void qo_vkl_set_error(LAOBJ* ignored, MOD_INFO* info, int code, const std::string& cause = {});
// A bare error code, with the text that says what failed and why when known.
void qo_vkl_set_error(LAOBJ* ignored, int code, const std::string& detail = {});

// ---- packages and symbols --------------------------------------------------
// Makes a package, or gives the existing one of that name (adding nicknames).
LAOBJ* make_package(LAOBJ* name, LAOBJ* nicknames, LAOBJ* uselist, int, int, bool);
LAOBJ* find_package(LAOBJ* name);
LAOBJ* find_symbol(LAOBJ* name, LAOBJ* package);
LAOBJ* find_symbol(const char* name, LAOBJ* package);
// Interns name in package; with a type the symbol is typed: handles made
// with it carry that host entity type.
LAOBJ* vkl_find_symbol(const char* name, LAOBJ* package, const ENTITY_TYPE* type = nullptr);
const ENTITY_TYPE* symbol_entity_type(LAOBJ* symbol);
LAOBJ* make_keyword(const char* name);
LAOBJ* make_keyword(const wchar_t* name);
LAOBJ* symbol_name(LAOBJ* symbol);
LAOBJ* symbol_value(LAOBJ* symbol);
LAOBJ* vkl_default_uselist();
LAOBJ* frame2_package();
LAOBJ* lisp_package(const char* name);  // find_package by C name, NIL when absent
bool keywordp(LAOBJ* x);
bool stringp(LAOBJ* x);
bool realp(LAOBJ* x);  // what object_to_double takes

// ---- conversions -----------------------------------------------------------
std::wstring object_to_string(LAOBJ* x);    // type error unless a string
int object_to_int(LAOBJ* x);                // type error unless a fixnum in range
double object_to_double(LAOBJ* x);          // any real number
LAOBJ* make_simple_string(const wchar_t* text);
LAOBJ* make_simple_string(const std::wstring& text);
LAOBJ* make_simple_string_utf8(const std::string& text);
LAOBJ* make_fixnum(int64_t value);
LAOBJ* make_longfloat(double value);
LAOBJ* make_cons(LAOBJ* car, LAOBJ* cdr);
LAOBJ* list(int n, ...);
LAOBJ* kar(LAOBJ* x);   // car of a list (NIL of NIL); type error otherwise
LAOBJ* kdr(LAOBJ* x);
bool consp(LAOBJ* x);
bool null(LAOBJ* x);

// A list argument's items, the one way native code walks a list it is given:
//   for (LAOBJ* item : list_items(x)) ...
// x is checked first by a bounded walk (a second pointer at half speed meets
// the first on a circle), so a circular list, a dotted list or anything but
// a list is a Lisp error before anything is done: a plain walk would never
// end on a circle, deaf to the user break. The loop takes at most the count
// found, whatever is done to the list meanwhile.
class LIST_ITEMS {
public:
  class ITERATOR {
  public:
    ITERATOR(LAOBJ* cell, std::size_t left) : m_cell(cell), m_left(left) {}
    LAOBJ* operator*() const { return kar(m_cell); }
    ITERATOR& operator++() {
      m_cell = kdr(m_cell);
      --m_left;
      return *this;
    }
    bool operator!=(const ITERATOR& o) const { return m_left != o.m_left; }

  private:
    LAOBJ* m_cell;
    std::size_t m_left;
  };
  LIST_ITEMS(LAOBJ* list, std::size_t length) : m_list(list), m_length(length) {}
  ITERATOR begin() const { return {m_list, m_length}; }
  ITERATOR end() const { return {nullptr, 0}; }
  std::size_t size() const { return m_length; }

private:
  LAOBJ* m_list;
  std::size_t m_length;
};
// The length of x as a proper list (0 for NIL); the Lisp errors above.
std::size_t proper_list_length(LAOBJ* x);
inline LIST_ITEMS list_items(LAOBJ* x) { return LIST_ITEMS(x, proper_list_length(x)); }

// 3D points and transformations (host/lsp/geometry.lsp). A point is a new
// FRAME2::GPNT3D of double floats; reading takes any real coordinates and
// signals a type error for anything but a GPNT3D. A transformation is a
// G5::TRANSFORMATION-3D (what G5::MAKE-MATRIX-3D makes), read and written in
// the TRANSFORM3 convention of geometry.h; its scale multiplies the linear part.
LAOBJ* make_gpnt3d(const POSITION3& p);
POSITION3 object_to_POSITION3(LAOBJ* x);
VECTOR3 object_to_VECTOR3(LAOBJ* x);
LAOBJ* make_transf(const TRANSFORM3& t);
TRANSFORM3 object_to_transf(LAOBJ* x);

// Typed handles: a Lisp structure of the type the symbol names, whose first
// slot is the integer address. The same form serves host entities (typed
// symbols), host structures (FRAME2::PROGRESS) and module structures.
LAOBJ* make_ptr(const void* address, LAOBJ* type_symbol);
void* object_to_NonEntity_ptr(LAOBJ* x, LAOBJ* type_symbol);
// Calls the function named by function_symbol with object once the
// collector finds object unreachable.
void hx_set_finalizer(LAOBJ* object, LAOBJ* function_symbol);
// The live entity behind a handle whose entity type is the typed symbol's
// type or derives from it; a Lisp error for any other object, another
// type, or an entity that no longer exists.
class ENTITY;
ENTITY* object_to_ENTITY_ptr(LAOBJ* x, LAOBJ* typed_symbol);
// The same entity, or null (no error) for any other object, another type or
// an entity that no longer exists: for tests that answer NIL to what is not
// the entity they ask about.
ENTITY* live_entity_or_null(LAOBJ* x, LAOBJ* typed_symbol);

// ---- calls into Lisp -------------------------------------------------------
LAOBJ* ifuncall1(LAOBJ* function_symbol, LAOBJ* arg);
#ifndef HX_LISP_INTERNAL
LAOBJ* funcall(int narg, LAOBJ* function, ...);
#endif
LAOBJ* hx_funcall(int narg, LAOBJ* function, LAOBJ* const* args);
// Evaluates a form read from text in the given package (NIL: current).
LAOBJ* eval_string(const std::string& text);
std::string princ_to_string(LAOBJ* x);
std::string prin1_to_string(LAOBJ* x);

// The report of the last Lisp error signalled under the host's top level
// (what a caught VKL_UNWIND_INFO was about); empty when none.
std::string hx_last_lisp_error_text();
