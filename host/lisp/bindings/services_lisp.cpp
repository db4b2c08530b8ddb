// services_lisp.cpp: native Lisp functions of the host's services: native
// progress bars and their drawing, the temporary folder and unique files,
// atomic file writes, the kind of a named file, the last error report, the journal and
// the message catalogue.
// Callers: host/lsp/frame2.lsp, services.lsp and persistent.lsp, which hold
// the public functions; set up by hx_init_model_lisp.
// Not here: the Lisp-level behaviour (keywords, printing, the store format).
#include "host/kernel/services/error_report.h"
#include "host/kernel/services/journal.h"
#include "host/kernel/services/messages.h"
#include "host/kernel/services/progress.h"
#include "host/kernel/services/progress_display.h"
#include "support/temp_files.h"
#include "host/lisp/runtime/lisp.h"
#include "host/lisp/runtime/system_call.h"

#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <unordered_set>

namespace {

std::unordered_set<const PROGRESS*>& live_bars() {
  static std::unordered_set<const PROGRESS*> s;
  return s;
}

std::string arg_string(LAOBJ* x) {
  if (!stringp(x)) FEwrong_type_argument(Sstring, x);
  return princ_to_string(x);
}

PROGRESS* arg_bar(LAOBJ* x) {
  auto* p = reinterpret_cast<PROGRESS*>(uintptr_t(object_to_double(x)));
  if (!live_bars().count(p)) FEerror("~S is no open progress bar", 1, x);
  return p;
}

LAOBJ* address(const void* p) { return make_fixnum(int64_t(reinterpret_cast<uintptr_t>(p))); }


void Lprogress_new() {
  check_args(1, 1);
  auto* p = new PROGRESS(object_to_int(vs_base[0]));
  live_bars().insert(p);
  vs_return(address(p));
}

void Lprogress_set_max() {
  check_args(2, 2);
  arg_bar(vs_base[0])->set_max_ticks(object_to_int(vs_base[1]));
  vs_return(vs_base[1]);
}

void Lprogress_add() {
  check_args(2, 2);
  arg_bar(vs_base[0])->add_ticks(object_to_int(vs_base[1]));
  vs_return(Ct);
}

void Lprogress_ticks() {
  check_args(1, 1);
  PROGRESS* p = arg_bar(vs_base[0]);
  vs_return(list(2, make_fixnum(p->ticks()), make_fixnum(p->max_ticks())));
}

void Lprogress_draw() {
  check_args(2, 2);
  hx_progress_draw(*arg_bar(vs_base[0]), !null(vs_base[1]));
  vs_return(Ct);
}

void Ltemporary_directory() {
  check_args(0, 0);
  std::string dir;
  system_call([&] { dir = hx_temporary_directory(); });
  vs_return(make_simple_string_utf8(dir));
}

void Lunique_file() {
  check_args(2, 2);
  std::string dir = arg_string(vs_base[0]);
  std::string ext = null(vs_base[1]) ? std::string() : arg_string(vs_base[1]);
  std::string path;
  system_call([&] { path = hx_create_unique_file(dir, ext); });
  vs_return(make_simple_string_utf8(path));
}

void Lwrite_file_atomically() {
  check_args(2, 2);
  std::string path = arg_string(vs_base[0]);
  std::string text = arg_string(vs_base[1]);
  system_call([&] { hx_write_file_atomically(path, text); });
  vs_return(Ct);
}

void Llock_file() {
  check_args(1, 1);
  std::string path = arg_string(vs_base[0]);
  int fd = -1;
  system_call([&] { fd = hx_lock_file(path); });
  vs_return(make_fixnum(fd));
}

void Lunlock_file() {
  check_args(1, 1);
  hx_unlock_file(object_to_int(vs_base[0]));
  vs_return(Ct);
}

void Ljournal_add() {
  check_args(1, 1);
  hx_journal_add(arg_string(vs_base[0]));
  vs_return(vs_base[0]);
}

void Ljournal() {
  check_args(0, 0);
  LAOBJ* out = Cnil;
  const auto& j = hx_journal();
  for (auto it = j.rbegin(); it != j.rend(); ++it) out = make_cons(make_simple_string_utf8(*it), out);
  vs_return(out);
}

void Lget_mesg() {
  check_args(3, 3);
  vs_return(make_simple_string(
      get_mesg(object_to_int(vs_base[0]), object_to_int(vs_base[1]), object_to_string(vs_base[2]))));
}

void Lset_mesg() {
  check_args(3, 3);
  hx_set_mesg(object_to_int(vs_base[0]), object_to_int(vs_base[1]), object_to_string(vs_base[2]));
  vs_return(vs_base[2]);
}

void Lclear_mesgs() {
  check_args(0, 0);
  hx_clear_mesgs();
  vs_return(Cnil);
}

void Lclear_journal() {
  check_args(0, 0);
  hx_journal_clear();
  vs_return(Ct);
}

// What a file name as typed names, by the system's own calls (no Lisp
// pathname parsing, so "*", "?", "[" and non-ASCII names are plain names; a
// link is followed for the kind but the name stays as typed): (kind name)
// with kind :FILE, :DIRECTORY, :OTHER or NIL when nothing is there, and the
// name made absolute against the working folder.
void Lfile_kind() {
  check_args(1, 1);
  const std::string name = arg_string(vs_base[0]);
  struct stat st;
  LAOBJ* kind = Cnil;
  if (::stat(name.c_str(), &st) == 0)
    kind = make_keyword(S_ISREG(st.st_mode) ? "FILE" : S_ISDIR(st.st_mode) ? "DIRECTORY" : "OTHER");
  std::string full = name;
  if (full.empty() || full[0] != '/') {
    char cwd[PATH_MAX];
    if (::getcwd(cwd, sizeof cwd)) full = std::string(cwd) + (cwd[1] ? "/" : "") + name;
  }
  vs_return(list(2, kind, make_simple_string_utf8(full)));
}

// The text of the host's last error report, NIL before the first: what a
// caller that got NIL from a failed native call can show as the reason.
void Llast_error_text() {
  check_args(0, 0);
  vs_return(hx_error_report_count() == 0 ? Cnil : make_simple_string_utf8(hx_last_error_report().text));
}

// The report count, the last report's identification as a keyword (NIL
// before the first) and its text: (count identification text).
void Lerror_report() {
  check_args(0, 0);
  const int n = hx_error_report_count();
  if (n == 0) {
    vs_return(list(3, make_fixnum(0), Cnil, Cnil));
    return;
  }
  const ERROR_REPORT& r = hx_last_error_report();
  vs_return(list(3, make_fixnum(n), make_keyword(r.identification().c_str()), make_simple_string_utf8(r.full_text())));
}

}  // namespace

