// catching_region.cpp: failures of a native function's work handed to the host.
#include "zorvex/core/src/catching_region.h"

#include "host/lisp/runtime/lisp.h"
#include "zorvex/core/src/global_resolution_guard.h"
#include "zorvex/core/src/module_message.h"

#include <exception>
#include <string>

namespace {

void report_unknown(UNKNOWN_FAILURE unknown, const std::string& cause) {
  if (unknown == UNKNOWN_FAILURE::ERROR_CODE)
    qo_vkl_set_error(Cnil, 2, cause);
  else
    qo_vkl_set_error(Cnil, zvx_message_info(MSK_UNKNOWN_ERROR), 0, cause);
}

}  // namespace

bool zvx_catching_region(const std::function<void()>& work, UNKNOWN_FAILURE unknown) {
  GLOBAL_RESOLUTION_GUARD guard;
  try {
    work();
    return true;
  } catch (const HX_EXCEPTION& e) {
    qo_vkl_set_error(Cnil, e.info(), 0);
  } catch (const ZVX_INPUT_REFUSED& e) {
    if (unknown == UNKNOWN_FAILURE::ERROR_CODE)
      qo_vkl_set_error(Cnil, 2, e.what());
    else
      qo_vkl_set_error(Cnil, zvx_message_info(MSK_UNKNOWN_ERROR, e.what()), 0);
  } catch (const VKL_UNWIND_INFO&) {
    // The Lisp error ends here; its text tells the user what went wrong.
    report_unknown(unknown, hx_last_lisp_error_text());
  } catch (const std::exception& e) {
    report_unknown(unknown, e.what());
  } catch (...) {
    report_unknown(unknown, {});
  }
  return false;
}
