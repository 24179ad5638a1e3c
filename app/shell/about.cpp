/*
 * Builds the modal About dialog, runs it and reports how it was closed. The constructor places the
 * controls from top to bottom, taking positions from the measured size of earlier ones, and sizes
 * and centres the window last. OK and Escape end the dialog with a result code, which
 * ShowAboutWindow turns into a bool. The link opens the web site on a separate thread.
 */
#include "shell/about.h"

#include <shellapi.h>

#include "controls/ctb_color_scheme_manager.h"
#include "controls/ctb_component.h"
#include "services/app_context.h"
#include "services/product.h"
#include "services/translation.h"
#include "src/myBitmap.h"
#include "src/myLabel.h"
#include "src/myStyle.h"

// The web site is opened through this pointer, so another function of the same type can take the
// place of the shell call.
ShellExecuteFn ShellExecuteSeam = ShellExecuteA;

namespace {

// The About window keeps its own colours, whatever the scheme: 0x00BBGGRR.
constexpr COLORREF kAboutBack = 0x340707;
constexpr COLORREF kAboutText = 0xFFCCCC;
constexpr COLORREF kAboutDisabledText = 0xAA5555;
constexpr COLORREF kProductLogoColour = 0x0400F4;

const char kPatentNotice[] = "Protected by patents pending.";
const char kLegalPrefix[] = "Copyright";

// The negative height asks for the height of the characters themselves, without the internal
// leading of the cell. The caller must delete the font.
HFONT ArialBold(int height, bool underline) {
  return CreateFontA(-height, 0, 0, 0, FW_BOLD, FALSE, underline, FALSE, DEFAULT_CHARSET,
                     OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY,
                     DEFAULT_PITCH | FF_DONTCARE, "Arial");
}

Tmy_Label* SizedLabel(TmyControl* parent, const TmyString& text, HFONT font, int x, int y) {
  // Made empty: a caption equal to the one it holds is not measured again.
  auto* label = new Tmy_Label(TmyString(), parent, x, y, 0, 0);
  label->SetFont(font);
  label->SetCaption(text, true);
  label->Move(x, y);
  return label;
}

}  // namespace

TmyString VersionLine() {
  TmyString line;
  // The second and third numbers are joined without a dot: 1, 2 and 3 read "1.23".
  line.Format("%s %u.%u%u", TranslatedText(501, "Version"), AppContext.version[0],
              AppContext.version[1], AppContext.version[2]);
  return line;
}

