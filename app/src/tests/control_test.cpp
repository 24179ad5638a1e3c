// Windowless controls: shared appearance records, layout by alignment and anchors, bounds,
// enabled state through the tree, the child list, and the label's own size.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <vector>

#include "src/myControl.h"
#include "src/myLabel.h"
#include "window_support.h"

namespace {

// Records the named setters the record calls and the repaints it asks for.
class Recorder : public TmyControl {
 public:
  // The log may be null, which turns noting off. It is borrowed, so it must outlive the control.
  // Virtual calls made while the base constructor runs do not reach the overrides below, so a
  // recorder neither counts nor notes anything from its own construction.
  Recorder(TmyControl* parent, std::vector<std::string>* log, int x = 0, int y = 0, int w = 10, int h = 10)
      : TmyControl(parent, x, y, w, h), log_(log) {}
  // The overrides count or note first and then forward, so the control still behaves as usual.
  // Because the note comes before the forwarded call, whatever the base triggers on the same
  // control lands later in the log.
  void Invalidate() override {
    ++repaints;
    TmyControl::Invalidate();
  }
  void InvalidateRegion(HRGN r) override {
    ++regions;
    TmyControl::InvalidateRegion(r);
  }
  void SetStyleValue(int i, int32_t v) override { Note("value" + std::to_string(i)), TmyControl::SetStyleValue(i, v); }
  void SetBackColor(COLORREF c) override { Note("back"), TmyControl::SetBackColor(c); }
  void SetTextBackColor(COLORREF c) override { Note("textback"), TmyControl::SetTextBackColor(c); }
  void SetTextColor(COLORREF c) override { Note("text"), TmyControl::SetTextColor(c); }
  void SetDisabledTextColor(COLORREF c) override { Note("disabled"), TmyControl::SetDisabledTextColor(c); }
  void SetFrameWidth(int w) override { Note("width"), TmyControl::SetFrameWidth(w); }
  void SetFrameStyle(int s) override { Note("style"), TmyControl::SetFrameStyle(s); }
  void SetFrameShade(int s) override { Note("shade"), TmyControl::SetFrameShade(s); }
  // Running totals; tests set them back to 0 just before the step they measure.
  int repaints = 0, regions = 0;

