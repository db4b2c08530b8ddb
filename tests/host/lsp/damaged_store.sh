#!/bin/sh
# A damaged persistent-data file never stops the host from starting: a file
# with #n= labels (a circular list) or nested tens of thousands deep is
# reported, read as empty and kept as .damaged at the next write; a sound
# file whose strings and characters hold such text is read as it is. Values
# of those shapes are refused when stored.
# Usage: damaged_store.sh FORMVANE
set -u
fv=$1
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
store=$home/persistent-data.lsp
deep=$(awk 'BEGIN { for (i = 0; i < 50000; i++) printf "("; for (i = 0; i < 50000; i++) printf ")"; print "" }')
sound='(("A" "B" :C "#1=(x . #1#) ((((") ("A" "K" :C (#\( #\) #\# |#1=|)))'
fail=0
check() {  # what, file text, "damaged" or the expected value of A/K/C
  rm -f "$store" "$store.damaged"
  printf '%s\n' "$2" > "$store"
  out=$(FORMVANE_HOME=$home timeout 60 "$fv" \
        -e '(prin1 (list :started (ulx::hx-get-persistent-data "A" "K" :subkey :c)))' \
        -e '(ulx::hx-set-persistent-data "A" "N" 1 :subkey :c)' 2>&1)
  status=$?
  case "$3" in
    damaged)
      want="(:STARTED NIL)"
      [ -f "$store.damaged" ] || { echo "$1: not kept as .damaged"; fail=1; }
      case "$out" in *"is damaged and was read as empty"*) ;; *) echo "$1: not reported"; fail=1 ;; esac ;;
    *) want="(:STARTED $3)"
      [ ! -f "$store.damaged" ] || { echo "$1: a sound file was set aside"; fail=1; } ;;
  esac
  [ $status -eq 0 ] || { echo "$1: exit status $status: $out"; fail=1; }
  case "$out" in *"$want"*) ;; *) echo "$1: want $want in: $out"; fail=1 ;; esac
}
check "a circular list" '#1=(("A" "K" :C 1) . #1#)' damaged
check "a label reference" '(("A" "K" :C #1=(1 2)) ("A" "K2" :C #1#))' damaged
check "50,000 nested parentheses" "$deep" damaged
check "201 nested vectors" "$(awk 'BEGIN { for (i = 0; i < 201; i++) printf "#("; for (i = 0; i < 201; i++) printf ")"; print "" }')" damaged
check "labels and parentheses inside strings and characters" "$sound" '(#\( #\) #\# :|#1=|)'

# Values that could not be read back are refused when stored, not written.
rm -f "$store" "$store.damaged"
out=$(FORMVANE_HOME=$home timeout 60 "$fv" \
      -e '(let ((x (list 1 2))) (setf (cdr (last x)) x) (prin1 (handler-case (ulx::hx-set-persistent-data "A" "K" x :subkey :c) (error () :refused))))' \
      -e '(let ((x 0)) (dotimes (i 250) (setf x (list x))) (prin1 (handler-case (ulx::hx-set-persistent-data "A" "K" x :subkey :c) (error () :refused))))' \
      -e '(prin1 (ulx::hx-get-persistent-data "A" "K" :subkey :c))' 2>&1)
case "$out" in *":REFUSED"*":REFUSED"*NIL*) ;; *) echo "storing circular or deep values: $out"; fail=1 ;; esac
[ $fail -eq 0 ] && echo "damaged store: ok"