void hx_init_services_lisp() {
  LAOBJ* frame2 = lisp_package("FRAME2");
  LAOBJ* formvane = lisp_package("FORMVANE");
  make_package_function("%PROGRESS-NEW", Lprogress_new, frame2, SYM_INTERNAL);
  make_package_function("%PROGRESS-SET-MAX", Lprogress_set_max, frame2, SYM_INTERNAL);
  make_package_function("%PROGRESS-ADD", Lprogress_add, frame2, SYM_INTERNAL);
  make_package_function("%PROGRESS-TICKS", Lprogress_ticks, frame2, SYM_INTERNAL);
  make_package_function("%PROGRESS-DRAW", Lprogress_draw, frame2, SYM_INTERNAL);
  make_package_function("%TEMPORARY-DIRECTORY", Ltemporary_directory, frame2, SYM_INTERNAL);
  make_package_function("%UNIQUE-FILE", Lunique_file, frame2, SYM_INTERNAL);
  make_package_function("%FILE-KIND", Lfile_kind, frame2, SYM_INTERNAL);
  make_package_function("INQUIRE-LAST-ERROR-TEXT", Llast_error_text, frame2, SYM_EXTERNAL);
  make_package_function("GET-MESG", Lget_mesg, frame2, SYM_EXTERNAL);
  make_package_function("SET-MESG", Lset_mesg, frame2, SYM_EXTERNAL);
  make_package_function("CLEAR-MESGS", Lclear_mesgs, frame2, SYM_EXTERNAL);
  make_package_function("%WRITE-FILE-ATOMICALLY", Lwrite_file_atomically, formvane, SYM_INTERNAL);
  make_package_function("%LOCK-FILE", Llock_file, formvane, SYM_INTERNAL);
  make_package_function("%UNLOCK-FILE", Lunlock_file, formvane, SYM_INTERNAL);
  make_package_function("%JOURNAL-ADD", Ljournal_add, formvane, SYM_INTERNAL);
  make_package_function("JOURNAL", Ljournal, formvane, SYM_INTERNAL);
  make_package_function("%ERROR-REPORT", Lerror_report, formvane, SYM_INTERNAL);
  make_package_function("CLEAR-JOURNAL", Lclear_journal, formvane, SYM_INTERNAL);
}
