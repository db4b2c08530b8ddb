// gcc_shuffle.h: GCC's __builtin_shuffle for clang, lane by lane, so that the
// fuzz build (clang only) compiles the fitters' vector code; forced into the
// fitters' sources by tests/fuzz/CMakeLists.txt. Slow, and the same lanes.
#pragma once

#if defined(__clang__)
template <class V, class M>
V __builtin_shuffle(V a, V b, M mask) {
  constexpr int n = int(sizeof(V) / sizeof(a[0]));
  V r;
  for (int i = 0; i < n; ++i) {
    const int k = int(mask[i] & (2 * n - 1));
    r[i] = k < n ? a[k] : b[k - n];
  }
  return r;
}
#endif
