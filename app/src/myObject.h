// Root of the framework's classes: debug flags, the process-wide type registry, trace lines,
// the high-resolution clock and the named, counting lock.
#pragma once
#include <windows.h>
#include <stdint.h>

// Flags every TmyObject copies at construction: bit 0 debugger output, bit 1 log file.
extern uint32_t DefaultDebugFlags;

class TmyObject {
 public:
  TmyObject();
  virtual ~TmyObject();

  uint32_t debug_flags;
  uint32_t reserved;
};

// A bound handler: called as function(target + adjustment, arguments) when both are set.
template <typename... Args>
struct TmyCallback {
  void* target = nullptr;
  void (*function)(void*, Args...) = nullptr;
  intptr_t adjustment = 0;

  bool IsSet() const { return target != nullptr && function != nullptr; }
  void Clear() { target = nullptr, function = nullptr, adjustment = 0; }
  void Set(void* t, void (*f)(void*, Args...)) { target = t, function = f, adjustment = 0; }
  // ev.Bind<&Window::OnClick>(this)
  template <auto Method, class T>
  void Bind(T* object) {
    target = object;
    adjustment = 0;
    function = [](void* t, Args... a) { (static_cast<T*>(t)->*Method)(a...); };
  }
  void operator()(Args... a) const {
    if (IsSet()) function(static_cast<char*>(target) + adjustment, a...);
  }
};

// ---- type registry -------------------------------------------------------------------

struct TmyTypeEntry {
  const void* key;   // the class's virtual table
  uint32_t id;
  const char* name;  // may be null
};

struct TmyTreeNode {
  const void* key;
  uint8_t colour;  // 1 red, 0 black
  TmyTreeNode* right;
  TmyTreeNode* left;
  TmyTreeNode* parent;
  TmyTypeEntry* entry;
};

class TmyList;

class TmyBinaryTree : public TmyObject {
 public:
  TmyBinaryTree();
  ~TmyBinaryTree() override;

  // 1 when inserted, 0 when the key is present (the entry is not taken then).
  int RegisterTypeId(const void* key, TmyTypeEntry* entry);
  TmyTypeEntry* FindTypeId(const void* key) const;
  int CollectEntries(TmyList* list) const;
  int Depth() const;
  int CountHalfNodes() const;
  void FreeNodes();

  TmyTreeNode* root = nullptr;
  uint32_t node_count = 0;

 private:
  void RotateLeft(TmyTreeNode* n);
  void RotateRight(TmyTreeNode* n);
};

// The registry lives from the construction to the destruction of the application object.
extern TmyBinaryTree* TypeRegistry;

// Enters the class whose constructor is running (its virtual table is installed in object)
// unless it is registered already. Called by every registering constructor.
void RegisterType(const void* object, uint32_t id, const char* name);
const void* ClassKeyOf(const void* object);

// ---- tracing -------------------------------------------------------------------------

// Everything the framework writes for a debugger goes through here; tests may divert it.
using TraceSink = void (*)(const char* text);
void SetTraceSink(TraceSink sink);  // null restores OutputDebugStringA
void DebugOutput(const char* text);

void DebugPrint(const TmyObject* object, int depth_change, const char* format, ...)
    __attribute__((format(gnu_printf, 3, 4)));

// Trace state, process-wide; exposed for diagnostics.
struct TmyTraceState {
  uint32_t sequence;
  uint32_t previous_ms;
  int32_t depth;
  DWORD first_thread;
  uint32_t second_thread;
};
extern TmyTraceState TraceState;

// ---- clock and lock ------------------------------------------------------------------

class TmyTimeCounter : public TmyObject {
 public:
  TmyTimeCounter();
  // Elapsed time in units per second (1000: ms, 1e9: ns), in 64-bit integers.
  int64_t Elapsed(int64_t units_per_second) const;
  uint32_t ElapsedMs() const { return static_cast<uint32_t>(Elapsed(1000)); }
  int64_t ElapsedNs() const { return Elapsed(1000000000); }
  static int64_t Now();

  int64_t frequency;
  int64_t start;
};

// Counter source for tests that need controlled times; null restores the real counter.
using CounterSource = int64_t (*)();
void SetCounterSource(CounterSource source);

// Started during static initialisation, before the application object; trace lines take
// their times from it.
extern TmyTimeCounter TraceClock;

class TmyCriticalSection : public TmyObject {
 public:
  explicit TmyCriticalSection(const char* name);
  ~TmyCriticalSection() override;
  void Enter();
  void Leave();

  char* name;
  CRITICAL_SECTION lock;
  TmyTimeCounter clock;
  uint64_t hits = 0;
  uint64_t wait_ns = 0;
};

// Serialises the invalidation of windows against their painting.
extern TmyCriticalSection ComponentInvalidate;

// The application object's trace flags: 0 until it is built; kept after it is gone, for
// the statistics written at process exit.
uint32_t ApplicationDebugFlags();

class TmyLock {
 public:
  explicit TmyLock(TmyCriticalSection& cs) : cs_(cs) { cs_.Enter(); }
  ~TmyLock() { cs_.Leave(); }
  TmyLock(const TmyLock&) = delete;
  TmyLock& operator=(const TmyLock&) = delete;

 private:
  TmyCriticalSection& cs_;
};
