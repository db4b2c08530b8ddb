// live_counts.h: the numbers of live entities, surfaces and curves at one
// moment, for tests that check a body's teardown leaves nothing behind.
#pragma once

#include "host/kernel/brep/curve.h"
#include "host/kernel/brep/entity.h"
#include "host/kernel/brep/surface.h"

#include <gtest/gtest.h>

#include <cstddef>

struct LIVE_COUNTS {
  std::size_t entities = ENTITY::live_count();
  std::size_t surfaces = surface::live_count();
  std::size_t curves = curve::live_count();
};

inline void expect_back_to(const LIVE_COUNTS& before) {
  EXPECT_EQ(ENTITY::live_count(), before.entities);
  EXPECT_EQ(surface::live_count(), before.surfaces);
  EXPECT_EQ(curve::live_count(), before.curves);
}
