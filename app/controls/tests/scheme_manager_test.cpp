// The colour-scheme manager with members that record what reaches them: which walks run
// for which change, in which order, with which colours.
#include <gtest/gtest.h>
#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

#include "controls/ctb_color_scheme_manager.h"
#include "controls/ctb_component.h"

namespace {

// A windowless control in a kind list that logs every appearance setter: "name op value".
class Recorder : public TmyControl, public CtbColorSchemeObject {
 public:
  Recorder(const char* name, std::vector<std::string>* log)
      : TmyControl(nullptr, 0, 0, 10, 10), name_(name), log_(log) {}
  ~Recorder() override { UnlinkScheme(); }
  void SetBackColor(COLORREF c) override { Log("back", c), TmyControl::SetBackColor(c); }
  void SetTextBackColor(COLORREF c) override { Log("textback", c), TmyControl::SetTextBackColor(c); }
  void SetTextColor(COLORREF c) override { Log("text", c), TmyControl::SetTextColor(c); }
  void SetDisabledTextColor(COLORREF c) override {
    Log("disabled", c), TmyControl::SetDisabledTextColor(c);
  }
  void SetFrameStyle(int s) override { Log("framestyle", uint32_t(s)), TmyControl::SetFrameStyle(s); }

  void Log(const char* op, uint32_t v) {
    char line[96];
    snprintf(line, sizeof line, "%s %s %06X", name_.c_str(), op, unsigned(v));
    log_->push_back(line);
  }
  // The members whose setters ran, in order of their first call since the mark.
  static std::vector<std::string> Who(const std::vector<std::string>& log) {
    std::vector<std::string> names;
    for (const std::string& line : log) {
      const std::string n = line.substr(0, line.find(' '));
      if (names.empty() || names.back() != n) names.push_back(n);
    }
    return names;
  }

 private:
  std::string name_;
  std::vector<std::string>* log_;
};

// Window that counts WM_SETREDRAW off and on, standing for the main window.
struct RedrawCounter {
  static LRESULT CALLBACK Proc(HWND w, UINT m, WPARAM wp, LPARAM lp) {
    if (m == WM_SETREDRAW) (wp ? on : off)++;
    return DefWindowProcA(w, m, wp, lp);
  }
  RedrawCounter() {
    WNDCLASSA wc = {};
    wc.lpfnWndProc = Proc;
    wc.hInstance = GetModuleHandleA(nullptr);
    wc.lpszClassName = "ctl_redraw_counter";
    RegisterClassA(&wc);
    window = CreateWindowA("ctl_redraw_counter", "", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr,
                           wc.hInstance, nullptr);
    off = on = 0;
    ColorSchemeManager().SetMainWindow(window);
  }
  ~RedrawCounter() {
    ColorSchemeManager().SetMainWindow(nullptr);
    DestroyWindow(window);
  }
  HWND window;
  static inline int off = 0, on = 0;
};

// Keeps the built-in scheme as it was and leaves it current.
class SchemeManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    CtbColorSchemeManager& m = ColorSchemeManager();
    m.SelectScheme(kBuiltInSchemeName);
    memcpy(saved_, m.builtin.values, sizeof saved_);
  }
  void TearDown() override {
    CtbColorSchemeManager& m = ColorSchemeManager();
    m.current = &m.builtin;
    memcpy(m.builtin.values, saved_, sizeof saved_);
    m.ClearSchemes();
  }
  uint32_t saved_[kSchemeWordCount];
};

// One member in each kind a walk of ApplyToAll or ApplyValues visits, by name.
struct Members {
  std::vector<std::string> log;
  Recorder button{"button", &log}, mode{"mode", &log}, tab{"tab", &log}, smeter{"smeter", &log},
      rx{"rx", &log}, volume{"volume", &log}, edit{"edit", &log}, value{"value", &log},
      check{"check", &log}, panel{"panel", &log}, component{"component", &log},
      shortcut{"shortcut", &log};
  Members() {
    CtbColorSchemeManager& m = ColorSchemeManager();
    // Joined out of walk order: the walks, not the joining, give the order.
    m.Link(&component, KindComponent);
    m.Link(&panel, KindPanel);
    m.Link(&check, KindCheckBox);
    m.Link(&value, KindValueLabel);
    m.Link(&edit, KindEdit);
    m.Link(&volume, KindVolumeButton);
    m.Link(&rx, KindRXButton);
    m.Link(&smeter, KindSmeterButton);
    m.Link(&tab, KindTabButton);
    m.Link(&mode, KindModeButton);
    m.Link(&button, KindButton);
    m.Link(&shortcut, KindShortcutEdit);
    log.clear();
  }
};

