// progress.h: the host's progress bar as native code sees it. Long operations
// (the facet readers, the 3MF adapter's load and save, the body factory, the
// deviation measurement) advance it by ticks; the host draws it.
// It only counts: no drawing, no timing, no cancellation (see break_status.h).
#pragma once

class PROGRESS {
public:
  explicit PROGRESS(int max_ticks = 100) : m_max_ticks(max_ticks) {}

  // Advances the bar by n ticks; the count may pass the maximum (the host
  // shows a full bar then), and a negative n moves it back.
  void add_ticks(int n) { m_ticks += n; }
  void set_max_ticks(int n) { m_max_ticks = n; }

  int ticks() const { return m_ticks; }
  int max_ticks() const { return m_max_ticks; }

private:
  int m_ticks = 0;
  int m_max_ticks;
};
