// journal.h: the host's record of what it showed the user: every output-box
// line, message box, URL, input-buffer line, host command and other
// user-interface call, in order, as one line of text each ("DISPLAY: ...").
// Written by the host's Lisp services (host/lsp/services.lsp through
// services_lisp.cpp); read by tests, from C++ here and from Lisp with
// FORMVANE::JOURNAL. Not here: printing (the services print themselves).
#pragma once

#include <string>
#include <vector>

void hx_journal_add(const std::string& line);
const std::vector<std::string>& hx_journal();
void hx_journal_clear();
