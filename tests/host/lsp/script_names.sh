#!/bin/sh
# formvane runs a script by the name the shell gives it: blanks, quotes and
# characters past ASCII (two, three and four bytes of UTF-8) in the name, and
# reports a script that does not exist.
# Usage: script_names.sh FORMVANE
set -u
fv=$1
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
fail=0
for name in "sp ace.lsp" "quo\"te 'apos'.lsp" "donnée.lsp" "数据.lsp" "😀 face.lsp"; do
  printf '(princ :ran-it)\n' > "$dir/$name"
  out=$(FORMVANE_HOME=$dir/home timeout 60 "$fv" "$dir/$name" 2>&1)
  status=$?
  [ $status -eq 0 ] || { echo "$name: status $status: $out"; fail=1; }
  case "$out" in *RAN-IT*) ;; *) echo "$name: not run: $out"; fail=1 ;; esac
done
out=$(FORMVANE_HOME=$dir/home timeout 60 "$fv" "$dir/missing é.lsp" 2>&1)
status=$?
[ $status -eq 1 ] || { echo "missing script: status $status: $out"; fail=1; }
[ $fail -eq 0 ] && echo "script names: ok"
