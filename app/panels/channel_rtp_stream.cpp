/*
 * Starts, stops and restarts a channel's RTP sender, either on the calling thread or through a
 * queue that one worker thread empties. Start and Stop first remove the stream's queued restart
 * and wait out one in flight, then take control_, so the two threads do not meet on the server.
 * RestartLater copies the settings and looks up the adapter on the calling thread, so the worker
 * reads neither. The worker posts the outcome to a window.
 */
#include "panels/channel_rtp_stream.h"

#include <stdio.h>

#include <condition_variable>
#include <mutex>
#include <vector>

#include "receiver/thread_join.h"


// One second, t = 10,000,000, gives 16,000 x 3 = 48,000; t = 1,000 gives 3 + 375 x 3 / 625 = 4.
// The cast keeps the low 32 bits, so the value wraps.
uint32_t ChannelRtpStream::TimestampFor(uint64_t t) {
  // t x 48,000 / 10^7 = t x 3 / 625, split so that nothing overflows.
  return uint32_t(t / 625 * 3 + t % 625 * 3 / 625);
}

// The one thread that restarts streams for the UI, made at the first restart and joined
// with a time limit at the program's end.
class RtpRestarter {
 public:
  struct Job {
    ChannelRtpStream* stream;
    CtbRTPSettings settings;
    uint32_t frames;
    uint32_t local;
    bool adapter_up;
    HWND done;
    UINT message;
  };

  static RtpRestarter& Instance() {
    static RtpRestarter restarter;
    return restarter;
  }

  void Queue(const Job& job) {
    {
      std::lock_guard<std::mutex> hold(lock_);
      // At most one restart per stream waits; the one replaced here posts no message.
      Drop(job.stream);
      if (!thread_) thread_ = CreateThread(nullptr, 0, Run, this, 0, nullptr);
      if (thread_) {
        jobs_.push_back(job);
        wake_.notify_one();
        return;
      }
    }
    // lock_ is released by now, so a slow start here does not hold up the other callers.
    Do(job);  // no thread: the restart is done here, as before
  }

  // Drops the stream's queued restart and waits for one in flight.
  void Forget(ChannelRtpStream* stream) {
    std::unique_lock<std::mutex> hold(lock_);
    Drop(stream);
    // Run sets busy_ under the same lock that takes the job off the queue, so a job is never
    // missed in between. Do calls StartFrom because Start would come here and wait for its own
    // thread.
    idle_.wait(hold, [&] { return busy_ != stream; });
  }

 private:
  RtpRestarter() = default;
  ~RtpRestarter() {
    {
      std::lock_guard<std::mutex> hold(lock_);
      quit_ = true;
      // Restarts not yet begun are given up without a message; one in flight finishes before Run
      // sees quit_.
      jobs_.clear();
      wake_.notify_one();
    }
    if (thread_ && JoinThreadWithin(thread_, kThreadStopLimitMs, "RTP restarter")) CloseHandle(thread_);
  }

  void Drop(ChannelRtpStream* stream) {
    // Runs backwards so that an erase shifts only entries already looked at.
    for (size_t i = jobs_.size(); i-- > 0;)
      if (jobs_[i].stream == stream) jobs_.erase(jobs_.begin() + long(i));
  }

  static void Do(const Job& job) {
    ChannelRtpStream& s = *job.stream;
    bool runs = false;
    {
      std::lock_guard<std::mutex> hold(s.control_);
      if (s.server.IsRunning()) s.server.Stop();
      if (job.settings.Enabled && job.adapter_up) runs = s.StartFrom(job.frames, job.local, job.settings);
    }
    // Posted, not sent: the UI thread may be waiting in Forget and could not answer.
    if (job.done) PostMessageA(job.done, job.message, runs ? 1 : 0, 0);
  }

