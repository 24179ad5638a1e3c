// The card's wideband stream thread: it configures and starts the card's DDC channel, keeps
// every free pool block queued as a read and hands each completed read to the client and
// the DDC2 channels, always completing the oldest read first.
#include <new>

#include "card/card_device.h"
#include "dsp/vector_ops.h"

namespace {

// A block's transfer record and its manual-reset event, made on the block's first use.
uint32_t prepare_transfer(io_block* block) {
  if (!block->event) {
    block->event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (!block->event) return GetLastError();
  }
  if (!block->overlapped) {
    block->overlapped = new (std::nothrow) OVERLAPPED;
    if (!block->overlapped) return ERROR_OUTOFMEMORY;
  }
  *block->overlapped = OVERLAPPED{};
  block->overlapped->hEvent = block->event;
  return 0;
}

constexpr uint32_t hw_pool_blocks = 4;

// The reads in flight, oldest first.
struct read_ring {
  io_block* slot[hw_pool_blocks] = {};
  uint32_t head = 0;
  uint32_t count = 0;

  io_block* oldest() const { return slot[head]; }
  void append(io_block* b) { slot[(head + count++) % hw_pool_blocks] = b; }
  void drop_oldest() {
    head = (head + 1) % hw_pool_blocks;
    --count;
  }
  io_block* at(uint32_t k) const { return slot[(head + k) % hw_pool_blocks]; }
};

}  // namespace

halvex_ddc1_hw::halvex_ddc1_hw(halvex_device_hw* card, uint32_t handle, uint32_t type)
    : halvex_ddc1(card, handle, type), card(card) {}

halvex_ddc1_hw::~halvex_ddc1_hw() { halvex_ddc1::stop(); }

uint32_t halvex_ddc1_hw::set_frequency(int32_t hz) {
  halvex_ddc1::set_frequency(hz);
  // Unclaimed, the word goes with the configuration at the next start.
  return claimed_channel < 0 ? 0 : card->set_channel_frequency(this);
}

uint64_t halvex_ddc1_hw::read_size() {
  return uint64_t(samples_per_block) * card->get_sample_width(this) * 2 / 8;
}

uint32_t halvex_ddc1_hw::prepare() {
  // A read the driver would refuse must fail the start, not end the stream at its first
  // completion after a start reported as a success.
  const uint64_t read_size = this->read_size();
  if (read_size < dravik::stream_transfer_granule || read_size > dravik::stream_transfer_max ||
      read_size % dravik::stream_transfer_granule != 0)
    return ERROR_INVALID_PARAMETER;
  if (card->channel_owner[type]) return ERROR_GEN_FAILURE;
  card->channel_owner[type] = this;
  claimed_channel = int32_t(type);
  if (uint32_t error = halvex_ddc1::prepare()) {
    card->channel_owner[type] = nullptr;
    claimed_channel = -1;
    return error;
  }
  return 0;
}

void halvex_ddc1_hw::release() {
  halvex_ddc1::release();
  if (claimed_channel >= 0) {
    if (card->channel_owner[claimed_channel] == this) card->channel_owner[claimed_channel] = nullptr;
    claimed_channel = -1;
  }
}

void halvex_ddc1_hw::stream_thread() {
  const uint32_t width = card->get_sample_width(this);
  const uint64_t read_size = this->read_size();
  read_ring ring;
  // Before the start is reported. The stop comes first: it leaves the channel unconfigured
  // for the next start, and only it ends the reads that the card's DMA slots hold (they have
  // no cancel routine). Then every queued read is cancelled and completed, newest first.
  auto fail_start = [&](uint32_t error) {
    card->stop_channel(this);
    card->cancel_transfers(this);
    transfer_drain drain;
    for (uint32_t k = ring.count; k-- > 0;)
      if (drain.ended(ring.at(k))) card->complete_transfer(ring.at(k));
    report_thread_start_failure(marker, error);
  };
  auto submit = [&](io_block* block) -> uint32_t {
    if (uint32_t error = prepare_transfer(block)) return error;
    block->length = read_size;
    return card->submit_read(this, block);
  };

  if (uint32_t error = card->configure_channel(this)) {
    report_thread_start_failure(marker, error);
    return;
  }
  while (free_queue.count() > 0) {
    io_block* block = free_queue.pop(nullptr);
    if (!block) break;
    if (uint32_t error = submit(block)) {
      free_queue.push(block);
      fail_start(error);
      return;
    }
    ring.append(block);
  }
  if (uint32_t error = card->start_channel(this)) {
    fail_start(error);
    return;
  }
  report_thread_started(marker);

  for (;;) {
    HANDLE waits[3] = {stop_event, free_queue.event(), ring.count ? ring.oldest()->event : nullptr};
    const DWORD woke = WaitForMultipleObjects(ring.count ? 3 : 2, waits, FALSE, INFINITE);
    if (woke == WAIT_OBJECT_0) break;
    if (woke == WAIT_OBJECT_0 + 1) {
      if (free_queue.count() == 0) continue;
      io_block* block = free_queue.pop(nullptr);
      if (!block) continue;
      if (submit(block)) {
        free_queue.push(block);
        break;
      }
      ring.append(block);
    } else if (woke == WAIT_OBJECT_0 + 2) {
      io_block* block = ring.oldest();
      ring.drop_oldest();
      if (card->complete_transfer(block)) break;
      if (width == 24)
        vector_ops.unpack_int24_iq(static_cast<int32_t*>(block->data),
                                   static_cast<const uint8_t*>(block->data), samples_per_block);
      deliver(block, bits);
    }
  }
  card->stop_channel(this);
  card->cancel_transfers(this);
  transfer_drain drain;
  for (uint32_t k = 0; k < ring.count; ++k)
    if (drain.ended(ring.at(k))) card->complete_transfer(ring.at(k));
  card->release_channel(this);
}
