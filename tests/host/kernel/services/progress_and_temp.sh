#!/bin/sh
# formvane's progress bar is drawn on a terminal and not into a file, and the
# host's private temporary folder is gone once formvane has ended.
# Usage: progress_and_temp.sh FORMVANE
set -u
fv=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
bar='(let ((b (frame2::create-progress-bar))) (frame2::set-max-progress-ticks b 200) (frame2::add-progress-ticks b 100) (frame2::finalize-progress-bar b))'

# Standard error on a terminal (script gives the program a pseudo-terminal).
script -qec "\"$fv\" -e '$bar'" /dev/null > "$work/tty.txt" 2>&1 || { echo "terminal run failed"; exit 1; }
grep -q '\] 50%' "$work/tty.txt" || { echo "no bar on a terminal:"; cat "$work/tty.txt"; exit 1; }

# Standard error into a file: no bar.
"$fv" -e "$bar" > "$work/out.txt" 2> "$work/err.txt" || { echo "file run failed"; exit 1; }
if grep -q '%' "$work/err.txt"; then echo "a bar went into a file:"; cat "$work/err.txt"; exit 1; fi

# The temporary folder is private while the host runs and removed afterwards.
"$fv" -e '(progn (format t "~A~%" (frame2::inquire-unique-filename (frame2::inquire-temporary-directory) :extension ".stl")) (values))' \
  > "$work/temp.txt" 2>&1 || { echo "temp run failed"; exit 1; }
file=$(head -n 1 "$work/temp.txt")
case "$file" in *.stl) ;; *) echo "no file name: $file"; exit 1 ;; esac
[ ! -e "$(dirname "$file")" ] || { echo "temporary folder left behind: $(dirname "$file")"; exit 1; }
echo "progress and temp: ok"
