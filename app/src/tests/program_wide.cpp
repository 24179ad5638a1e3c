// Linked into every test program that links the window framework (halvex_add_test): the
// framework's hover monitor and tool tip are made on first use and live as long as the
// program, so no case leaves them behind.
#include "src/myApplication.h"
#include "src/myModal.h"
#include "support/test_watch.h"

namespace {

const bool kept = halvex_test::AddProgramWide([](halvex_test::ProgramWide& out) {
  if (Application.hover_monitor != nullptr) out.windows.push_back(Application.hover_monitor->window);
  if (Application.tool_tip != nullptr) out.windows.push_back(Application.tool_tip->window);
});

}  // namespace
