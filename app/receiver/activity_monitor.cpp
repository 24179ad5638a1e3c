/*
 * Turns blocks of DDC1 samples into occupancy verdicts for the channels of a receiver range. Feed
 * transforms a window of samples, applies the compensation curve and queues the spectrum in a pool
 * buffer; the worker takes it out, sums the bins of each channel in the table, judges the level
 * and hands the table to the range's listener. Start must provide the work area before Restart can
 * build the table and launch the worker; a Restart asked for too early is remembered for Start.
 * Queues, table, parameters and curve have separate locks, so an analysis under way does not hold
 * up Feed.
 */
#include "activity_monitor.h"

#include <math.h>
#include <process.h>
#include <stdlib.h>
#include <string.h>

#include "receiver/receiver_range.h"

#include "receiver/critical_hold.h"
#include "receiver/thread_join.h"

namespace {

struct GridRow {
  uint32_t type;
  int index;
  uint32_t step;
  uint32_t origin;
};

// BuildChannelTable uses an origin only modulo its step. 88100000 % 200000 is 100000, which puts
// the 200 kHz channels on odd multiples of 100 kHz; the other rows leave a remainder of 0.
constexpr GridRow kGrids[] = {
    {1, 0, 50000, 88000000}, {1, 1, 100000, 88000000}, {1, 2, 200000, 88100000},
    {0, 0, 9000, 531000},    {0, 1, 10000, 530000},
};

// Exactly two arrays of kBins floats, 8192 * 4 bytes each: the spectrum, then the curve. A larger
// kBins needs a larger area.
constexpr uint32_t kWorkAreaBytes = 64 * 1024;


}  // namespace

ActivityParameters DefaultActivityParameters(uint32_t range_type) {
  ActivityParameters p = {};
  p.mode = 0;
  p.threshold = -50;
  p.analysisBandwidth = range_type == 1 ? 250000 : 10000;
  p.overlap = range_type == 1 ? 80 : 90;
  p.cutoff = 20;
  p.margin = 15;
  return p;
}

// Either output pointer may be null. For an unknown pair both outputs stay untouched, so a caller
// must set them beforehand or check the result.
bool ActivityGrid(uint32_t range_type, int index, uint32_t* step, uint32_t* origin) {
  for (const GridRow& g : kGrids) {
    if (g.type == range_type && g.index == index) {
      if (step) *step = g.step;
      if (origin) *origin = g.origin;
      return true;
    }
  }
  return false;
}

CtbActivityMonitor::CtbActivityMonitor(CtbReceiverRange* owner) : range(owner) {
  InitializeCriticalSection(&queueLock);
  InitializeCriticalSection(&tableLock);
  InitializeCriticalSection(&paramLock);
  InitializeCriticalSection(&curveLock);
  const uint32_t type = owner ? owner->index : 0;
  params = DefaultActivityParameters(type);
  // Type 1 starts on its 100 kHz grid, any other type on index 0. A type without a row in kGrids
  // keeps a step of 0, which BuildChannelTable refuses.
  const int grid = type == 1 ? 1 : 0;
  gridIndex = grid;
  ActivityGrid(type, grid, &gridStep, &gridStart);
  history16.Allocate(kBins, 3 * kBins);
  history32.Allocate(kBins, 3 * kBins);
  TFFT_F32_SetSize(&fft, kBins);
  TFFT_F32_SetFloor(&fft, -180);
  exclusions.Open(owner);
}