  static DWORD WINAPI Run(void* self) {
    auto& r = *static_cast<RtpRestarter*>(self);
    std::unique_lock<std::mutex> hold(r.lock_);
    for (;;) {
      r.wake_.wait(hold, [&] { return r.quit_ || !r.jobs_.empty(); });
      if (r.quit_) break;
      const Job job = r.jobs_.front();
      r.jobs_.erase(r.jobs_.begin());
      r.busy_ = job.stream;
      // Unlocked during the restart, so Queue never waits for a sender to stop or start.
      hold.unlock();
      Do(job);
      hold.lock();
      r.busy_ = nullptr;
      r.idle_.notify_all();
    }
    return 0;
  }

  std::mutex lock_;
  std::condition_variable wake_, idle_;
  std::vector<Job> jobs_;
  ChannelRtpStream* busy_ = nullptr;
  HANDLE thread_ = nullptr;
  bool quit_ = false;
};

// Jobs hold a bare pointer to the stream, so they must be gone before its members are destroyed.
ChannelRtpStream::~ChannelRtpStream() { RtpRestarter::Instance().Forget(this); }

bool ChannelRtpStream::LocalAddress(const TNetworkAdapterList* adapters, uint32_t* local) const {
  *local = 0;
  // Listing the adapters is a round of system calls; with none named there is nothing to find.
  TNetworkAdapterList own;
  if (adapters == nullptr && !settings.Adapter.empty()) {
    own.Enumerate();
    adapters = &own;
  }
  if (const TNetworkAdapter* a = adapters != nullptr ? adapters->FindByName(settings.Adapter.c_str()) : nullptr) {
    // Only the adapter's first unicast address counts; without one, *local stays 0.
    if (!a->unicast.empty() && a->unicast.front() != 0) {
      if (a->operationalStatus != 1) return false;  // present but not up: no stream
      *local = a->unicast.front();
    }
  }
  return true;
}

// The caller holds control_. The settings come as a parameter because the worker starts from the
// job's copy.
bool ChannelRtpStream::StartFrom(uint32_t frames, uint32_t local, const CtbRTPSettings& record) {
  FILETIME now;
  GetSystemTimeAsFileTime(&now);
  server.SetInitialTimestamp(TimestampFor(uint64_t(now.dwHighDateTime) << 32 | now.dwLowDateTime));
  last_error = server.Start(record.Port, local, record.Address, record.StreamingFormat, frames);
  return last_error == 0;
}

bool ChannelRtpStream::Start(uint32_t frames, const TNetworkAdapterList* adapters) {
  // A start or stop of the UI's own overrides a restart still queued.
  RtpRestarter::Instance().Forget(this);
  // Taken only after Forget: waiting there with control_ held would block the worker in Do, and
  // neither thread would go on.
  std::lock_guard<std::mutex> hold(control_);
  if (server.IsRunning()) return true;
  uint32_t local = 0;
  if (!LocalAddress(adapters, &local)) return false;
  return StartFrom(frames, local, settings);
}

void ChannelRtpStream::Stop() {
  RtpRestarter::Instance().Forget(this);
  std::lock_guard<std::mutex> hold(control_);
  if (server.IsRunning()) server.Stop();
}

void ChannelRtpStream::RestartLater(uint32_t frames, const TNetworkAdapterList* adapters, HWND done, UINT message) {
  RtpRestarter::Job job = {this, settings, frames, 0, true, done, message};
  // A disabled stream needs no lookup, as Do then only stops it.
  if (settings.Enabled) job.adapter_up = LocalAddress(adapters, &job.local);
  RtpRestarter::Instance().Queue(job);
}

bool ChannelRtpStream::Apply(const CtbRTPSettings& record, uint32_t frames) {
  if (SameRtpSettings(record, settings)) return false;
  settings = record;
  // Stop also drops a queued restart that carries the old settings. The result is true even when
  // the start below fails.
  Stop();
  if (settings.Enabled) Start(frames);
  return true;
}

std::string ChannelRtpStream::AddressText() const {
  in_addr a;
  a.s_addr = settings.Address;
  char text[64];
  // inet_ntoa returns a buffer that later calls reuse, so its text is copied at once.
  snprintf(text, sizeof text, " %s:%u", inet_ntoa(a), unsigned(settings.Port));
  return text;
}
