/*
 * Gives the framework's objects type names, trace lines, a clock and a lock. A registering
 * constructor files its class under its virtual table address; DebugPrint later reads the same
 * address from an object to find the name. Trace lines take their time from TraceClock and share
 * numbering and indentation through TraceState. Critical sections measure their waiting with the
 * same clock class. While TypeRegistry is null nothing is filed, and trace lines call the object
 * unknown.
 */
#include "myObject.h"

#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include "myApplication.h"
#include "myList.h"

uint32_t DefaultDebugFlags = 0;
TmyBinaryTree* TypeRegistry = nullptr;
TmyTraceState TraceState = {};

// ---- TmyObject -----------------------------------------------------------------------

TmyObject::TmyObject() : debug_flags(DefaultDebugFlags), reserved(0) {
  RegisterType(this, 36, "Object");
}

TmyObject::~TmyObject() = default;

// Reads the virtual table pointer, taken to be the first word of the object. While a constructor
// runs, it belongs to that constructor's class and not to the final one, so a derived class has to
// register itself again.
const void* ClassKeyOf(const void* object) { return *static_cast<const void* const*>(object); }

void RegisterType(const void* object, uint32_t id, const char* name) {
  if (!TypeRegistry) return;
  const void* key = ClassKeyOf(object);
  if (TypeRegistry->FindTypeId(key)) return;
  auto* entry = new TmyTypeEntry{key, id, name};
  // The tree refuses a present key without taking the entry, so it is released here. name is kept
  // as a pointer and must outlive the registry.
  if (!TypeRegistry->RegisterTypeId(key, entry)) delete entry;
}

// ---- red-black registry --------------------------------------------------------------

namespace {
// Compared as integers because < on pointers to unrelated objects has no specified order.
bool key_less(const void* a, const void* b) {
  return reinterpret_cast<uintptr_t>(a) < reinterpret_cast<uintptr_t>(b);
}
bool is_red(const TmyTreeNode* n) { return n && n->colour == 1; }
int depth_of(const TmyTreeNode* n) {
  if (!n) return 0;
  int l = depth_of(n->left), r = depth_of(n->right);
  return 1 + (l > r ? l : r);
}
int half_nodes_of(const TmyTreeNode* n) {
  if (!n) return 0;
  int own = (n->left == nullptr) != (n->right == nullptr) ? 1 : 0;
  return own + half_nodes_of(n->left) + half_nodes_of(n->right);
}
void collect(const TmyTreeNode* n, TmyList* list, int* count) {
  if (!n) return;
  collect(n->left, list, count);
  list->InsertAt(n->entry, -1);
  ++*count;
  collect(n->right, list, count);
}
void free_nodes(TmyTreeNode* n) {
  if (!n) return;
  free_nodes(n->left);
  free_nodes(n->right);
  delete n;
}
}  // namespace

TmyBinaryTree::TmyBinaryTree() = default;
TmyBinaryTree::~TmyBinaryTree() { FreeNodes(); }

// n->right must not be null. r takes n's place and hands its left subtree to n; those keys lie
// between the two, so the search order holds. Colours are left to the caller.
void TmyBinaryTree::RotateLeft(TmyTreeNode* n) {
  TmyTreeNode* r = n->right;
  n->right = r->left;
  if (r->left) r->left->parent = n;
  r->parent = n->parent;
  if (!n->parent)
    root = r;
  else if (n == n->parent->left)
    n->parent->left = r;
  else
    n->parent->right = r;
  r->left = n;
  n->parent = r;
}

void TmyBinaryTree::RotateRight(TmyTreeNode* n) {
  TmyTreeNode* l = n->left;
  n->left = l->right;
  if (l->right) l->right->parent = n;
  l->parent = n->parent;
  if (!n->parent)
    root = l;
  else if (n == n->parent->right)
    n->parent->right = l;
  else
    n->parent->left = l;
  l->right = n;
  n->parent = l;
}

