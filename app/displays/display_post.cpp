#include "displays/display_post.h"

#include "services/app_context.h"

bool PostDisplayMessage(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  // A drop of another thread's message meanwhile also counts: that only costs one more
  // message later, never a lost one.
  const uint32_t dropped = AppContext.post_ring.DroppedCount();
  PostDeferred(window, message, wparam, lparam);
  return AppContext.post_ring.DroppedCount() == dropped;
}
