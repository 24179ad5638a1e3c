// Occupancy of a range's broadcast channels: an 8192-point spectrum per DDC1 block, a grid
// of channels (9 or 10 kHz on AM, 50, 100 or 200 kHz on FM), each judged against a fixed
// level or against an estimated noise floor. The analysis runs on a worker of its own;
// spectra reach it through five preallocated buffers and are dropped when it falls behind.
#pragma once
#include <windows.h>
#include <stddef.h>
#include <stdint.h>

#include <atomic>
#include <vector>

#include "controls/ctb_sample_history.h"
#include "receiver/fixed_queue.h"
#include "dsp/fft_f32.h"
#include "receiver/activity_exclusions.h"
#include "receiver/noise_floor.h"

class CtbReceiverRange;

// Compared and copied as 16 bytes.
struct ActivityParameters {
  uint32_t mode;               // 0 fixed threshold, 1 noise floor
  int16_t threshold;           // dBm
  uint32_t analysisBandwidth;  // Hz
  uint8_t overlap;             // percent
  uint8_t cutoff;              // percent
  uint8_t margin;              // dB
  uint8_t reserved;
};
static_assert(sizeof(ActivityParameters) == 16);
static_assert(offsetof(ActivityParameters, analysisBandwidth) == 8 &&
              offsetof(ActivityParameters, overlap) == 12 &&
              offsetof(ActivityParameters, reserved) == 15);

struct ActivityChannel {
  uint32_t frequency;  // Hz, centre on the grid
  uint32_t firstBin;
  uint32_t endBin;     // one past the last bin summed
  uint32_t frames;     // spectra evaluated since the table was built
  uint32_t hits;       // spectra at or above the threshold
  float level;         // dB in the latest spectrum
  uint8_t included;    // not excluded; set once the channel has had a hit
  uint8_t active;      // at or above the threshold in the latest spectrum
};

// The operator's bounds of the threshold dialog.
inline constexpr uint32_t kActivityMinBandwidth = 5000;
inline constexpr uint32_t kActivityMaxBandwidth = 1000000;

ActivityParameters DefaultActivityParameters(uint32_t range_type);

// Grid of a range type: step and origin; false for an index the type has not.
bool ActivityGrid(uint32_t range_type, int index, uint32_t* step, uint32_t* origin);

class CtbActivityMonitor {
 public:
  static constexpr uint32_t kBins = 8192;
  static constexpr uint32_t kPoolBuffers = 5;

  explicit CtbActivityMonitor(CtbReceiverRange* range);
  ~CtbActivityMonitor();
  CtbActivityMonitor(const CtbActivityMonitor&) = delete;
  CtbActivityMonitor& operator=(const CtbActivityMonitor&) = delete;

  bool Start();
  bool Restart();
  void Suspend();
  // DDC1 thread.
  void Feed(const void* samples, uint32_t count, uint32_t bits);
  void ApplyNoiseFloorParams();
  bool SetChannelGrid(int index);
  // The stored block; true when it changed.
  bool StoreParameters(const ActivityParameters& p);
  ActivityParameters Parameters();
  // Re-reads the compensation curve for this monitor's spectrum.
  void UpdateCompensation();

  CtbActivityExclusions& Exclusions() { return exclusions; }
  bool IsStarted() const { return started.load(); }
  bool IsRunning() const { return running.load(); }
  int GridIndex() const { return gridIndex.load(); }

  // Internal steps, public for the range panel's printout and the tests.
  bool BuildChannelTable();
  bool StartWorker();
  bool AllocateBufferPool();
  void FreeBufferPool();
  void AnalyseSpectrum(const float* values, uint32_t bins);
  // Against the levels in dB; each call converts the channel's bins to power.
  void EvaluateChannel(uint32_t index, const float* spectrum, float threshold);
  void EvaluateChannelNoiseFloor(uint32_t index, const float* spectrum, const float* floor);
  uint32_t Bin(double frequency) const;

  // Channel table access for readers outside the worker (the caller holds the table lock).
  void LockTable() { EnterCriticalSection(&tableLock); }
  void UnlockTable() { LeaveCriticalSection(&tableLock); }
  const ActivityChannel* Channels() const { return table; }
  uint32_t ChannelCount() const { return channelCount; }

 private:
  struct SpectrumBuffer {
    uint32_t bins;
    uint32_t reserved;  // keeps the values 8-byte aligned
    float values[kBins];
  };
  static_assert(sizeof(SpectrumBuffer) == 32776);

  static unsigned __stdcall WorkerThread(void* self);
  void WorkerLoop();
  void FetchCompensation();

  CtbReceiverRange* range;
  std::atomic<bool> started{false};
  std::atomic<bool> restartPending{false};
  std::atomic<bool> running{false};
  CRITICAL_SECTION queueLock;
  CRITICAL_SECTION tableLock;
  // Guards the parameter block between the UI thread and the worker.
  CRITICAL_SECTION paramLock;
  // Guards the compensation curve between the UI thread and the DDC1 thread.
  CRITICAL_SECTION curveLock;
  ActivityParameters params;
  CtbActivityExclusions exclusions;
  std::atomic<bool> workerRun{false};
  HANDLE worker = nullptr;
  HANDLE wake = nullptr;
  CtbSampleHistory<SamplePair16> history16;
  CtbSampleHistory<SamplePair32> history32;
  TFFT_F32 fft;
  float* workArea = nullptr;  // spectrum being built, then the compensation curve
  double binsPerHz = 0.0;
  std::vector<SpectrumBuffer*> pool;
  FixedQueue<SpectrumBuffer*, kPoolBuffers> freeQueue;
  FixedQueue<SpectrumBuffer*, kPoolBuffers> pendingQueue;
  CtbNoiseFloorEstimator estimator;
  std::atomic<int> gridIndex{0};
  uint32_t gridStart = 0;
  uint32_t gridStep = 0;
  uint32_t channelCount = 0;
  ActivityChannel* table = nullptr;
};
