// Shared by the panels' window tests.
#pragma once
#include <string>

#include "support/screenshot.h"
#include "window_support.h"

namespace panels_test {

// The display reaches the X server a little after the paint: takes pictures until one
// shows what the check wants, within about a second. Empty when it did; else why not.
template <class Check>
std::string ShotUntil(halvex_test::RootScreenshot& shot, const std::string& name, Check check) {
  for (int i = 0; i < 10; ++i) {
    const std::string why = shot.Take(name);
    if (!why.empty()) return why;
    if (check()) return std::string();
    ui::Pump(100);
  }
  return "the screen never showed it";
}

}  // namespace panels_test
