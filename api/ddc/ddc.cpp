// The DDC base: start, stop and tuning common to every DDC, and the DDC1's creation of its
// DDC2 channels and its hand-off of each wideband block to them, for the demo's and the
// card's streams alike.
#include "ddc/ddc.h"

#include <algorithm>
#include <new>

#include "ddc/ddc_type.h"
#include "dsp/vector_ops.h"

void ddc_host::notify_ddc1_stream(halvex_ddc1* ddc1, const void* buffer, uint32_t bits) {
  owner->with_callback([&](IHalvexDeviceCallback* callback) {
    callback->OnDDC1Stream(owner->sender(), ddc1->handle, buffer, ddc1->samples_per_block, bits);
  });
}

uint32_t ddc_host::lowest_free_handle() const {
  uint32_t handle = 0;
  while (handle < ddc_handle_count && ddc_by_handle[handle]) ++handle;
  return handle;
}

halvex_ddc::halvex_ddc(ddc_host* device, uint32_t handle, uint32_t type,
                       uint32_t sample_rate, uint32_t bandwidth, uint32_t bits)
    : marker(device->marker),
      device(device),
      handle(handle),
      type(type),
      sample_rate(sample_rate),
      bandwidth(bandwidth),
      bits(bits) {}

halvex_ddc::~halvex_ddc() { release(); }

uint32_t halvex_ddc::start(uint32_t samples) {
  if (samples == 0) return ERROR_INVALID_PARAMETER;
  if (is_running()) return ERROR_BUSY;
  // A stream that ended on its own (a failed read) is not running; its threads and pool go
  // before the new start.
  if (threads) stop();
  if (threads) return ERROR_BUSY;  // threads of the last run that overran their stop
  if (!device->powered) return ERROR_NOT_READY;
  stop_event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (!stop_event) return GetLastError();
  samples_per_block = samples;
  auto fail = [&](uint32_t error, bool prepared) {
    pending_bodies.clear();
    if (prepared) release();
    CloseHandle(stop_event);
    stop_event = nullptr;
    return error;
  };
  try {
    pending_bodies.push_back([this] {
      run();
      // Only a stream that fails returns while running: the DDC must not stay reported as
      // running. (Start and stop hold the lock around their own changes of the flag.)
      running.store(false, std::memory_order_release);
    });
  } catch (const std::bad_alloc&) {
    return fail(ERROR_OUTOFMEMORY, false);
  }
  if (uint32_t error = prepare()) return fail(error, false);
  const uint32_t count = static_cast<uint32_t>(pending_bodies.size());
  threads = new (std::nothrow) HANDLE[count]();
  if (!threads) return fail(ERROR_OUTOFMEMORY, true);
  AcquireSRWLockExclusive(&lock);
  running.store(true, std::memory_order_release);
  for (uint32_t i = 0; i < count; ++i) {
    uint32_t error = launch_worker_thread(marker, &threads[i], pending_bodies[i]);
    if (error) {
      running.store(false, std::memory_order_release);
      SetEvent(stop_event);
      ReleaseSRWLockExclusive(&lock);
      // The failed launch left no handle: only the threads started before it are joined.
      if (!join_worker_threads(threads, i, "a DDC channel's thread") ||
          !settle(thread_stop_limit_ms())) {
        // Its pool and event stay with the threads that did not stop.
        device->keeps_abandoned_threads = true;
        thread_count = i;
        abandoned = true;
        pending_bodies.clear();
        return error;
      }
      release();
      for (uint32_t j = 0; j < i; ++j) CloseHandle(threads[j]);
      delete[] threads;
      threads = nullptr;
      return fail(error, false);
    }
    SetThreadPriority(threads[i], THREAD_PRIORITY_HIGHEST);
  }
  thread_count = count;
  ReleaseSRWLockExclusive(&lock);
  pending_bodies.clear();
  return 0;
}

