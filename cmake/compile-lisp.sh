#!/usr/bin/env bash
# compile-lisp.sh ECL OUTDIR PRELUDE(comma separated) SOURCE...
# Compiles the sources with ECL into position-independent objects and writes,
# for each, the C++ file that exports its named set-up entry.
set -euo pipefail
ecl=$1; outdir=$2; prelude=$3; shift 3
here=$(cd "$(dirname "$0")" && pwd)
log=$outdir/compile.log
if ! "$ecl" --norc --load "$here/compile-lisp.lsp" --eval "(zorvex-build:main \"$outdir\" \"$prelude\" $(printf '"%s" ' "$@"))" >"$log" 2>&1; then
  cat "$log" >&2
  exit 1
fi
# Warnings of the compiler are shown, not hidden in the log.
grep -E '^;;; (Warning|Style warning|Error)' -A3 "$log" >&2 || true
for src in "$@"; do
  base=$(basename "$src"); base=${base%.*}
  entry=$(nm "$outdir/$base.o" | awk '$2 == "T" && $3 ~ /^_ecl/ {print $3}')
  [ -n "$entry" ] || { echo "no entry in $base.o" >&2; exit 1; }
  name=$base
  [[ $name =~ ^[0-9] ]] && name="X${name:1}"
  cat > "$outdir/${base}_entry.cpp.tmp" <<CPP
// Generated from $base by compile-lisp.sh: the named set-up entry of the file.
#include "host/lisp/runtime/loader.h"
extern "C" void $entry(LAOBJ*);
extern "C" __attribute__((visibility("default"))) void ${name}_initialize(char* data, int size, LAOBJ** vector) {
  hx_run_compiled_file($entry, data, size, vector);
}
CPP
  mv "$outdir/${base}_entry.cpp.tmp" "$outdir/${base}_entry.cpp"
done
