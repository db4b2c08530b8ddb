// break_status.cpp: storage of the host's user-break state.
#include "host/kernel/services/break_status.h"

volatile std::sig_atomic_t BREAK_STATUS::mState = 0;
volatile std::sig_atomic_t BREAK_STATUS::s_doer = 0;

bool BREAK_STATUS::get_doer() { return s_doer != 0; }

void BREAK_STATUS::request_break() {
  s_doer = 1;
  mState = 1;
}

void BREAK_STATUS::clear() {
  mState = 0;
  s_doer = 0;
}