void halvex_ddc::stop() {
  if (!threads) return;
  AcquireSRWLockExclusive(&lock);
  running.store(false, std::memory_order_release);
  ReleaseSRWLockExclusive(&lock);
  SetEvent(stop_event);
  if (abandoned) {
    // Waited for once already: only see whether they have ended since.
    if (WaitForMultipleObjects(thread_count, threads, TRUE, 0) != WAIT_OBJECT_0 || !settle(0))
      return;
  } else if (!join_worker_threads(threads, thread_count, "a DDC channel's thread") ||
             !settle(thread_stop_limit_ms())) {
    abandoned = true;
    device->keeps_abandoned_threads = true;
    return;
  }
  abandoned = false;
  CloseHandle(stop_event);
  stop_event = nullptr;
  for (uint32_t i = 0; i < thread_count; ++i) CloseHandle(threads[i]);
  release();
  delete[] threads;
  threads = nullptr;
  thread_count = 0;
}

uint32_t halvex_ddc::set_frequency(int32_t hz) {
  frequency.store(hz);
  return 0;
}

uint32_t halvex_ddc::prepare() {
  const uint32_t count = block_count();
  pool = new (std::nothrow) io_block[count];
  if (!pool) return ERROR_OUTOFMEMORY;
  pool_count = count;
  const uint64_t bytes = uint64_t(samples_per_block) * 8;  // one complex float per sample
  bool ok = free_queue.resize(count);
  for (uint32_t i = 0; ok && i < count; ++i) {
    ok = pool[i].resize(bytes);
    pool[i].owner = &free_queue;
    ok = ok && free_queue.push(&pool[i]);
  }
  if (!ok) {
    release();
    return ERROR_OUTOFMEMORY;
  }
  return 0;
}

void halvex_ddc::release() {
  free_queue.resize(0);
  for (uint32_t i = 0; i < pool_count; ++i) pool[i].destroy();
  delete[] pool;
  pool = nullptr;
  pool_count = 0;
}

uint64_t front_end_span(uint64_t block) {
  return block < front_end_span_samples ? block : front_end_span_samples;
}

uint64_t thread_cpu_time() {
  FILETIME created, ended, kernel, user;
  if (!GetThreadTimes(GetCurrentThread(), &created, &ended, &kernel, &user)) return 0;
  auto v = [](const FILETIME& f) { return (uint64_t(f.dwHighDateTime) << 32) | f.dwLowDateTime; };
  return v(kernel) + v(user);
}

namespace {

// In place, so that both types give floats on the same full scale (16-bit values are placed
// in the upper half of 32 bits).
void convert_block_to_float(io_block* block, uint32_t bits, uint32_t samples) {
  if (bits == 16)
    vector_ops.int16_iq_to_float(static_cast<float*>(block->data),
                                 static_cast<const int16_t*>(block->data), samples);
  else
    vector_ops.int32_to_float(static_cast<float*>(block->data),
                              static_cast<const int32_t*>(block->data), samples);
}

}  // namespace

halvex_ddc2::halvex_ddc2(halvex_ddc1* parent, uint32_t handle)
    : halvex_ddc(parent->device, handle, parent->type, ddc_types[parent->type].ddc2_sample_rate,
                 ddc_types[parent->type].ddc2_bandwidth, ddc_types[parent->type].ddc2_bits),
      parent(parent) {}

halvex_ddc2::~halvex_ddc2() { parent->remove_ddc2(this); }

void halvex_ddc2::detach() { parent->remove_ddc2(this); }

void retire_ddc(halvex_ddc* channel) {
  if (!channel) return;
  channel->stop_all();
  if (channel->device->keeps_abandoned_threads)
    channel->detach();
  else
    delete channel;
}

void halvex_ddc2::accept_block(io_block* block) {
  if (take_block(block)) hand_over(block, 0);
}

bool halvex_ddc2::take_block(io_block* block) {
  // Counted under the lock: a stop clears running under it exclusively, so from then on no
  // count starts, and its settle sees every one that did.
  AcquireSRWLockShared(&lock);
  const bool taken = is_running() && takes(block);
  if (taken) in_front_.fetch_add(1);
  ReleaseSRWLockShared(&lock);
  return taken;
}

