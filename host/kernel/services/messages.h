// messages.h: the host's message catalogue: user-visible texts by module
// and number, so that a translation can replace the texts compiled into the
// code. Module -1 is the host's own. Empty unless texts are given; a text
// not given is the caller's default.
// Callers: module code through FRAME2::GET-MESG (services_lisp.cpp); tests
// give texts with FRAME2::SET-MESG.
#pragma once

#include <string>

std::wstring get_mesg(int module, int number, const std::wstring& default_text);
void hx_set_mesg(int module, int number, const std::wstring& text);
void hx_clear_mesgs();
