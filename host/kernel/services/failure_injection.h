// failure_injection.h: for tests only. Makes the n-th call of a named kernel
// operation ("copy_faces", "closest_point", ...) raise HX_EXCEPTION with the
// host's generic record, so that a caller's failure road can be driven. Off by
// default; while nothing is armed an operation tests one flag.
// Callers: kernel operations (hx_failure_point at their start); tests.
#pragma once

namespace hx_failure_detail {
extern bool armed;
void check(const char* operation);
}  // namespace hx_failure_detail

// Arms operation: its n-th call from now (1: the next one) raises, once.
// n < 1 disarms it. Several operations may be armed at a time.
void hx_fail_call(const char* operation, int n);
// Disarms every operation.
void hx_fail_none();

inline void hx_failure_point(const char* operation) {
  if (hx_failure_detail::armed) hx_failure_detail::check(operation);
}