void halvex_ddc2::hand_over(io_block* block, uint64_t) {
  // Under the lock, so that no block enters the queue once a stop has cleared running: the
  // mixer's last drain then releases every reference taken here.
  AcquireSRWLockShared(&lock);
  if (is_running()) {
    block->add_reference();
    if (!input_queue.push(block)) block->release();
  }
  ReleaseSRWLockShared(&lock);
  in_front_.fetch_sub(1, std::memory_order_release);
}

bool halvex_ddc2::settle(DWORD limit_ms) {
  const DWORD begin = GetTickCount();
  while (in_front_.load(std::memory_order_acquire) != 0) {
    const DWORD waited = GetTickCount() - begin;
    if (waited >= limit_ms) {
      if (limit_ms) report_stop_overrun("a DDC channel's front end", limit_ms, waited);
      return false;
    }
    Sleep(1);
  }
  return true;
}

uint32_t halvex_ddc2::set_frequency(int32_t hz) {
  frequency.exchange(hz);
  retune();
  return 0;
}

uint32_t front_end_crew::prepare(uint32_t workers, halvex_ddc* pool, uint32_t slots) {
  release();
  if (workers == 0) return 0;
  const uint32_t blocks = pool->block_count();
  queues_ = new (std::nothrow) block_queue[workers];
  jobs_ = new (std::nothrow) job[blocks];
  bool ok = queues_ && jobs_;
  for (uint32_t w = 0; ok && w < workers; ++w) ok = queues_[w].valid() && queues_[w].resize(blocks);
  if (!ok) {
    release();
    return ERROR_OUTOFMEMORY;
  }
  pool_ = pool;
  blocks_ = blocks;
  slots_ = slots ? slots : 1;
  count_ = workers;
  return 0;
}

void front_end_crew::release() {
  delete[] queues_;
  delete[] jobs_;
  queues_ = nullptr;
  jobs_ = nullptr;
  pool_ = nullptr;
  count_ = 0;
}

void front_end_crew::work(uint32_t w, thread_marker* marker, HANDLE stop_event) {
  block_queue& queue = queues_[w];
  report_thread_started(marker);
  while (io_block* block = queue.pop(stop_event)) {
    job& j = jobs_[pool_->block_index(block)];
    run_share(block, j, w);
    // The job's own reference goes with the last of its workers.
    if (j.workers_left.fetch_sub(1) == 1) block->release();
  }
}

void front_end_crew::run(io_block* block, uint64_t n, halvex_ddc2* const* takers, uint32_t count) {
  const uint32_t index = count_ ? pool_->block_index(block) : 0;
  if (!count_ || index >= blocks_) {
    serial_.n = n;
    serial_.count = count;
    for (uint32_t i = 0; i < count; ++i) serial_.takers[i] = takers[i];
    run_share(block, serial_, UINT32_MAX);
    return;
  }
  // The block is in no worker's queue now: it came back to the pool since its last job.
  job& j = jobs_[index];
  j.n = n;
  j.count = count;
  bool used[ddc_handle_count] = {};
  uint32_t workers = 0;
  for (uint32_t i = 0; i < count; ++i) {
    j.takers[i] = takers[i];
    const uint32_t slot = takers[i]->front_end_slot < slots_ ? takers[i]->front_end_slot : slots_ - 1;
    j.worker_of[i] = uint32_t(uint64_t(slot) * count_ / slots_);
    if (!used[j.worker_of[i]]) workers++;
    used[j.worker_of[i]] = true;
  }
  if (!workers) return;
  j.workers_left.store(workers);
  block->add_reference();
  // Each queue holds the whole pool, so no push fails.
  for (uint32_t w = 0; w < count_; ++w)
    if (used[w]) queues_[w].push(block);
}

