/*
 * Plays a list of a reader's segments as one continuous timeline. Once Play has started an item,
 * the consumer pulls frames with Fill, which reads under lock_ and never changes items itself: it
 * marks the state as switching and sends a notice to a hidden window. The window procedure passes
 * the notice to on_notice, which starts the next item or stops playback. Each notice carries the
 * generation it was sent in, and Stop and a Seek to another item raise the generation so that
 * older notices are ignored. A reader and a non-empty play list must be set, and a callback
 * installed, before Play.
 */
#include "player.h"

#include <windows.h>

#include <atomic>
#include <cstring>
#include <new>
#include <vector>

#include "convert.h"
#include "guard.h"
#include "refcount.h"

namespace mlv {
extern HINSTANCE g_module;

namespace {

// The window procedure accepts notices by testing the range from kNoticeNext to kNoticeInfo, so
// these values must stay contiguous and in this order.
constexpr UINT kNoticeNext = WM_APP + 1000;
constexpr UINT kNoticeEnd = WM_APP + 1001;
constexpr UINT kNoticeFile = WM_APP + 1002;
constexpr UINT kNoticeInfo = WM_APP + 1003;
constexpr wchar_t kClassName[] = L"__MLVWAVE_PLAYER__";

LRESULT CALLBACK player_window_proc(HWND w, UINT msg, WPARAM wp, LPARAM lp);

class TMlvWavePlayer final : public IMlvWavePlayer, public IMlvWaveFileReaderCallback,
                             public RefCounted {
 public:
  TMlvWavePlayer() {
    InitializeCriticalSection(&lock_);
    InitializeCriticalSection(&name_lock_);
    HINSTANCE inst = g_module ? g_module : GetModuleHandleW(nullptr);
    WNDCLASSW existing;
    // A class of this name registered with another procedure would send the player's messages to
    // the wrong code, so it is removed and registered anew below.
    if (GetClassInfoW(inst, kClassName, &existing) && existing.lpfnWndProc != player_window_proc)
      UnregisterClassW(kClassName, inst);
    if (!GetClassInfoW(inst, kClassName, &existing)) {
      WNDCLASSW wc{};
      wc.lpfnWndProc = player_window_proc;
      wc.hInstance = inst;
      wc.lpszClassName = kClassName;
      RegisterClassW(&wc);
    }
    // The window is never shown; it exists to receive notices on the thread that creates the
    // player. That thread has to pump messages, or items do not advance and the end is not
    // reported.
    window_ = CreateWindowExW(WS_EX_TOOLWINDOW, kClassName, L"", WS_POPUP, 0, 0, 0, 0, nullptr,
                              nullptr, inst, this);
    name_[0] = 0;
  }
  // DestroyWindow works only on the thread that created the window, so the last Release belongs on
  // that thread. The reader's callback is cleared first because the reader may outlive the player.
  ~TMlvWavePlayer() {
    if (reader_) {
      reader_->SetCallback(nullptr);
      reader_->Release();
    }
    if (window_) DestroyWindow(window_);
    DeleteCriticalSection(&lock_);
    DeleteCriticalSection(&name_lock_);
  }

  uint32_t MLVWAVE_CALL AddRef() override { return add_ref(); }
  uint32_t MLVWAVE_CALL Release() override {
    uint32_t n = drop_ref();
    if (n == 0) delete this;
    return n;
  }
  void MLVWAVE_CALL SetCallback(IMlvWavePlayerCallback* callback) override { callback_ = callback; }

  int MLVWAVE_CALL SetReader(IMlvWaveFileReader* reader) override {
    if (reader != reader_) {
      // Stop has to come first, while reader_ is still the old reader, because it calls that
      // reader's Stop. Setting the same reader again leaves list and playback alone.
      Stop();
      if (reader_) {
        reader_->SetCallback(nullptr);
        reader_->Release();
      }
      reader_ = reader;
      if (reader_) {
        reader_->SetCallback(this);
        reader_->AddRef();
      }
      items_.clear();
      total_length_ = total_bytes_ = 0;
    }
    SetLastError(0);
    return 1;
  }

  int MLVWAVE_CALL SetPlayList(const uint32_t* indices, uint32_t count) override {
    // A list that cannot be had whole is left empty.
    return guarded(0, [&] { return build_play_list(indices, count); }, [&] {
      items_.clear();
      total_length_ = total_bytes_ = 0;
    });
  }

  // Null indices take all segments in file order and ignore count, while a non-null array with
  // count 0 is an error. Starts are running sums of durations in 100 ns units: items of 2 s and 3
  // s start at 0 and 20,000,000, with a total of 50,000,000. The same segment may appear more than
  // once. The list cannot be replaced during playback, since current_ indexes into it.
  int build_play_list(const uint32_t* indices, uint32_t count) {
    if (!reader_) return SetLastError(ERROR_INVALID_HANDLE), 0;
    if (playing_) return SetLastError(ERROR_BUSY), 0;
    uint32_t segments = 0;
    if (!reader_->GetSegmentCount(&segments)) return 0;
    items_.clear();
    total_length_ = total_bytes_ = 0;
    if (indices && count == 0) return SetLastError(ERROR_INVALID_PARAMETER), 0;
    const uint32_t n = indices ? count : segments;
    for (uint32_t i = 0; i < n; ++i) {
      uint32_t index = indices ? indices[i] : i;
      if (index >= segments) {
        items_.clear();
        total_length_ = total_bytes_ = 0;
        return SetLastError(ERROR_INVALID_INDEX), 0;
      }
      Item item{};
      if (!reader_->GetSegmentInfo(index, &item.info)) {
        // The error is saved before the clean-up so that nothing in between can replace it.
        uint32_t err = GetLastError();
        items_.clear();
        total_length_ = total_bytes_ = 0;
        return SetLastError(err), 0;
      }
      item.segment = index;
      item.start = total_length_;
      total_length_ += item.info.duration;
      total_bytes_ += item.info.bytes;
      items_.push_back(item);
    }
    SetLastError(0);
    return 1;
  }

  int MLVWAVE_CALL Play(uint64_t position) override {
    uint32_t has_index = 1;
    if (!reader_ || !reader_->IsReady()) return SetLastError(ERROR_INVALID_HANDLE), 0;
    if (reader_->IsBusy()) return SetLastError(ERROR_BUSY), 0;
    // Playback is refused only when the reader answers and says there is no index; a failed query
    // does not block it.
    if (reader_->HasIndex(&has_index) && !has_index) return SetLastError(ERROR_INDEX_ABSENT), 0;
    if (items_.empty() || !callback_) return SetLastError(ERROR_CAN_NOT_COMPLETE), 0;
    raise(kPlayerEventPlay, uintptr_t(&total_length_), uintptr_t(&total_bytes_));
    // A single item is looped inside the reader, without a switch. Longer lists wrap in on_notice,
    // so there the reader must not loop.
    reader_->SetLoop(items_.size() == 1 ? loop_ : 0);
    // A start at or past the end begins from the top, whereas Seek goes to the last moment.
    if (position >= total_length_) position = 0;
    end_error_ = 0;
    uint64_t frame = 0;
    size_t item = locate(position, &frame);
    EnterCriticalSection(&lock_);
    // While the item is being started, Fill gives silence and returns 1, so the consumer keeps
    // asking instead of taking this for the end.
    state_ = 2;
    LeaveCriticalSection(&lock_);
    if (!start_item(item, frame)) {
      uint32_t err = GetLastError();
      EnterCriticalSection(&lock_);
      state_ = 1;
      LeaveCriticalSection(&lock_);
      return SetLastError(err), 0;
    }
    EnterCriticalSection(&lock_);
    playing_ = true;
    state_ = 0;
    LeaveCriticalSection(&lock_);
    SetLastError(0);
    return 1;
  }

  int MLVWAVE_CALL Stop() override {
    if (playing_) {
      EnterCriticalSection(&lock_);
      // Makes notices already on their way stale, so a late "next" cannot restart playback after
      // the stop.
      ++generation_;
      state_ = 1;
      playing_ = false;
      LeaveCriticalSection(&lock_);
      if (reader_) reader_->Stop();
      total_length_ = 0;
      // The exchange hands over the read error once and clears it; an ordinary end or a requested
      // stop reports 0.
      raise(kPlayerEventStopped, end_error_.exchange(0), 0);
    }
    SetLastError(0);
    return 1;
  }

  int MLVWAVE_CALL SetLoop(int loop) override {
    bool on = loop != 0;
    if (on != loop_) {
      EnterCriticalSection(&lock_);
      loop_ = on;
      if (playing_ && items_.size() == 1 && reader_) reader_->SetLoop(on);
      LeaveCriticalSection(&lock_);
    }
    SetLastError(0);
    return 1;
  }
  int MLVWAVE_CALL GetLoop() override { return loop_; }
  uint64_t MLVWAVE_CALL GetLength() override { return total_length_; }

  int MLVWAVE_CALL Seek(uint64_t position) override {
    if (playing_) {
      EnterCriticalSection(&lock_);
      uint64_t frame = 0;
      size_t item = locate(position, &frame);
      // Within the current item only the reader's position moves, under the lock, so no Fill can
      // run in between.
      if (item == current_) {
        reader_->SetPosition(frame);
        LeaveCriticalSection(&lock_);
      } else {
        // The lock is released around start_item because that calls the listener. The switching
        // bit keeps Fill away from the reader meanwhile.
        state_ |= 2;
        LeaveCriticalSection(&lock_);
        start_item(item, frame);
        EnterCriticalSection(&lock_);
        // Drops notices sent for the item just left; a "next" among them would move on from the
        // position sought.
        ++generation_;
        state_ &= ~2u;
        LeaveCriticalSection(&lock_);
      }
    }
    SetLastError(0);
    return 1;
  }

  uint64_t MLVWAVE_CALL GetPosition() override {
    if (!playing_ || !reader_) return 0;
    EnterCriticalSection(&lock_);
    uint64_t frame = 0;
    reader_->GetPosition(&frame);
    const Item& it = items_[current_];
    uint64_t t = FramesToDuration(frame, SampleFormatRate(it.info.format)) + it.start;
    LeaveCriticalSection(&lock_);
    return t;
  }

  // Returns 1 while more frames will follow and 0 at the end. When not delivering, it fills the
  // buffer with silence, reports 0 frames, and returns 1 only if an item switch is under way.
  int MLVWAVE_CALL Fill(void* buffer, uint32_t frames, uint32_t bytes, uint32_t* framesOut,
                        uint32_t* flagsOut) override {
    EnterCriticalSection(&lock_);
    if (state_ != 0 || !reader_) {
      if (buffer) memset(buffer, 0, bytes);
      if (framesOut) *framesOut = 0;
      if (flagsOut) *flagsOut = 0;
      bool switching = state_ & 2;
      LeaveCriticalSection(&lock_);
      return switching;
    }
    uint32_t flags = 0;
    int more = reader_->Read(buffer, frames, framesOut, &flags);
    // Read returns 0 both at the end of an item and on failure; the last error tells them apart,
    // so it is taken before any other call can change it.
    const DWORD read_error = more ? 0 : ::GetLastError();
    if (flagsOut) *flagsOut = flags;
    const uint32_t gen = generation_;
    // SendNotifyMessageW does not wait for a window on another thread, so sending under lock_
    // cannot deadlock with on_notice, which takes the same lock. Bit 0 alone raises no notice, but
    // the caller still gets it in flagsOut.
    if (flags & ~1u) SendNotifyMessageW(window_, kNoticeInfo, gen, LPARAM(flags & ~1u));
    int result = 1;
    if (read_error) {
      // An item that cannot be read ends the list: going on to the next item, or round to
      // the same one, would fail again for ever.
      end_error_ = read_error;
      state_ = 1;
      SendNotifyMessageW(window_, kNoticeEnd, gen, 0);
      result = 0;
    } else if (!more) {
      // With looping on, the last item also counts as having a successor, since on_notice wraps to
      // item 0.
      if (loop_ || current_ + 1 < items_.size()) {
        state_ |= 2;
        SendNotifyMessageW(window_, kNoticeNext, gen, 0);
      } else {
        SendNotifyMessageW(window_, kNoticeEnd, gen, 0);
        result = 0;
      }
    }
    LeaveCriticalSection(&lock_);
    // Set after the lock is left, so the caller reads this error and not one from the calls above.
    SetLastError(read_error);
    return result;
  }

  int MLVWAVE_CALL GetInfo(uint32_t kind, void* buffer, uint32_t size) override {
    EnterCriticalSection(&lock_);
    int r = reader_ ? reader_->GetInfo(kind, buffer, size) : 0;
    LeaveCriticalSection(&lock_);
    return r;
  }
  int MLVWAVE_CALL GetCurve(float* out, uint32_t points) override {
    EnterCriticalSection(&lock_);
    int r = reader_ ? reader_->GetCurve(out, points) : 0;
    LeaveCriticalSection(&lock_);
    return r;
  }

  // The path is copied under its own lock and the notice only says that it changed. If two files
  // follow quickly, the listener may hear the later name twice.
  void MLVWAVE_CALL OnReaderEvent(IMlvWaveFileReader*, uint32_t event, uintptr_t p1, uintptr_t,
                                  uint32_t) override {
    if (event != kReaderEventFile) return;
    EnterCriticalSection(&name_lock_);
    wcsncpy(name_, reinterpret_cast<const wchar_t*>(p1), MAX_PATH - 1);
    name_[MAX_PATH - 1] = 0;
    LeaveCriticalSection(&name_lock_);
    SendNotifyMessageW(window_, kNoticeFile, generation_, 0);
  }

  // Notices on the window's thread.
  void on_notice(UINT msg, WPARAM gen, LPARAM lp) {
    // A notice from before a stop or a switch by Seek refers to a state that is gone.
    if (uint32_t(gen) != generation_) return;
    switch (msg) {
      case kNoticeNext: {
        if (items_.empty()) return;
        size_t next = current_ + 1 < items_.size() ? current_ + 1 : 0;
        start_item(next, 0);
        EnterCriticalSection(&lock_);
        state_ &= ~2u;
        LeaveCriticalSection(&lock_);
        break;
      }
      case kNoticeEnd:
        Stop();
        break;
      case kNoticeFile:
        if (callback_) {
          // The listener gets a private copy, so name_lock_ is not held during the callback. The
          // copy fits because name_ is always terminated within MAX_PATH.
          wchar_t copy[MAX_PATH];
          EnterCriticalSection(&name_lock_);
          wcscpy(copy, name_);
          LeaveCriticalSection(&name_lock_);
          raise(kPlayerEventFile, uintptr_t(copy), 0);
        }
        break;
      case kNoticeInfo:
        if (callback_) raise(kPlayerEventInfo, uintptr_t(lp), 0);
        break;
    }
  }

 private:
  struct Item {
    SegmentInfo info;
    uint32_t segment;
    uint64_t start;
  };

  void raise(uint32_t event, uintptr_t p1, uintptr_t p2) {
    if (callback_) callback_->OnPlayerEvent(this, event, p1, p2, 0);
  }

  // Turns a time on the list's timeline into an item and a frame within it. With items of 2 s and
  // 3 s, t = 25,000,000 passes the first, leaving 5,000,000, which at 48,000 Hz is frame 24,000 of
  // the second. A time exactly on a boundary belongs to the later item, and items of zero duration
  // are passed over.
  size_t locate(uint64_t t, uint64_t* frame) const {
    *frame = 0;
    if (total_length_ == 0) return 0;
    if (t >= total_length_) t = total_length_ - 1;
    for (size_t i = 0; i < items_.size(); ++i) {
      const SegmentInfo& s = items_[i].info;
      if (s.duration > t) {
        const uint64_t rate = SampleFormatRate(s.format);
        // Whole seconds and the remainder are scaled apart so that a long time multiplied by the
        // rate does not overflow 64 bits.
        uint64_t f = (t / 10000000) * rate + ((t % 10000000) * rate) / 10000000;
        *frame = s.frames && f >= s.frames ? s.frames - 1 : f;
        return i;
      }
      t -= s.duration;
    }
    return 0;
  }

  // The listener may change the delivered type in event 16 (a float audio chain asks for
  // float); without an answer the player delivers 32-bit integers.
  bool start_item(size_t i, uint64_t frame) {
    SampleType type{0, 32};
    raise(kPlayerEventItem, uintptr_t(&items_[i].info), uintptr_t(&type));
    // A type without a table index cannot be delivered, so the default replaces whatever the
    // listener wrote.
    if (type_index(type) == ~0u) type = SampleType{0, 32};
    delivered_ = type;
    current_ = i;
    if (!reader_->Start(items_[i].segment, &type)) return false;
    reader_->SetPosition(frame);
    return true;
  }

  IMlvWaveFileReader* reader_ = nullptr;
  IMlvWavePlayerCallback* callback_ = nullptr;
  std::vector<Item> items_;
  uint64_t total_length_ = 0, total_bytes_ = 0;
  bool playing_ = false, loop_ = true;
  // 0 means delivering, bit 0 stopped and bit 1 switching items. Fill reads from the reader only
  // at 0.
  uint32_t state_ = 1;
  size_t current_ = 0;
  // Atomic because on_notice and OnReaderEvent read it without taking lock_.
  std::atomic<uint32_t> generation_{0};
  std::atomic<uint32_t> end_error_{0};  // the read error that ended playback, for event 3
  SampleType delivered_{0, 32};
  HWND window_ = nullptr;
  wchar_t name_[MAX_PATH];
  CRITICAL_SECTION lock_, name_lock_;
};

LRESULT CALLBACK player_window_proc(HWND w, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == WM_CREATE) {
    auto* cs = reinterpret_cast<CREATESTRUCTW*>(lp);
    SetWindowLongPtrW(w, GWLP_USERDATA, LONG_PTR(cs->lpCreateParams));
    return 0;
  }
  // Messages that arrive before WM_CREATE find no pointer yet and take the default path.
  auto* player = reinterpret_cast<TMlvWavePlayer*>(GetWindowLongPtrW(w, GWLP_USERDATA));
  if (msg == WM_NCDESTROY) {
    SetWindowLongPtrW(w, GWLP_USERDATA, 0);
    return DefWindowProcW(w, msg, wp, lp);
  }
  if (player && msg >= kNoticeNext && msg <= kNoticeInfo) {
    player->on_notice(msg, wp, lp);
    return 0;
  }
  return DefWindowProcW(w, msg, wp, lp);
}

}  // namespace

IMlvWavePlayer* NewPlayer() { return new (std::nothrow) TMlvWavePlayer(); }

}  // namespace mlv
