// termination.h: ending the host on SIGTERM and SIGHUP through the same
// cleanup as a normal exit (the private temporary folder, partial files of
// writes in progress), and the user's interrupt (SIGINT) while native code
// runs turned into the user break.
// Callers: formvane's main (before the Lisp boots, so that every thread the
// Lisp starts inherits the blocked signals) and the Lisp runtime (the
// interrupt, once the Lisp installed its own handler).
// Not here: what the cleanup removes (temp_files.h) and who polls the break
// (break_status.h).
#pragma once

// Blocks SIGTERM and SIGHUP in the calling thread and starts one thread that
// waits for them; on either it runs hx_cleanup_files and then ends the
// process by the signal's default action. Call once, before other threads.
void hx_watch_termination_signals();
