// Linked into every test program that links the services (halvex_add_test): the application
// context's deferred-post thread serves the whole program. An environment starts it and some
// cases stop and start it again; it is no case's leftover.
#include <windows.h>

#include "services/app_context.h"
#include "support/test_watch.h"

namespace {

const bool kept = halvex_test::AddProgramWide([](halvex_test::ProgramWide& out) {
  if (HANDLE t = AppContext.post_ring.Thread()) out.threads.push_back(GetThreadId(t));
});

}  // namespace