void front_end_crew::run_share(io_block* block, const job& j, uint32_t w) {
  auto mine = [&](uint32_t i) { return w == UINT32_MAX || j.worker_of[i] == w; };
  bool measured = false;
  for (uint32_t i = 0; i < j.count; ++i) measured |= mine(i) && j.takers[i]->counts_front_end_cpu();
  const uint64_t cpu0 = measured ? thread_cpu_time() : 0;
  uint64_t ticks[ddc_handle_count] = {};
  const uint64_t span = front_end_span(j.n);
  for (uint64_t offset = 0; offset < j.n; offset += span) {
    const uint64_t length = j.n - offset < span ? j.n - offset : span;
    for (uint32_t i = 0; i < j.count; ++i)
      if (mine(i)) ticks[i] += j.takers[i]->mix_span(block, offset, length);
  }
  const uint64_t cpu = measured ? thread_cpu_time() - cpu0 : 0;
  uint64_t all = 0;
  for (uint32_t i = 0; i < j.count; ++i)
    if (mine(i)) all += ticks[i];
  for (uint32_t i = 0; i < j.count; ++i)
    if (mine(i)) j.takers[i]->hand_over(block, all ? uint64_t(double(cpu) * double(ticks[i]) / double(all)) : 0);
}

uint32_t default_front_end_workers(uint32_t channels, uint32_t sample_rate) {
  SYSTEM_INFO info;
  GetSystemInfo(&info);
  const uint32_t processors = info.dwNumberOfProcessors;
  if (processors < 2) return 0;
  const uint64_t load = uint64_t(channels) * sample_rate;
  const uint32_t workers = uint32_t((load + front_end_samples_per_worker - 1) / front_end_samples_per_worker);
  // A single worker would only add a hand-off to what the stream thread carries itself.
  if (workers < 2) return 0;
  return workers < processors ? workers : processors;
}

halvex_ddc1::halvex_ddc1(ddc_host* device, uint32_t handle, uint32_t type)
    : halvex_ddc(device, handle, type, ddc_types[type].sample_rate, ddc_types[type].bandwidth,
                 ddc_types[type].bits),
      front_end_workers(default_front_end_workers(ddc_types[type].max_ddc2, ddc_types[type].sample_rate)) {
  frequency.store(static_cast<int32_t>(ddc_types[type].default_frequency));
}

uint32_t halvex_ddc1::prepare() {
  if (uint32_t error = halvex_ddc::prepare()) return error;
  uint32_t error = crew.prepare(front_end_workers, this, ddc_types[type].max_ddc2);
  try {
    for (uint32_t w = 0; !error && w < crew.workers(); ++w)
      pending_bodies.push_back([this, w] { crew.work(w, marker, stop_event); });
  } catch (const std::bad_alloc&) {
    error = ERROR_OUTOFMEMORY;  // the start clears the bodies already added
  }
  if (error) {
    crew.release();
    halvex_ddc::release();
  }
  return error;
}

void halvex_ddc1::release() {
  crew.release();
  halvex_ddc::release();
}

halvex_ddc1::~halvex_ddc1() {
  halvex_ddc1::stop();
  while (!children.empty()) delete children.front();  // each child removes itself
  detach();
}

void halvex_ddc1::stop_all() {
  if (!started()) return;
  for (halvex_ddc2* child : children) child->stop_all();
  halvex_ddc::stop();
}

void halvex_ddc1::detach() {
  // The children stay listed: they live on with this channel.
  for (halvex_ddc2* child : children) {
    if (device->ddc2_by_handle[child->handle] == child) device->ddc2_by_handle[child->handle] = nullptr;
    if (device->ddc_by_handle[child->handle] == child) device->ddc_by_handle[child->handle] = nullptr;
  }
  if (device->ddc1_by_type[type] == this) device->ddc1_by_type[type] = nullptr;
  if (device->ddc1_by_handle[handle] == this) device->ddc1_by_handle[handle] = nullptr;
  if (device->ddc_by_handle[handle] == this) device->ddc_by_handle[handle] = nullptr;
  MemoryBarrier();
}