int TmyBinaryTree::RegisterTypeId(const void* key, TmyTypeEntry* entry) {
  TmyTreeNode* parent = nullptr;
  for (TmyTreeNode* n = root; n;) {
    if (n->key == key) return 0;
    parent = n;
    n = key_less(key, n->key) ? n->left : n->right;
  }
  // A new node is red, which leaves the number of black nodes on each path unchanged. What can
  // break is the rule that a red node has no red child, and the loop below repairs that.
  auto* node = new TmyTreeNode{key, 1, nullptr, nullptr, parent, entry};
  ++node_count;
  if (!parent) {
    node->colour = 0;
    root = node;
    return 1;
  }
  if (key_less(key, parent->key))
    parent->left = node;
  else
    parent->right = node;
  TmyTreeNode* n = node;
  while (is_red(n->parent)) {
    TmyTreeNode* p = n->parent;
    TmyTreeNode* g = p->parent;  // a red node is never the root
    if (p == g->left) {
      TmyTreeNode* uncle = g->right;
      // With a red uncle, recolouring is enough here, but the grandparent is now red and may clash
      // with its own parent, so the check moves up two levels.
      if (is_red(uncle)) {
        p->colour = 0, uncle->colour = 0, g->colour = 1;
        n = g;
        continue;
      }
      // An inner child is first turned outward. For keys 30, 10, 20 the left rotation at 10 makes
      // it the child of 20, and the right rotation at 30 then puts 20 on top.
      if (n == p->right) {
        RotateLeft(p);
        n = p;
        p = n->parent;
      }
      p->colour = 0, g->colour = 1;
      RotateRight(g);
    } else {
      TmyTreeNode* uncle = g->left;
      if (is_red(uncle)) {
        p->colour = 0, uncle->colour = 0, g->colour = 1;
        n = g;
        continue;
      }
      if (n == p->left) {
        RotateRight(p);
        n = p;
        p = n->parent;
      }
      p->colour = 0, g->colour = 1;
      RotateLeft(g);
    }
  }
  // Recolouring may have reached the root and made it red.
  root->colour = 0;
  return 1;
}

TmyTypeEntry* TmyBinaryTree::FindTypeId(const void* key) const {
  for (TmyTreeNode* n = root; n;) {
    if (n->key == key) return n->entry;
    n = key_less(key, n->key) ? n->left : n->right;
  }
  return nullptr;
}

int TmyBinaryTree::CollectEntries(TmyList* list) const {
  int count = 0;
  collect(root, list, &count);
  return count;
}

int TmyBinaryTree::Depth() const { return depth_of(root); }
int TmyBinaryTree::CountHalfNodes() const { return half_nodes_of(root); }

void TmyBinaryTree::FreeNodes() {
  free_nodes(root);
  root = nullptr;
  node_count = 0;
}

// ---- tracing -------------------------------------------------------------------------

namespace {
TraceSink trace_sink = nullptr;
constexpr int kTraceBuffer = 1024;
// Keeps the indentation well inside the buffer: after 500 blanks, 521 characters remain for the
// message.
constexpr int kMaxDepth = 500;
}  // namespace

void SetTraceSink(TraceSink sink) { trace_sink = sink; }

void DebugOutput(const char* text) {
  if (trace_sink)
    trace_sink(text);
  else
    OutputDebugStringA(text);
}

// A positive depth_change indents from this line on, a negative one only after it, so an opening
// +1 line and its closing -1 line stand at the same depth. Objects whose debug_flags are 0 print
// nothing.
void DebugPrint(const TmyObject* object, int depth_change, const char* format, ...) {
  if (!object || object->debug_flags == 0) return;
  const DWORD thread = GetCurrentThreadId();
  if (TraceState.first_thread == 0)
    TraceState.first_thread = thread;
  else if (thread != TraceState.first_thread)
    TraceState.second_thread = 1;
  if (depth_change > 0) TraceState.depth += depth_change;
  if (TraceState.depth > kMaxDepth) TraceState.depth = kMaxDepth;

  // Blanks, the text and "\r\n" share the buffer with its terminator.
  char text[kTraceBuffer];
  const int blanks = TraceState.depth;
  memset(text, ' ', blanks);
  va_list args;
  va_start(args, format);
  int n = vsnprintf(text + blanks, kTraceBuffer - 2 - blanks, format, args);
  va_end(args);
  if (n < 0) n = 0;
  // vsnprintf returns the length the full text would have had, so n is limited to what the buffer
  // holds: blanks + n + 3 is at most 1024.
  if (n > kTraceBuffer - 3 - blanks) n = kTraceBuffer - 3 - blanks;
  memcpy(text + blanks + n, "\r\n", 3);

  const char* type_name = "unknown";
  char id_name[24];
  if (TypeRegistry) {
    if (const TmyTypeEntry* e = TypeRegistry->FindTypeId(ClassKeyOf(object))) {
      if (e->name) {
        type_name = e->name;
      } else if (e->id) {
        snprintf(id_name, sizeof id_name, "Type:%d", static_cast<int>(e->id));
        type_name = id_name;
      }
    }
  }
  const uint32_t now = TraceClock.ElapsedMs();
  char line[kTraceBuffer];
  const uint32_t seq = TraceState.sequence++;
  const unsigned long address = static_cast<unsigned long>(reinterpret_cast<uintptr_t>(object));
  int len;
  if (TraceState.second_thread)
    len = snprintf(line, sizeof line, "%4u: [%8u]\t<%10s:%08lX-%6lx>\t%s", seq,
                   now - TraceState.previous_ms, type_name, address,
                   static_cast<unsigned long>(thread), text);
  else
    len = snprintf(line, sizeof line, "%4u: [%8u]\t<%10s:%08lX>\t%s", seq,
                   now - TraceState.previous_ms, type_name, address, text);
  // A line that does not fit is cut, and still ends its line.
  if (len < 0) len = 0;
  // The prefix can push a long text past the buffer. Bytes 1021 to 1023 then become the line end
  // and the terminator.
  if (len > kTraceBuffer - 1) {
    len = kTraceBuffer - 1;
    line[len - 2] = '\r', line[len - 1] = '\n', line[len] = 0;
  }
  TraceState.previous_ms = now;
  // Bit 0 governs only the debugger; WriteTraceLog gets the line for any nonzero flags.
  if (object->debug_flags & 1) DebugOutput(line);
  WriteTraceLog(line, static_cast<uint32_t>(len));
  if (depth_change < 0) {
    TraceState.depth += depth_change;
    if (TraceState.depth < 0) TraceState.depth = 0;
  }
}

