// The part every scheme-aware control carries behind its framework class: a link in one of
// the colour-scheme manager's per-kind lists, so that a scheme change recolours it. An
// unlinked part points both links at itself; unlinking twice changes nothing.
#pragma once

class CtbColorSchemeManager;
class TmyControl;

class CtbColorSchemeObject {
 public:
  CtbColorSchemeObject() : scheme_next(this), scheme_prev(this) {}
  virtual ~CtbColorSchemeObject() { UnlinkScheme(); }
  CtbColorSchemeObject(const CtbColorSchemeObject&) = delete;
  CtbColorSchemeObject& operator=(const CtbColorSchemeObject&) = delete;

  void UnlinkScheme() {
    scheme_prev->scheme_next = scheme_next;
    scheme_next->scheme_prev = scheme_prev;
    scheme_next = scheme_prev = this;
    scheme_manager = nullptr;
  }
  bool IsSchemeLinked() const { return scheme_manager != nullptr; }

  // The manager while linked, null otherwise.
  CtbColorSchemeManager* scheme_manager = nullptr;
  CtbColorSchemeObject* scheme_next;
  CtbColorSchemeObject* scheme_prev;
  // The control the part colours, recorded when it joins a list.
  TmyControl* scheme_control = nullptr;
};
