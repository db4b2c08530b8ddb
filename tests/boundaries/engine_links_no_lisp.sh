#!/bin/sh
# engine_links_no_lisp.sh NM LISP_FILE... -- ENGINE_ARCHIVE...
# Fails when an engine library needs a symbol that only the Lisp side
# defines: ECL's own (ecl_, cl_, si_), or one defined by the host's Lisp
# runtime or a module glue library (the LISP_FILEs: objects and archives).
# Prints each such symbol with the library that needs it.
set -eu
nm_tool=$1; shift
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
: > "$tmp/lisp"
while [ "$#" -gt 0 ] && [ "$1" != "--" ]; do
  case "$1" in *.o|*.a) "$nm_tool" -g --defined-only -P "$1" 2>/dev/null | awk 'NF>=2 && $2 ~ /^[TDBR]$/ {print $1}' >> "$tmp/lisp" ;; esac
  shift
done
[ "$#" -gt 0 ] && shift
sort -u "$tmp/lisp" -o "$tmp/lisp"
status=0
for lib in "$@"; do
  "$nm_tool" -u -P "$lib" | awk 'NF>=2 && $1 !~ /:$/ {print $1}' | sort -u > "$tmp/needed"
  comm -12 "$tmp/needed" "$tmp/lisp" > "$tmp/bad"
  grep -E '^(ecl_|cl_|si_)' "$tmp/needed" >> "$tmp/bad" || true
  if [ -s "$tmp/bad" ]; then
    status=1
    sort -u "$tmp/bad" | sed "s|^|$(basename "$lib") needs Lisp: |"
  fi
done
[ "$status" -eq 0 ] && echo "engine libraries link no Lisp"
exit "$status"