CtbActivityMonitor::~CtbActivityMonitor() {
  // Cleared first so that Feed queues nothing more while the worker is being stopped.
  running = false;
  if (worker) {
    {
      // Under the queue lock: the worker resets its wake-up only under it, and only while
      // it is still asked to run, so this one is never lost.
      CriticalHold hold(queueLock);
      workerRun = false;
      SetEvent(wake);
    }
    if (!JoinThreadWithin(worker, kThreadStopLimitMs, "activity worker")) {
      // Still inside: what it works on stays for it until the process ends.
      return;
    }
    CloseHandle(worker);
    CloseHandle(wake);
    worker = wake = nullptr;
  }
  // Only after the join: a buffer under analysis is in neither queue, but the pool would free it
  // all the same. The locks go last because FreeBufferPool still takes one.
  FreeBufferPool();
  if (workArea) VirtualFree(workArea, 0, MEM_RELEASE);
  workArea = nullptr;
  free(table);
  table = nullptr;
  DeleteCriticalSection(&curveLock);
  DeleteCriticalSection(&paramLock);
  DeleteCriticalSection(&tableLock);
  DeleteCriticalSection(&queueLock);
}

// May be called again, for instance after a rate change: the rate and bin scale are renewed and
// the work area is kept. The result speaks for the work area only, not for a Restart carried out
// here.
bool CtbActivityMonitor::Start() {
  const uint32_t rate = range ? range->sampleRate : 0;
  estimator.Lock();
  estimator.sampleRate = rate;
  estimator.Unlock();
  // At 2,048,000 Hz this gives 0.004 bins per Hz, or 250 Hz per bin. A rate of 0 gives 0 instead
  // of a division by zero.
  binsPerHz = rate ? double(kBins) / double(rate) : 0.0;
  if (!started) {
    // VirtualAlloc returns zeroed pages, so the curve half holds zeros until the first successful
    // fetch.
    workArea = static_cast<float*>(
        VirtualAlloc(nullptr, kWorkAreaBytes, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
    if (!workArea) return false;
    started = true;
  }
  if (restartPending.exchange(false)) Restart();
  return true;
}

void CtbActivityMonitor::FetchCompensation() {
  if (!workArea || !range || !range->device) return;
  // Fetched aside, then copied in under the curve lock that the DDC1 thread takes.
  std::vector<float> scratch(kBins);
  // A failed read leaves the previous curve in place.
  if (!range->device->GetSpectrumCompensation(range->centerFrequency, range->sampleRate,
                                              scratch.data(), kBins))
    return;
  CriticalHold hold(curveLock);
  memcpy(workArea + kBins, scratch.data(), kBins * sizeof(float));
}

void CtbActivityMonitor::UpdateCompensation() { FetchCompensation(); }

// The order matters: running is set last, so Feed starts queueing only once the table and the
// worker exist. A worker that is already alive is kept, while the channel counters start over.
bool CtbActivityMonitor::Restart() {
  if (!started) {
    restartPending = true;
    return false;
  }
  FetchCompensation();
  if (!BuildChannelTable()) return false;
  if (!StartWorker()) return false;
  running = true;
  return true;
}

// Only turns Feed away. The worker thread stays alive and still analyses what is already queued.
void CtbActivityMonitor::Suspend() { running = false; }

void CtbActivityMonitor::Feed(const void* samples, uint32_t count, uint32_t bits) {
  if (!running.load(std::memory_order_acquire) || !samples || !workArea) return;
  // This half of the work area belongs to the DDC1 thread and needs no lock; only the curve half
  // is shared.
  float* out = workArea;
  if (bits == 16) {
    const SamplePair16* w =
        history16.AppendAndTakeWindow(static_cast<const SamplePair16*>(samples), count);
    if (!w) return;
    TFFT_F32_ProcessComplexInt16(&fft, out, &w->i);
  } else if (bits == 32) {
    const SamplePair32* w =
        history32.AppendAndTakeWindow(static_cast<const SamplePair32*>(samples), count);
    if (!w) return;
    TFFT_F32_ProcessComplexInt32(&fft, out, &w->i);
  } else {
    return;
  }
  {
    CriticalHold hold(curveLock);
    AddSpectra(out, workArea + kBins, kBins);
  }
  CriticalHold hold(queueLock);
  // With five buffers, one under analysis and four waiting leave none free, and the next spectrum
  // is lost. Feed does not wait for one to come back.
  SpectrumBuffer* b = freeQueue.Pop();
  if (!b) return;  // the worker is behind: this spectrum is dropped
  b->bins = kBins;
  memcpy(b->values, out, sizeof(b->values));
  pendingQueue.Push(b);
  SetEvent(wake);
}

// Parameters stored with StoreParameters reach the estimator only through this call. Mode and
// threshold are not passed on, since AnalyseSpectrum reads them afresh for each spectrum.
void CtbActivityMonitor::ApplyNoiseFloorParams() {
  const ActivityParameters p = Parameters();
  // The dialog's bounds hold here too: a zero width would never slide, a cut-off beyond
  // 100 % would read past the window.
  uint32_t width = p.analysisBandwidth;
  if (width < kActivityMinBandwidth) width = kActivityMinBandwidth;
  if (width > kActivityMaxBandwidth) width = kActivityMaxBandwidth;
  // Percent to fraction: 80 becomes 0.80, and anything above 99 is held at 0.99 so that the window
  // still advances.
  double overlap = p.overlap * 0.01;
  if (overlap > 0.99) overlap = 0.99;
  const double percentile = (p.cutoff > 100 ? 100 : p.cutoff) * 0.01;
  const float margin = float(p.margin);
  estimator.Lock();
  if (estimator.windowWidth != width) estimator.windowWidth = width;
  if (estimator.overlap != overlap) estimator.overlap = overlap;
  if (estimator.percentile != percentile) estimator.percentile = percentile;
  if (estimator.margin != margin) estimator.margin = margin;
  estimator.Unlock();
}

bool CtbActivityMonitor::StoreParameters(const ActivityParameters& p) {
  CriticalHold hold(paramLock);
  if (memcmp(&p, &params, sizeof(params)) == 0) return false;
  params = p;
  return true;
}

ActivityParameters CtbActivityMonitor::Parameters() {
  CriticalHold hold(paramLock);
  return params;
}

bool CtbActivityMonitor::SetChannelGrid(int index) {
  if (index == gridIndex.load()) return true;
  uint32_t step = 0, origin = 0;
  // An unknown index is refused before running is touched, so monitoring goes on with the old
  // grid.
  if (!ActivityGrid(range ? range->index : 0, index, &step, &origin)) return false;
  const bool was_running = running.exchange(false);
  {
    // Waits for a spectrum under analysis to finish, since the worker holds this lock throughout.
    CriticalHold hold(tableLock);
    gridStep = step;
    gridStart = origin;
    gridIndex = index;
  }
  // The listener is told before the rebuild: the table still describes the old grid at this point.
  // If monitoring was stopped, it does so until the next Restart.
  if (range) {
    IReceiverRangeCallback* l = range->listener.load();
    if (l) l->OnRangeEvent(range, kRangeEventActivityGrid);
  }
  if (was_running) Restart();
  return true;
}

// Maps a frequency to the nearest bin, held to 0..kBins. With a centre of 1,000,000 Hz and a rate
// of 2,048,000 Hz the spectrum starts at -24,000 Hz, and the centre gives 1,024,000 * 0.004 = bin
// 4096. The result kBins is valid as an end, not as an index.
uint32_t CtbActivityMonitor::Bin(double x) const {
  // The AM range's lower edge lies below 0 Hz: kept signed.
  const double rate = range ? double(range->sampleRate) : 0.0;
  const double low = double(range ? range->centerFrequency : 0) - rate / 2.0;
  if (x < low) return 0;
  if (x >= low + rate) return kBins;
  return uint32_t(floor((x - low) * binsPerHz + 0.5));
}

// Lays the grid over the band and keeps only channels that fit in it with their full width. Memory
// is reused when the count is unchanged, otherwise freed, so a pointer from Channels() holds only
// while the table lock is held.
bool CtbActivityMonitor::BuildChannelTable() {
  if (!range) return false;
  const uint32_t c = range->centerFrequency, bw = range->bandwidth;
  CriticalHold hold(tableLock);
  const uint32_t s = gridStep, o = gridStart;
  if (s == 0 || bw == 0) return false;
  const uint32_t lo = c - bw / 2, hi = c + bw / 2, r = o % s;
  // First grid frequency at least half a step inside the lower edge. For a band from 88 to 108 MHz
  // with a 100 kHz step, 88.0 MHz is moved up to 88.1 MHz.
  uint32_t f1 = lo - lo % s + r;
  while (f1 < lo + s / 2) f1 += s;
  // The same at the upper edge: 108.0 MHz drops to 107.9 MHz, which makes (107.9 - 88.1) / 0.1 + 1
  // = 199 channels.
  uint32_t fn = hi - hi % s + r;
  while (fn > hi - s / 2) fn -= s;
  // No channel fits; the unsigned subtraction below would wrap.
  if (fn < f1) return false;
  const uint32_t count = (fn - f1) / s + 1;
  if (count != channelCount) {
    free(table);
    table = nullptr;
    channelCount = count;
  }
  if (!table) {
    table = static_cast<ActivityChannel*>(calloc(count, sizeof(ActivityChannel)));
    if (!table) {
      channelCount = 0;
      return false;
    }
  }
  // One running edge serves both neighbours: a channel ends where the next begins. The bin on the
  // border is summed in neither, because a channel starts at b + 1 and its end is exclusive.
  // Borders at bins 1000 and 1400 give the bins 1001 to 1399.
  double e = double(f1) - double(s) / 2.0;
  uint32_t b = Bin(e);
  for (uint32_t i = 0; i < count; ++i) {
    ActivityChannel& ch = table[i];
    ch.frequency = f1 + i * s;
    ch.firstBin = b + 1;
    e += s;
    b = Bin(e);
    ch.endBin = b;
    ch.frames = ch.hits = 0;
    ch.level = -200.0f;
    ch.included = ch.active = 0;
  }
  return true;
}

// All or nothing: one failed allocation frees the buffers made so far. A filled pool is kept, so
// the call can be repeated.
bool CtbActivityMonitor::AllocateBufferPool() {
  CriticalHold hold(queueLock);
  if (!pool.empty()) return true;
  for (uint32_t i = 0; i < kPoolBuffers; ++i) {
    SpectrumBuffer* b = static_cast<SpectrumBuffer*>(malloc(sizeof(SpectrumBuffer)));
    if (!b) {
      for (SpectrumBuffer* p : pool) free(p);
      pool.clear();
      freeQueue.Clear();
      return false;
    }
    pool.push_back(b);
    freeQueue.Push(b);
  }
  return true;
}

void CtbActivityMonitor::FreeBufferPool() {
  CriticalHold hold(queueLock);
  freeQueue.Clear();
  pendingQueue.Clear();
  for (SpectrumBuffer* p : pool) free(p);
  pool.clear();
}

bool CtbActivityMonitor::StartWorker() {
  if (worker) return true;
  if (!AllocateBufferPool()) return false;
  // Manual reset: the event stays set until WorkerLoop finds the queue empty.
  wake = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (!wake) return false;
  // Set before the thread exists, because WorkerLoop returns at its first wake-up if this is
  // false.
  workerRun = true;
  worker = reinterpret_cast<HANDLE>(_beginthreadex(nullptr, 0, WorkerThread, this, 0, nullptr));
  if (!worker) {
    workerRun = false;
    CloseHandle(wake);
    wake = nullptr;
    return false;
  }
  return true;
}

unsigned __stdcall CtbActivityMonitor::WorkerThread(void* self) {
  static_cast<CtbActivityMonitor*>(self)->WorkerLoop();
  return 0;
}

// Drains the pending queue at each wake-up, with the queue lock released during the analysis so
// that Feed can go on queueing. A stop request takes effect only after the spectra already waiting
// are done.
void CtbActivityMonitor::WorkerLoop() {
  for (;;) {
    WaitForSingleObject(wake, INFINITE);
    if (!workerRun) return;
    EnterCriticalSection(&queueLock);
    while (!pendingQueue.Empty()) {
      SpectrumBuffer* b = pendingQueue.Pop();
      LeaveCriticalSection(&queueLock);
      AnalyseSpectrum(b->values, b->bins);
      EnterCriticalSection(&queueLock);
      freeQueue.Push(b);
    }
    // Reset while the queue is seen empty under its lock: a spectrum queued after this
    // sets the event again. A stop request keeps it set.
    if (workerRun) ResetEvent(wake);
    LeaveCriticalSection(&queueLock);
  }
}

void CtbActivityMonitor::AnalyseSpectrum(const float* values, uint32_t bins) {
  // Held until the listener returns, which keeps the table pointer passed to it valid. The
  // listener runs on the worker thread and must not wait for a thread that wants this lock.
  CriticalHold hold(tableLock);
  const ActivityParameters p = Parameters();
  const float* floor_curve = nullptr;
  if (p.mode == 1) floor_curve = estimator.Process(values, bins);
  // Without a floor curve, in mode 0 or when the estimator returns none, the fixed threshold
  // decides, and the listener gets a null curve.
  if (floor_curve) {
    for (uint32_t i = 0; i < channelCount; ++i) EvaluateChannelNoiseFloor(i, values, floor_curve);
  } else {
    for (uint32_t i = 0; i < channelCount; ++i) EvaluateChannel(i, values, float(p.threshold));
  }
  if (!range) return;
  CtbListenerSlot<IReceiverRangeCallback>::Call l(range->listener);
  if (l) l->OnActivityResult(range, values, floor_curve, bins, table, channelCount);
}

namespace {

// 10^(x / 10) as e^(x ln 10 / 10): the same power, at about half the cost of pow.
constexpr double kDbToNeper = 0.23025850929940456840;

// Levels in dB cannot be added, so each bin is turned into power first: two bins at -60 dB give
// 2e-6, which PowerLevel reports as about -57 dB.
double BinPower(const float* values, uint32_t first, uint32_t end) {
  double power = 0.0;
  for (uint32_t k = first; k < end && k < CtbActivityMonitor::kBins; ++k)
    power += exp(double(values[k]) * kDbToNeper);
  return power;
}

// Zero power has no logarithm and is reported as -140 dB.
float PowerLevel(double power) { return power == 0.0 ? -140.0f : float(10.0 * log10(power)); }

}  // namespace

// One spectrum's verdict on a channel. A channel never heard keeps included and active at
// 0; once heard, included follows the exclusion list.
static void Judge(ActivityChannel& ch, bool occupied, bool excluded) {
  if (occupied) {
    ch.hits += 1;
    ch.active = 1;
  } else {
    if (ch.hits == 0) return;
    ch.active = 0;
  }
  // An excluded channel still collects hits and turns active; only this flag sets it apart.
  ch.included = excluded ? 0 : 1;
}

void CtbActivityMonitor::EvaluateChannel(uint32_t index, const float* spectrum, float threshold) {
  if (index >= channelCount) return;
  ActivityChannel& ch = table[index];
  const double power = BinPower(spectrum, ch.firstBin, ch.endBin);
  ch.frames += 1;
  ch.level = PowerLevel(power);
  Judge(ch, ch.level >= threshold, exclusions.IsExcluded(uint64_t(ch.frequency)));
}

void CtbActivityMonitor::EvaluateChannelNoiseFloor(uint32_t index, const float* spectrum,
                                                   const float* floor_curve) {
  if (index >= channelCount) return;
  ActivityChannel& ch = table[index];
  const double power = BinPower(spectrum, ch.firstBin, ch.endBin);
  // The floor is summed over the same bins as the signal, so the limit grows with the channel
  // width: a flat floor of -110 dB over 399 bins becomes about -84 dB.
  const double floor_power = BinPower(floor_curve, ch.firstBin, ch.endBin);
  ch.frames += 1;
  ch.level = PowerLevel(power);
  Judge(ch, ch.level >= PowerLevel(floor_power),
        exclusions.IsExcluded(uint64_t(ch.frequency)));
}
