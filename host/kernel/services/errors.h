// errors.h: the host kernel's error records and the exception that carries one.
// A module reports a failure by raising its MOD_INFO; the module manager
// keeps one record per registered module. Nothing here knows about Lisp.
#pragma once

struct MODULE_RECORD;

// A host error record: identifies the module that raised; null means success.
struct MOD_INFO {
  MODULE_RECORD* module;

  // Raises this record through the throw callback of its module; never returns.
  [[noreturn]] void throw_error();
};

// Base of every exception the host throws across module code.
class THROWABLE {
public:
  virtual ~THROWABLE() = default;
};

// Carries a module error record to whoever catches at the Lisp boundary.
class HX_EXCEPTION : public THROWABLE {
public:
  explicit HX_EXCEPTION(MOD_INFO* info) : m_info(info) {}
  MOD_INFO* info() const { return m_info; }

private:
  MOD_INFO* m_info;
};