uint32_t halvex_ddc1::start(uint32_t samples) {
  return halvex_ddc::start(round_block_size(samples, bandwidth > 4000000 ? 1024 : 64));
}

void halvex_ddc1::stop() {
  if (!started()) return;
  for (halvex_ddc2* child : children) child->stop();
  halvex_ddc::stop();
}

uint32_t halvex_ddc1::set_frequency(int32_t hz) {
  frequency.store(hz);
  for (halvex_ddc2* child : children) child->retune();
  return 0;
}

uint32_t halvex_ddc1::create_ddc2(uint32_t* handle) {
  if (children.size() >= ddc_types[type].max_ddc2) return ERROR_NOT_SUPPORTED;
  const uint32_t h = device->lowest_free_handle();
  if (h >= ddc_handle_count) return ERROR_OUTOFMEMORY;
  uint32_t error = ERROR_OUTOFMEMORY;
  halvex_ddc2* child = make_ddc2(this, h, &error);
  if (!child) return error;
  AcquireSRWLockExclusive(&lock);
  // The lowest slot no other child has.
  for (bool taken = true; taken; child->front_end_slot += taken) {
    taken = false;
    for (halvex_ddc2* other : children) taken = taken || other->front_end_slot == child->front_end_slot;
  }
  try {
    children.push_back(child);
  } catch (const std::bad_alloc&) {
    ReleaseSRWLockExclusive(&lock);
    // Not listed yet: its destructor's removal finds nothing to remove.
    delete child;
    return ERROR_OUTOFMEMORY;
  }
  ReleaseSRWLockExclusive(&lock);
  *handle = h;
  device->ddc_by_handle[h] = child;
  device->ddc2_by_handle[h] = child;
  return 0;
}

uint32_t halvex_ddc1::remove_ddc2(halvex_ddc2* child) {
  AcquireSRWLockExclusive(&lock);
  auto it = std::find(children.begin(), children.end(), child);
  const bool listed = it != children.end();
  if (listed) children.erase(it);
  ReleaseSRWLockExclusive(&lock);
  if (listed) {
    device->ddc2_by_handle[child->handle] = nullptr;
    device->ddc_by_handle[child->handle] = nullptr;
  }
  return child->handle;
}

void halvex_ddc1::deliver(io_block* block, uint32_t block_bits) {
  block->add_reference();
  device->notify_ddc1_stream(this, block->data, block_bits);
  AcquireSRWLockShared(&lock);
  if (!children.empty()) {
    convert_block_to_float(block, block_bits, samples_per_block);
    // The running channels' front ends, on their workers, each worker over one span after
    // the other. Each channel is charged the share of its worker's CPU time that its spans
    // took.
    halvex_ddc2* takers[ddc_handle_count];
    uint32_t count = 0;
    for (halvex_ddc2* child : children)
      if (count < ddc_handle_count && child->take_block(block)) takers[count++] = child;
    // Workers only while running: a stop clears that under the exclusive lock before it
    // sets the stop event that ends them, so under this shared hold none has ended yet.
    if (is_running())
      crew.run(block, samples_per_block, takers, count);
    else
      idle_crew.run(block, samples_per_block, takers, count);
  }
  ReleaseSRWLockShared(&lock);
  block->release();
}

int64_t samples_due(uint32_t rate, int64_t elapsed, int64_t counter_frequency) {
  // rate x elapsed overflows 64 bits after about ten hours at 25 MS/s with a 10 MHz counter.
  const int64_t seconds = elapsed / counter_frequency;
  const int64_t rest = elapsed % counter_frequency;
  return seconds * int64_t(rate) + rest * int64_t(rate) / counter_frequency;
}

uint32_t round_block_size(uint32_t samples, uint32_t multiple) {
  if (samples == 0) return multiple;
  const uint64_t rounded = (uint64_t(samples) + multiple - 1) / multiple * multiple;
  if (rounded > UINT32_MAX) return UINT32_MAX / multiple * multiple;
  return static_cast<uint32_t>(rounded);
}