TEST_F(SchemeManagerTest, ApplyToAllWalksTheKindsInItsOrder) {
  Members members;
  RedrawCounter redraw;
  ColorSchemeManager().ApplyToAll();
  // Buttons, RX and volume buttons, the edit walk, check boxes, panels, components; the
  // key-capture edits are never visited again.
  EXPECT_EQ(Recorder::Who(members.log),
            (std::vector<std::string>{"button", "mode", "tab", "smeter", "rx", "volume", "edit",
                                      "value", "check", "panel", "component"}));
  EXPECT_EQ(RedrawCounter::off, 1);
  EXPECT_EQ(RedrawCounter::on, 1);
  // The built-in colours, from the scheme's table of defaults.
  auto has = [&](const char* line) {
    for (const std::string& l : members.log)
      if (l == line) return true;
    return false;
  };
  EXPECT_TRUE(has("button back 902020"));
  EXPECT_TRUE(has("button textback FFAAAA"));
  EXPECT_TRUE(has("button text FFD9D9"));
  EXPECT_TRUE(has("button framestyle 000000"));  // flat: framed flag 0
  EXPECT_TRUE(has("edit textback 802020"));
  EXPECT_TRUE(has("edit framestyle 000006"));
  EXPECT_TRUE(has("value back 802020"));
  EXPECT_TRUE(has("check textback 802020"));
  EXPECT_TRUE(has("panel back 340707"));
  EXPECT_TRUE(has("component text FFCCCC"));
  EXPECT_TRUE(has("component disabled AA5555"));
}

TEST_F(SchemeManagerTest, ApplyValuesRunsOnlyTheWalksOfChangedSections) {
  struct Case {
    const char* what;
    int word;
    uint32_t value;
    std::vector<std::string> walked;
  } cases[] = {
      {"[Window] Color", 0, 0x112233, {"component", "panel"}},
      {"[Window] ErrorTextColor", 9, 0x0000AA, {"component", "panel"}},
      {"[Button] ColorDown", 13, 0x445566, {"button", "volume"}},
      {"[Edit] TextColorDisabled", 60, 0x778899, {"edit", "value", "check"}},
      {"[ModeButton] Color", 17, 0x010101, {"mode"}},
      {"[TabButton] Color", 22, 0x020202, {"tab"}},
      {"[SmeterButton] TextColor", 29, 0x030303, {"smeter"}},
      {"[RXButton] Color", 32, 0x040404, {"rx"}},
      {"[Splitter] ActiveColor", 194, 0x050505, {}},
      {"[TabControl] Color", 197, 0x060606, {}},
      {"[BandEdit] Color", 43, 0x070707, {}},
      {"[DDC2Spectrum] TraceColor", 168, 0x080808, {}},
  };
  Members members;
  RedrawCounter redraw;
  CtbColorSchemeManager& m = ColorSchemeManager();
  for (const Case& c : cases) {
    uint32_t values[kSchemeWordCount];
    memcpy(values, m.Values(), sizeof values);
    values[c.word] = c.value;
    members.log.clear();
    RedrawCounter::off = RedrawCounter::on = 0;
    m.ApplyValues(values);
    EXPECT_EQ(Recorder::Who(members.log), c.walked) << c.what;
    EXPECT_EQ(m.Value(c.word), c.value) << c.what << ": written into the current scheme";
    EXPECT_EQ(RedrawCounter::off, 1) << c.what;
    EXPECT_EQ(RedrawCounter::on, 1) << c.what;
  }
  // The same values again: nothing differs, nothing is applied.
  members.log.clear();
  m.ApplyValues(m.Values());
  EXPECT_TRUE(members.log.empty());
}

TEST_F(SchemeManagerTest, ColoursReachGdiAsTwentyFourBitsAndTheWordKeepsItsOwn) {
  Members members;
  CtbColorSchemeManager& m = ColorSchemeManager();
  uint32_t values[kSchemeWordCount];
  memcpy(values, m.Values(), sizeof values);
  values[kWordButton] = 0x01FF8040;  // as eight digits in a file
  m.ApplyValues(values);
  EXPECT_EQ(members.log.front(), "button back FF8040");
  EXPECT_EQ(m.Value(kWordButton), 0x01FF8040u);
  EXPECT_EQ(members.button.GetBackColor(), COLORREF(0xFF8040));
}

TEST_F(SchemeManagerTest, LinkingTwiceLeavesTheFirstListAndUnlinkingPointsAtItself) {
  std::vector<std::string> log;
  Recorder r("r", &log);
  CtbColorSchemeManager& m = ColorSchemeManager();
  m.Link(&r, KindButton);
  m.Link(&r, KindRXButton);
  EXPECT_EQ(m.heads[KindButton].scheme_next, &m.heads[KindButton]) << "left the first list";
  EXPECT_EQ(m.heads[KindRXButton].scheme_next, static_cast<CtbColorSchemeObject*>(&r));
  EXPECT_EQ(r.scheme_manager, &m);
  r.UnlinkScheme();
  EXPECT_EQ(r.scheme_next, static_cast<CtbColorSchemeObject*>(&r));
  EXPECT_EQ(r.scheme_prev, static_cast<CtbColorSchemeObject*>(&r));
  EXPECT_EQ(r.scheme_manager, nullptr);
  EXPECT_EQ(m.heads[KindRXButton].scheme_next, &m.heads[KindRXButton]);
  r.UnlinkScheme();  // twice: nothing changes
  EXPECT_EQ(r.scheme_next, static_cast<CtbColorSchemeObject*>(&r));
}

