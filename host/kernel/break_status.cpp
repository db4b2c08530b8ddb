// break_status.cpp: storage of the host's user-break state.
#include "host/kernel/break_status.h"

int BREAK_STATUS::mState = 0;
bool BREAK_STATUS::s_doer = false;

bool BREAK_STATUS::get_doer() { return s_doer; }

void BREAK_STATUS::request_break() {
  mState = 1;
  s_doer = true;
}

void BREAK_STATUS::clear() {
  mState = 0;
  s_doer = false;
}