 private:
  void Note(const std::string& s) {
    if (log_) log_->push_back(s);
  }
  std::vector<std::string>* log_;
};

// Appearance records are shared until written. Parent and child start on one record with 2 users;
// the parent's own change moves the parent to a new record and leaves the child as the single user
// of the old one, with its old colour.
TEST(Style, ChildSharesUntilItsParentChangesOwnValue) {
  Recorder parent(nullptr, nullptr, 0, 0, 100, 100);
  auto* child = new Recorder(&parent, nullptr, 5, 5, 10, 10);
  EXPECT_EQ(parent.appearance.record, child->appearance.record);
  EXPECT_EQ(parent.appearance.record->controls.Count(), 2u);
  TmyStyle* shared = parent.appearance.record;
  parent.SetBackColor(RGB(1, 2, 3));
  EXPECT_NE(parent.appearance.record, shared);
  EXPECT_EQ(child->appearance.record, shared);
  EXPECT_EQ(child->GetBackColor(), COLORREF(0x636363));
  EXPECT_EQ(parent.GetBackColor(), RGB(1, 2, 3));
  EXPECT_EQ(shared->controls.Count(), 1u);
  // Equal value: no copy, no repaint.
  child->repaints = 0;
  TmyStyle* own = child->appearance.record;
  // 0x636363 is the colour the child already has, as checked above, so the setter must stop before
  // it reaches the repaint.
  child->SetBackColor(0x636363);
  EXPECT_EQ(child->appearance.record, own);
  EXPECT_EQ(child->repaints, 0);
  EXPECT_EQ(child->GetStyleValue(9), 0);  // beyond the 9 values
  delete child;
}

// Contrasts the two ways to change a value: in place, which reaches the other users of the record,
// and through the control, which first gives that control a record of its own.
TEST(Style, ValuesWithoutANamedSetterAndChangesThroughTheRecord) {
  std::vector<std::string> log;
  Recorder parent(nullptr, nullptr, 0, 0, 100, 100);
  auto* a = new Recorder(&parent, &log, 0, 0, 10, 10);
  auto* b = new Recorder(&parent, nullptr, 20, 0, 10, 10);
  // Through the record without unsharing: every sharing control is told and repainted.
  a->repaints = b->repaints = parent.repaints = 0;
  // The final false keeps the record shared. The call names b, but the log belongs to a, so its
  // entries can only have come by way of the common record.
  TmyStyle::SetValue(&b->appearance, kStyleTextColor, RGB(9, 9, 9), false);
  EXPECT_EQ(a->GetTextColor(), RGB(9, 9, 9));
  EXPECT_EQ(parent.GetTextColor(), RGB(9, 9, 9));
  // The general setter is told first with the index, then the named setter for that index.
  EXPECT_EQ(log, (std::vector<std::string>{"value2", "text"}));
  EXPECT_EQ(a->repaints, 1);
  EXPECT_EQ(b->repaints, 1);
  EXPECT_EQ(parent.repaints, 1);
  // Index 7 through the control: a private copy, repainted, no named setter.
  log.clear();
  a->repaints = b->repaints = 0;
  a->SetStyleValue(kStyleTextShadow, 127);
  // One entry is the test's own call; the other is a second call of the same setter, made while
  // the first is still running. Despite the two calls the control repaints once.
  EXPECT_EQ(log, (std::vector<std::string>{"value7", "value7"}));
  EXPECT_EQ(a->repaints, 1);
  EXPECT_EQ(b->repaints, 0);
  EXPECT_EQ(b->GetStyleValue(kStyleTextShadow), 0);
  // The copy has a as its single user, while parent and b stay together on the old record.
  // Deleting b therefore takes that count from 2 to 1.
  EXPECT_EQ(a->appearance.record->controls.Count(), 1u);
  delete b;
  EXPECT_EQ(parent.appearance.record->controls.Count(), 1u);  // the record stays with the other
  (void)a;
}

TEST(Style, ShareFromHandsEveryValueInOrder) {
  std::vector<std::string> log;
  Recorder source(nullptr, nullptr);
  source.SetFrameWidth(5);
  Recorder taker(nullptr, &log);
  log.clear();
  taker.appearance.ShareFrom(&source.appearance);
  // Sharing means the same record, not an equal copy. The named setters run during ShareFrom, and
  // they must not split the taker off again.
  EXPECT_EQ(taker.appearance.record, source.appearance.record);
  EXPECT_EQ(taker.GetFrameWidth(), 5);
  // The order is part of the contract. Unlike a single change, no numbered call comes before the
  // named ones; one call with index -1 closes the sequence.
  EXPECT_EQ(log, (std::vector<std::string>{"width", "style", "textback", "back", "disabled", "text", "shade",
                                           "value-1"}));
}

struct Placed {
  int alignment;
  int height, width;
  bool hidden;
  // The RECT serves as four plain numbers: its right and bottom fields hold a width and a height
  // here, not edges.
  RECT expected;  // left, top, width, height
};

// Each pass takes its strip from what is left of 200 by 100. Top takes 10 and bottom 20, which
// leaves a height of 70 for left (30 wide) and right (40 wide). The inner top then spans 200 - 30
// - 40 = 130, and the client area gets the remaining 70 - 5 = 65 in height.
TEST(Layout, AlignmentPassesAndHiddenChildren) {
  TmyControl root(nullptr, 0, 0, 200, 100);
  // The expected rectangles start at 0,0 and use the full 200 by 100, so they hold for a root with
  // frame style 0.
  root.SetFrameStyle(0);
  const Placed table[] = {
      {kAlignTop, 10, 0, false, {0, 0, 200, 10}},
      {kAlignTop, 7, 0, true, {0, 10, 200, 7}},  // placed, but takes no height
      {kAlignBottom, 20, 0, false, {0, 80, 200, 20}},
      {kAlignLeft, 0, 30, false, {0, 10, 30, 70}},
      {kAlignRight, 0, 40, false, {160, 10, 40, 70}},
      {kAlignInnerTop, 5, 0, false, {30, 10, 130, 5}},
      {kAlignClient, 0, 0, false, {30, 15, 130, 65}},
  };
  std::vector<TmyControl*> children;
  for (const Placed& p : table) {
    // The table lists height before width, the constructor takes width first. A 0 in the table
    // stands for a size that the layout supplies.
    auto* c = new TmyControl(&root, 0, 0, p.width, p.height);
    c->SetState(kStateHidden, p.hidden);
    c->alignment = p.alignment;
    children.push_back(c);
  }
  root.Realign();
  for (size_t i = 0; i < children.size(); ++i) {
    const RECT& b = children[i]->bounds;
    const RECT& e = table[i].expected;
    EXPECT_EQ(b.left, e.left) << i;
    EXPECT_EQ(b.top, e.top) << i;
    EXPECT_EQ(b.right - b.left, e.right) << i;
    EXPECT_EQ(b.bottom - b.top, e.bottom) << i;
  }
  // A hidden left child gives its width to the fill at the next layout.
  children[3]->SetState(kStateHidden, true);
  // Child 3 is the left strip of 30. Without it the client area runs from 0 to the right strip at
  // 160.
  root.Realign();
  EXPECT_EQ(children[6]->bounds.left, 0);
  EXPECT_EQ(children[6]->GetWidth(), 160);
}

// Anchors are distances to the parent's left, top, right and bottom edges. With only right 10 and
// bottom 5, a 30 by 20 child keeps its size and moves to 200 - 10 - 30 = 160 and 100 - 5 - 20 =
// 75. With all four set it stretches to 200 - 15 - 10 = 175 by 100 - 20 - 5 = 75. Centring gives
// (200 - 40) / 2 = 80 and (100 - 20) / 2 = 40.
TEST(Layout, Anchors) {
  TmyControl root(nullptr, 0, 0, 200, 100);
  struct Case {
    TmyAnchors anchors;
    RECT start;  // x, y, w, h
    RECT placed;
  } cases[] = {
      {{kAnchorNone, kAnchorNone, 10, 5}, {0, 0, 30, 20}, {160, 75, 30, 20}},
      {{15, 20, 10, 5}, {15, 20, 30, 20}, {15, 20, 175, 75}},
      {{kAnchorCentre, kAnchorCentre, kAnchorNone, kAnchorNone}, {3, 3, 40, 20}, {80, 40, 40, 20}},
      {{kAnchorNone, kAnchorNone, kAnchorNone, kAnchorNone}, {7, 8, 9, 10}, {7, 8, 9, 10}},
      {{0, 0, 250, 150}, {0, 0, 5, 5}, {0, 0, 0, 0}},  // negative sizes become 0
  };
  for (const Case& c : cases) {
    auto* child = new TmyControl(&root, c.start.left, c.start.top, c.start.right, c.start.bottom);
    child->anchors = new TmyAnchors(c.anchors);
    root.Realign();
    EXPECT_EQ(child->bounds.left, c.placed.left);
    EXPECT_EQ(child->bounds.top, c.placed.top);
    EXPECT_EQ(child->GetWidth(), c.placed.right);
    EXPECT_EQ(child->GetHeight(), c.placed.bottom);
    // Deleted before the next round, so that each Realign has just the child of its own case to
    // place.
    delete child;
  }
}

TEST(Layout, BoundsChangesInvalidateTheParent) {
  Recorder parent(nullptr, nullptr, 0, 0, 300, 300);
  auto* child = new TmyControl(&parent, 10, 10, 50, 40);
  // Building the child may already have invalidated the parent, so the count starts here.
  parent.regions = 0;
  child->SetBounds(10, 10, 50, 40);
  EXPECT_EQ(parent.regions, 0);  // unchanged: nothing invalidated
  // A negative width is stored as 0, and the change costs a single region call on the parent.
  child->SetBounds(10, 10, -5, 40);
  EXPECT_EQ(child->GetWidth(), 0);
  EXPECT_EQ(parent.regions, 1);
  child->Move(20, 30);
  EXPECT_EQ(child->bounds.left, 20);
  EXPECT_EQ(parent.regions, 2);
}

// Being disabled by itself and being disabled by a parent are separate states, and a control is
// enabled only if neither holds. That is how enabling the panel frees plain but leaves own
// disabled.
TEST(Tree, EnabledStateThroughTheTree) {
  TmyControl root(nullptr, 0, 0, 100, 100);
  auto* panel = new TmyControl(&root, 0, 0, 50, 50);
  auto* plain = new TmyControl(panel, 0, 0, 10, 10);
  auto* own = new TmyControl(panel, 20, 0, 10, 10);
  own->SetEnabled(false);
  panel->SetEnabled(false);
  EXPECT_TRUE(plain->TestState(kStateParentDisabled));
  EXPECT_FALSE(plain->IsEnabled());
  EXPECT_TRUE(own->TestState(kStateParentDisabled));
  panel->SetEnabled(true);
  EXPECT_FALSE(plain->TestState(kStateParentDisabled));
  EXPECT_TRUE(plain->IsEnabled());
  EXPECT_FALSE(own->IsEnabled());  // disabled by itself it stays so
  // A child built under a disabled parent starts disabled by it.
  panel->SetEnabled(false);
  auto* late = new TmyControl(panel, 0, 20, 5, 5);
  EXPECT_TRUE(late->TestState(kStateParentDisabled));
  // Disabled controls are not hit.
  panel->SetEnabled(true);
  // The point 25,5 lies inside own, which covers 20 to 30 across and is still disabled, so the
  // search finds nothing there.
  EXPECT_EQ(panel->ChildAt(25, 5, false), nullptr);
  EXPECT_EQ(panel->ChildAt(5, 5, false), plain);
  // With true the search goes down past the panel to the grandchild. The panel sits at 0,0, so the
  // same point fits both levels.
  EXPECT_EQ(root.ChildAt(5, 5, true), plain);
  EXPECT_TRUE(root.HasDescendant(plain));
}

TEST(Tree, AddingAChildTwiceLeavesTheListAlone) {
  TmyControl root(nullptr, 0, 0, 100, 100);
  auto* a = new TmyControl(&root, 0, 0, 10, 10);
  auto* b = new TmyControl(&root, 0, 0, 10, 10);
  auto* c = new TmyControl(&root, 0, 0, 10, 10);
  auto order = [&] {
    std::vector<TmyControl*> seen;
    // The limit of 10 ends the walk if a faulty insertion ever links the siblings into a ring; the
    // test then fails instead of hanging.
    for (TmyControl* x = root.FirstChild(); x && seen.size() < 10; x = x->NextSibling())
      seen.push_back(x);
    return seen;
  };
  const std::vector<TmyControl*> abc = {a, b, c};
  // The first, a middle and the last entry added again: the list stays as it was.
  for (TmyControl* again : {a, b, c}) {
    root.AddChild(again);
    EXPECT_EQ(order(), abc) << (again == a ? "first" : again == b ? "middle" : "last");
  }
  root.RemoveChild(a);
  EXPECT_EQ(root.FirstChild(), b);
  // Once removed, a counts as new again and goes to the end of the list, not back to its old
  // place.
  root.AddChild(a);
  EXPECT_EQ(order(), (std::vector<TmyControl*>{b, c, a}));
}

// The expected size is measured with GDI in the stock GUI font, which the label has to use when no
// other font is set. The 9 is the length of "Frequency".
TEST(Label, SizesItselfToItsText) {
  auto* host = new ui::Host(100, 100, 300, 100);
  HFONT font = static_cast<HFONT>(GetStockObject(DEFAULT_GUI_FONT));
  HDC dc = GetDC(host->window);
  HGDIOBJ old = SelectObject(dc, font);
  SIZE text;
  GetTextExtentPoint32A(dc, "Frequency", 9, &text);
  TEXTMETRICA tm;
  GetTextMetricsA(dc, &tm);
  // The old font goes back in before the device context is released, as GDI requires.
  SelectObject(dc, old);
  ReleaseDC(host->window, dc);
  auto* label = new Tmy_Label(TmyString("Frequency"), host, 10, 10, 0, 0);
  EXPECT_EQ(label->GetWidth(), text.cx);
  EXPECT_EQ(label->GetHeight(), tm.tmHeight);
  // With a frame of style 3 and width 2 and a shadow: twice the frame, and 2 more.
  auto* framed = new Tmy_Label(TmyString(), host, 10, 40, 0, 0);
  framed->SetFrameStyle(3);
  framed->SetFrameWidth(2);
  framed->SetStyleValue(kStyleTextShadow, 127);
  framed->SetCaption(TmyString("Frequency"), true);
  EXPECT_EQ(framed->GetWidth(), text.cx + 4 + 2);
  EXPECT_EQ(framed->GetHeight(), tm.tmHeight + 4 + 2);
  // The same text again neither resizes nor repaints.
  ValidateRect(host->window, nullptr);
  framed->SetCaption(TmyString("Frequency"), true);
  RECT pending;
  // ValidateRect cleared the pending update area, so any area found now would come from the
  // repeated caption.
  EXPECT_FALSE(GetUpdateRect(host->window, &pending, FALSE));
  EXPECT_EQ(framed->GetWidth(), text.cx + 6);
  DestroyWindow(host->window);
}

}  // namespace