TEST_F(SchemeManagerTest, AManagerTornDownBeforeItsMembersLeavesThemUnlinked) {
  std::vector<std::string> log;
  auto* a = new Recorder("a", &log);
  auto* b = new Recorder("b", &log);
  {
    CtbColorSchemeManager local;
    local.Link(a, KindButton);
    local.Link(b, KindButton);
  }
  // The heads are gone: the members point at themselves and name no manager, so their
  // destructors write nothing into the freed manager.
  for (Recorder* r : {a, b}) {
    EXPECT_EQ(r->scheme_manager, nullptr);
    EXPECT_EQ(r->scheme_next, static_cast<CtbColorSchemeObject*>(r));
    EXPECT_EQ(r->scheme_prev, static_cast<CtbColorSchemeObject*>(r));
  }
  delete a;
  delete b;
}

CtbColorScheme* NewScheme(const char* name, uint32_t window_colour) {
  auto* s = new CtbColorScheme;
  InitScheme(s, name, 0);
  s->values[kWordWindow] = window_colour;
  return s;
}

TEST_F(SchemeManagerTest, SelectSchemeIsExactAndAppliesOnlyAChange) {
  Members members;
  CtbColorSchemeManager& m = ColorSchemeManager();
  m.schemes.push_back(NewScheme("Green", 0x00AA00));
  struct Case {
    const char* name;
    bool found;
    bool applies;
    const char* current;
  } cases[] = {
      {"green", false, false, kBuiltInSchemeName},         // case counts
      {"Green ", false, false, kBuiltInSchemeName},
      {"blue (default)", false, false, kBuiltInSchemeName},
      {"Green", true, true, "Green"},
      {"Green", true, false, "Green"},                     // already current
      {kBuiltInSchemeName, true, true, kBuiltInSchemeName},
  };
  for (const Case& c : cases) {
    members.log.clear();
    EXPECT_EQ(m.SelectScheme(c.name), c.found) << c.name;
    EXPECT_EQ(!members.log.empty(), c.applies) << c.name;
    EXPECT_STREQ(m.current->name, c.current) << c.name;
  }
  m.SelectScheme("Green");
  EXPECT_EQ(members.panel.GetBackColor(), COLORREF(0x00AA00));
}

TEST_F(SchemeManagerTest, SortIgnoresCaseAndClearKeepsOnlyTheBuiltInScheme) {
  CtbColorSchemeManager& m = ColorSchemeManager();
  for (const char* n : {"Green", "blue", "Amber", "night"}) m.schemes.push_back(NewScheme(n, 1));
  m.user_count = 4;
  m.SortSchemes();
  std::vector<std::string> order;
  for (CtbColorScheme* s : m.schemes) order.push_back(s->name);
  EXPECT_EQ(order, (std::vector<std::string>{"Amber", "blue", kBuiltInSchemeName, "Green",
                                             "night"}));
  // Clearing while a listed scheme is current falls back to the built-in one.
  ASSERT_TRUE(m.SelectScheme("night"));
  m.ClearSchemes();
  ASSERT_EQ(m.schemes.size(), 1u);
  EXPECT_EQ(m.schemes[0], &m.builtin);
  EXPECT_EQ(m.current, &m.builtin);
  EXPECT_EQ(m.user_count, 0);
}

TEST(SchemeRecord, DefaultsLeaveTheReservedWordsAndSetTheFlags) {
  CtbColorScheme s;
  memset(&s, 0, sizeof s);
  CtbColorSchemeManager::SetDefaultColors(s.values);
  for (int w : {10, 11, 65, 122, 123, 189, 197, 198, 199}) EXPECT_EQ(s.values[w], 0u) << w;
  // Words no file holds: flat buttons, framed scroll-bar parts, indicator opacity, S-meter
  // shading and scale, the drop-down words of the frequency and band fields.
  struct Want {
    int word;
    uint32_t value;
  } wants[] = {{16, 0},   {21, 0},   {26, 0},        {31, 0},        {36, 0},
               {66, 1},   {74, 176}, {85, 176},      {98, 176},      {111, 176},
               {131, 176}, {153, 176}, {176, 176},   {50, 160},      {57, 100},
               {40, 0x902020}, {41, 0xFFAAAA}, {42, 0xFFCCCC}, {46, 0x902020},
               {47, 0xFFAAAA}, {48, 0xFFCCCC}};
  for (const Want& w : wants) EXPECT_EQ(s.values[w.word], w.value) << "word " << w.word;
  // Name and location are left alone.
  strcpy(s.name, "kept");
  s.location = 3;
  CtbColorSchemeManager::SetDefaultColors(s.values);
  EXPECT_STREQ(s.name, "kept");
  EXPECT_EQ(s.location, 3);
  const CtbColorSchemeManager& m = ColorSchemeManager();
  EXPECT_STREQ(m.builtin.name, "Blue (default)");
  EXPECT_EQ(m.builtin.location, 1);
}

}  // namespace