CAboutWindow::CAboutWindow(TmyComponent* owner)
    : CtbFrameWindow(TranslatedText(500, "About"),
                     WS_POPUPWINDOW | WS_CAPTION | WS_CLIPSIBLINGS | WS_CLIPCHILDREN,
                     WS_EX_DLGMODALFRAME | WS_EX_NOPARENTNOTIFY | WS_EX_WINDOWEDGE, -1, -1, 410, 320,
                     owner != nullptr ? owner->window : nullptr) {
  SetInheritedLook(true);
  // This font is borrowed: the destructor deletes only the three fonts created further down.
  HFONT ui_font = AppContext.ui_font != nullptr ? AppContext.ui_font : ColorSchemeManager().UiFont();
  SendMessageA(window, WM_SETFONT, WPARAM(ui_font), TRUE);
  SetFont(ui_font);
  TmyStyle::SetValue(&appearance, kStyleBackColor, int32_t(kAboutBack), true);
  TmyStyle::SetValue(&appearance, kStyleTextColor, int32_t(kAboutText), true);
  SetDisabledTextColor(kAboutDisabledText);

  HINSTANCE module = GetModuleHandleA(nullptr);
  auto* product = new TmyLogo(this, LoadBitmapA(module, MAKEINTRESOURCEA(1030)), kProductLogoColour);
  product->Move(40, 20);
  // The logo's left margin of 40 is repeated on the right: a logo 200 wide ends at 240 and makes
  // the client area 280 wide.
  const int x_width = product->Bounds().right + 40;
  auto* tagline = new TmyLogo(this, LoadBitmapA(module, MAKEINTRESOURCEA(1031)), GetTextColor());
  tagline->Move((x_width - tagline->GetWidth()) / 2, product->Bounds().bottom + 13);

  version_font = ArialBold(15, false);
  notice_font = ArialBold(11, false);
  link_font = ArialBold(11, true);

  const int y = tagline->Bounds().bottom + 20;
  version_label = SizedLabel(this, VersionLine(), version_font, 0, y);
  // The label can be centred only now that its text has been measured: 100 wide in 280 puts it at
  // 90.
  version_label->Move((x_width - version_label->GetWidth()) / 2, y);
  SizedLabel(this, TmyString(kPatentNotice), notice_font, 20, y + 58);
  TmyString legal(kLegalPrefix);
  legal = legal.Concat(" ").ConcatString(AppContext.legal_notice);
  SizedLabel(this, legal, notice_font, 20, y + 72);
  link_label = SizedLabel(this, TmyString(kProductWebAddress), link_font, 20, y + 86);
  link_label->SetCursor(LoadCursorA(nullptr, IDC_HAND));
  link_label->MouseUpEvent.Bind<&CAboutWindow::OnLinkMouseUp>(this);
  auto* maker = new TmyLogo(this, LoadBitmapA(module, MAKEINTRESOURCEA(1032)), GetTextColor());
  maker->Move(20, y + 106);

  ok_button = new CtbButton(TmyString(TranslatedText(0, "OK")), this, x_width - 85, y + 106, 65, 19);
  ok_button->ClickEvent.Bind<&CAboutWindow::OnOKClick>(this);
  ColorSchemeManager().RegisterButton(ok_button);

  // The button starts 85 from the right edge and is 65 wide, which leaves 20 beside it; the same
  // 20 is kept below it.
  SetClientSize(x_width, ok_button->Bounds().bottom + 20);
  CenterOnMonitor();
}

CAboutWindow::~CAboutWindow() {
  // The labels are gone with the children before the fonts they drew with.
  if (version_font != nullptr) DeleteObject(version_font);
  if (notice_font != nullptr) DeleteObject(notice_font);
  if (link_font != nullptr) DeleteObject(link_font);
}

// The high bit of GetKeyState means the key is down. Only a click with both Ctrl and Alt held ends
// the dialog with 1, the result ShowAboutWindow reports as true.
void CAboutWindow::OnOKClick(TmyControl*) {
  const bool ctrl = (GetKeyState(VK_CONTROL) & 0x8000) != 0;
  const bool alt = (GetKeyState(VK_MENU) & 0x8000) != 0;
  EndModal(ctrl && alt ? 1 : 2);
}

// Escape ends with 2 whatever modifiers are held, and the base class still gets the key
// afterwards.
void CAboutWindow::OnChildKeyDown(TmyControl* reporter, uint32_t* key, uint32_t flags) {
  if (key != nullptr && *key == VK_ESCAPE) EndModal(2);
  CtbFrameWindow::OnChildKeyDown(reporter, key, flags);
}

// Uses nothing of the dialog, which may be deleted while this thread is still running.
DWORD WINAPI OpenWebSiteThread(void*) {
  ShellExecuteSeam(nullptr, "open", kProductWebUrl, nullptr, nullptr, SW_SHOWNORMAL);
  return 0;
}

void CAboutWindow::OnLinkMouseUp(TmyControl*, uint32_t, int, int) {
  // A slow shell must not hold up the dialog: the web site opens on a thread of its own.
  HANDLE thread = CreateThread(nullptr, 0, OpenWebSiteThread, nullptr, 0, nullptr);
  // Closing the handle does not end the thread. If no thread could be started, the site is opened
  // right here and the dialog waits for the shell.
  if (thread != nullptr) CloseHandle(thread);
  else OpenWebSiteThread(nullptr);
}

// `owner` may be null; the dialog then has no owner window.
bool ShowAboutWindow(TmyComponent* owner) {
  auto* about = new CAboutWindow(owner);
  const int result = about->ShowModal();
  delete about;
  return result == 1;
}
