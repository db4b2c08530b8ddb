#!/bin/sh
# A user's customization file that fails does not stop the module from
# starting: the host starts, reports the file, and the factory values hold.
# Usage: broken_customization.sh FORMVANE
set -u
fv=$1
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
mkdir -p "$home/user/zorvex"
printf '(error "user file broken")\n' > "$home/user/zorvex/customize.lsp"
out=$(FORMVANE_HOME=$home "$fv" -e '(princ (list :started zorvex:*zvx-face-count-limit*))' 2>&1)
status=$?
[ $status -eq 0 ] || { echo "exit status $status: $out"; exit 1; }
case "$out" in *"(:STARTED 157000)"*) ;; *) echo "module not started: $out"; exit 1 ;; esac
case "$out" in *"$home/user/zorvex/customize.lsp"*"user file broken"*) ;; *) echo "not reported: $out"; exit 1 ;; esac
echo "broken customization: ok"