// ---- TmyTimeCounter ------------------------------------------------------------------

namespace {
CounterSource counter_source = nullptr;
}

void SetCounterSource(CounterSource source) { counter_source = source; }

int64_t TmyTimeCounter::Now() {
  if (counter_source) return counter_source();
  LARGE_INTEGER c;
  QueryPerformanceCounter(&c);
  return c.QuadPart;
}

TmyTimeCounter::TmyTimeCounter() {
  RegisterType(this, 76, "TimeCounter");
  LARGE_INTEGER f;
  if (!QueryPerformanceFrequency(&f)) throw 0;
  frequency = f.QuadPart ? f.QuadPart : 1;
  start = Now();
}

int64_t TmyTimeCounter::Elapsed(int64_t units_per_second) const {
  // At 10,000,000 ticks per second, 25,000,000 ticks in milliseconds are 2 * 1000 + 5,000,000 *
  // 1000 / 10,000,000 = 2500. Multiplying all ticks by 1e9 first would overflow after about 922
  // seconds.
  const int64_t ticks = Now() - start;
  // Whole seconds and the rest apart, so nanoseconds of a long run do not overflow.
  return ticks / frequency * units_per_second + ticks % frequency * units_per_second / frequency;
}

// ---- TmyCriticalSection --------------------------------------------------------------

TmyCriticalSection::TmyCriticalSection(const char* text) {
  RegisterType(this, 35, "CriticalSection");
  const size_t n = text ? strlen(text) : 0;
  name = new char[n + 1];
  memcpy(name, text ? text : "", n + 1);
  InitializeCriticalSection(&lock);
}

TmyCriticalSection::~TmyCriticalSection() {
  if (ApplicationDebugFlags() != 0) {
    char line[256];
    snprintf(line, sizeof line, "Critical section [%08lX] %s: %llu hits, %.3fsec\r\n",
             static_cast<unsigned long>(reinterpret_cast<uintptr_t>(this)), name ? name : "",
             static_cast<unsigned long long>(hits), static_cast<double>(wait_ns) * 1e-9);
    DebugOutput(line);
  }
  DeleteCriticalSection(&lock);
  delete[] name;
}

// Counts and times only while trace flags are set. The clock is read just before and just after
// the wait, so the time the lock is held is not included.
void TmyCriticalSection::Enter() {
  if (ApplicationDebugFlags() == 0) {
    EnterCriticalSection(&lock);
    return;
  }
  const int64_t before = clock.ElapsedNs();
  EnterCriticalSection(&lock);
  // Counted once held, so the statistics need no lock of their own.
  ++hits;
  wait_ns += static_cast<uint64_t>(clock.ElapsedNs() - before);
}

// Must run on the thread that entered, once for each Enter; TmyLock pairs the two by scope.
void TmyCriticalSection::Leave() { LeaveCriticalSection(&lock); }
