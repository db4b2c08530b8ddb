// progress_display.h: draws a host progress bar (progress.h) on standard
// error while standard error is a terminal; draws nothing otherwise, so logs
// and captured output stay clean. Called by the Lisp progress-bar functions
// (FRAME2::CREATE-PROGRESS-BAR ... FINALIZE-PROGRESS-BAR) after each change.
// Not here: counting (PROGRESS) and cancellation (break_status.h).
#pragma once

#include <string>

class PROGRESS;

// Redraws the bar when its shown percentage changed; `final` ends the line.
void hx_progress_draw(const PROGRESS& progress, bool final);
// The text of a bar at a percentage, as drawn (without the leading "\r").
std::string hx_progress_text(int percent);
