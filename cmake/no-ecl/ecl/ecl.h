// Stands in front of ECL's real header for every target that must not talk
// to ECL: the module and the host kernel reach Lisp only through host/lisp.
#error "ECL is reached only through host/lisp (lisp.h); this target does not talk to ECL"
