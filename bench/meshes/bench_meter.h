// bench_meter.h: what the benchmarks read of their own process (Linux): the
// resident size and its peak per phase, processor and user time.
#pragma once

namespace bench_meshes {

/// A size field of /proc/self/status ("VmRSS:", "VmHWM:") in MB; 0 if absent.
double status_mb(const char* field);

/// Starts a phase: resets the peak resident size and answers the resident
/// size at the start.
double reset_peak();

/// The peak resident size since the last reset, in MB.
double peak_mb();

/// The peak resident size of the whole run, in MB (never reset).
long peak_rss_mb();

/// Processor time of this process: steadier than wall time on a shared machine.
double cpu_seconds();

/// Its user part, without the system's clearing of fresh pages (which on a
/// loaded virtual machine can cost more than the work).
double user_seconds();

}  // namespace bench_meshes
