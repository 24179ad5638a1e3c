// DMA streams: request validation, the two slots and the queue, cancellation and stop, the
// descriptor tables in both formats, lists no table can hold, the interrupt gate, and a
// counter stream under concurrent requests.
#include "driver_fixture.h"

#include <atomic>
#include <thread>

#include "support/test_watch.h"

namespace driver_test {
namespace {

// Drives reads on DDC 0 through the driver against a modelled card and checks what the card was
// given, what landed in the buffers and how each request ended. A test first calls stream(), which
// starts the device and leaves the channel running, then read(), which only issues a request. The
// request ends when the card serves its slot, or through a refusal, a cancel, a stop or a close.
// armed() and armed_count() show the card's side in between. Because the card sends a running
// counter, a buffer's contents also prove the order of the transfers and that no word was lost.
class stream_fixture : public driver_fixture {
 public:
  HANDLE h = nullptr;

  // DDC 0 configured and running, the card filling buffers with a 32-bit counter.
  void stream(bool wide = false) {
    // These traits go in before the device starts, since the start settles on the adapter. The
    // largest transfer covers 2,560 pages, so 1,000 map registers cannot hold it.
    if (wide) {
      sim::dma().map_registers_32 = 1000;
      sim::dma().memory_above_4g = true;
    }
    add_and_start();
    h = configured_card();
    // Set before the start, so that the first word of the first buffer is 0. with() runs the
    // change under the card's lock.
    card->with([&] { card->data = card_model::data_mode::counter; });
    const dravik::ddc_configuration record = ddc_record();
    // A fatal assertion returns from the enclosing function, which is why this helper has to be
    // void.
    ASSERT_EQ(call(h, IOCTL_DRAVIK_DDC_CH0_CONFIGURE, &record, sizeof(record)).status, STATUS_SUCCESS);
    ASSERT_EQ(call(h, IOCTL_DRAVIK_DDC_CH0_START).status, STATUS_SUCCESS);
  }
  void read(async_request& a, void* buffer, ULONG length) {
    // The transfer's buffer goes in as the output, with no input. Both the request and the buffer
    // must stay alive until the request has ended.
    issue(h, a, IOCTL_DRAVIK_DDC_CH0_READ, nullptr, 0, buffer, length);
  }
  std::deque<std::pair<int, uint64_t>> armed(int channel = 1) {
    // Returns a copy taken under the card's lock: pairs of slot number and descriptor table
    // address, the next one to be served in front.
    return card->with([&] { return card->engines[channel].armed; });
  }
  // Waits until the channel has `n` armed slots.
  bool armed_count(size_t n, int channel = 1) {
    return card->wait_until([&] { return card->engines[channel].armed.size() == n; });
  }
};

uint32_t word(const uint8_t* p, size_t i) {
  uint32_t v;
  // The index counts 32-bit words, not bytes: i = 3 reads bytes 12 to 15.
  memcpy(&v, p + 4 * i, 4);
  return v;
}

// The counter runs on from `first` across the buffer.
bool counts_from(const page_buffer& b, size_t bytes, uint32_t first) {
  // Unsigned arithmetic lets the counter wrap. 8,192 bytes are 2,048 words, so a buffer that
  // starts at 2,048 ends at 4,095 and the next one has to start at 4,096.
  for (size_t i = 0; i < bytes / 4; ++i)
    if (word(b.data, i) != first + uint32_t(i)) return false;
  return true;
}

TEST_F(stream_fixture, validates_the_length_and_alignment_of_a_transfer) {
  stream();
  // The extra page leaves room for the case one byte over the limit and for the one that starts 16
  // bytes in.
  page_buffer big(10485760 + 4096);
  struct length_case {
    const char* name;
    size_t offset;
    ULONG length;
    NTSTATUS final_status;
  };
  // The 300-byte case lies within the limits but leaves 44 over a multiple of 256. The last case
  // has a valid length, so only its alignment can refuse it.
  const length_case cases[] = {
      {"256 bytes", 0, 256, STATUS_SUCCESS},
      {"255 bytes", 0, 255, STATUS_INVALID_PARAMETER},
      {"300 bytes", 0, 300, STATUS_INVALID_PARAMETER},
      {"10 MiB", 0, 10485760, STATUS_SUCCESS},
      {"10 MiB and 1", 0, 10485761, STATUS_INVALID_PARAMETER},
      {"16 bytes into a page", 16, 4096, STATUS_INVALID_PARAMETER},
  };
  for (const length_case& c : cases) {
    SCOPED_TRACE(c.name);
    async_request a;
    read(a, big.data + c.offset, c.length);
    // Every transfer is marked pending before it is judged.
    EXPECT_TRUE(a.pended);
    if (c.final_status == STATUS_SUCCESS) {
      EXPECT_FALSE(a.done());
      // Serving each accepted request within its own pass leaves the slots free for the next case.
      // A refused one must end without the card doing anything.
      EXPECT_EQ(card->serve(1, 1), 1);
      EXPECT_EQ(a.wait(), STATUS_SUCCESS);
      EXPECT_EQ(a.information(), c.length);
    } else {
      EXPECT_EQ(a.wait(), c.final_status);
      EXPECT_EQ(a.information(), 0u);
    }
  }
}

TEST_F(stream_fixture, the_third_request_takes_the_first_freed_slot) {
  stream();
  page_buffer b[3] = {page_buffer(8192), page_buffer(8192), page_buffer(8192)};
  async_request r[3];
  // The order of issue decides the places: requests 0 and 1 take slots 0 and 1, and request 2
  // queues.
  for (int i = 0; i < 3; ++i) read(r[i], b[i].data, 8192);
  ASSERT_TRUE(armed_count(2));
  EXPECT_EQ(armed()[0].first, 0);
  EXPECT_EQ(armed()[1].first, 1);
  EXPECT_EQ(card->serve(1, 1), 1);
  EXPECT_EQ(r[0].wait(), STATUS_SUCCESS);
  EXPECT_FALSE(r[2].done());
  // Slot 0 was freed and refilled with the third request behind slot 1.
  ASSERT_TRUE(armed_count(2));
  EXPECT_EQ(armed()[0].first, 1);
  EXPECT_EQ(armed()[1].first, 0);
  EXPECT_EQ(card->serve(1, 2), 2);
  EXPECT_EQ(r[1].wait(), STATUS_SUCCESS);
  EXPECT_EQ(r[2].wait(), STATUS_SUCCESS);
  // In order: the counter runs on across the three buffers.
  EXPECT_TRUE(counts_from(b[0], 8192, 0));
  EXPECT_TRUE(counts_from(b[1], 8192, 2048));
  EXPECT_TRUE(counts_from(b[2], 8192, 4096));
}

TEST_F(stream_fixture, cancelling_ends_only_the_queued_request) {
  stream();
  page_buffer b[3] = {page_buffer(4096), page_buffer(4096), page_buffer(4096)};
  async_request r[3];
  for (int i = 0; i < 3; ++i) read(r[i], b[i].data, 4096);
  // Issued from the thread that made the reads, so it reaches all three, yet those already in
  // slots belong to the card and run on.
  sim::cancel(h);
  EXPECT_EQ(r[2].wait(), STATUS_CANCELLED);
  EXPECT_EQ(r[2].information(), 0u);
  EXPECT_FALSE(r[0].done());
  EXPECT_FALSE(r[1].done());
  EXPECT_EQ(card->serve(1, 2), 2);
  EXPECT_EQ(r[0].wait(), STATUS_SUCCESS);
  EXPECT_EQ(r[1].wait(), STATUS_SUCCESS);
}

TEST_F(stream_fixture, a_request_cancelled_on_another_thread_leaves_this_threads_alone) {
  stream();
  page_buffer b[3] = {page_buffer(4096), page_buffer(4096), page_buffer(4096)};
  async_request r[3];
  for (int i = 0; i < 3; ++i) read(r[i], b[i].data, 4096);
  // This thread has made no request on the handle, so its cancel finds nothing to end.
  std::thread canceller([&] { sim::cancel(h); });
  halvex_test::Join(canceller, "the thread cancelling the handle's requests");
  EXPECT_FALSE(r[2].done()) << "CancelIo cancels the calling thread's requests only";
  sim::cancel(h);
  EXPECT_EQ(r[2].wait(), STATUS_CANCELLED);
  // The requests in the slots end with the handle, before their records go.
  close(h);
  // Nothing has been served here, so the close alone can have ended these two.
  EXPECT_EQ(r[0].wait(), STATUS_CANCELLED);
  EXPECT_EQ(r[1].wait(), STATUS_CANCELLED);
}

TEST_F(stream_fixture, stop_cancels_both_slots_and_the_queue) {
  stream();
  page_buffer b[4] = {page_buffer(4096), page_buffer(4096), page_buffer(4096), page_buffer(4096)};
  async_request r[4];
  for (int i = 0; i < 4; ++i) read(r[i], b[i].data, 4096);
  // A queued request already holds its scatter/gather list: two in slots and two queued make four.
  EXPECT_EQ(sim::live().sg_lists, 4);
  EXPECT_EQ(call(h, IOCTL_DRAVIK_DDC_CH0_STOP).status, STATUS_SUCCESS);
  for (auto& a : r) {
    EXPECT_EQ(a.wait(), STATUS_CANCELLED);
    EXPECT_EQ(a.information(), 0u);
  }
  const sim::counts c = sim::live();
  EXPECT_EQ(c.sg_lists, 0);
  EXPECT_EQ(c.common_buffers, 0) << "descriptor tables freed";
  async_request late;
  read(late, b[0].data, 4096);
  // Unlike a bad length on a running channel, a read after the stop is refused before it is marked
  // pending.
  EXPECT_FALSE(late.pended);
  EXPECT_EQ(late.wait(), STATUS_UNSUCCESSFUL);
}

TEST_F(stream_fixture, eight_byte_descriptors_list_each_piece_then_an_end_entry) {
  stream();
  page_buffer b(3 * 4096);
  async_request r;
  read(r, b.data, 3 * 4096);
  ASSERT_TRUE(armed_count(1));
  const uint64_t table = armed()[0].second;
  const auto lists = sim::lists_built();
  ASSERT_FALSE(lists.empty());
  const auto& elements = lists.back();
  ASSERT_EQ(elements.size(), 3u);
  // Three entries and the end entry, of 8 bytes each.
  uint8_t bytes[4 * 8];
  ASSERT_TRUE(sim::dma_read(table, bytes, sizeof(bytes)));
  // Entry k is words 2k and 2k + 1, address then length. A whole page of 4,096 bytes is listed as
  // 1,024.
  for (size_t k = 0; k < 3; ++k) {
    EXPECT_EQ(word(bytes, 2 * k), uint32_t(elements[k].Address.QuadPart));
    EXPECT_EQ(word(bytes, 2 * k + 1), elements[k].Length / 4) << "length in 32-bit words";
  }
  EXPECT_EQ(word(bytes, 6), 0u);
  EXPECT_EQ(word(bytes, 7), 0u);
  EXPECT_EQ(card->serve(1, 1), 1);
  EXPECT_EQ(r.wait(), STATUS_SUCCESS);
  EXPECT_TRUE(counts_from(b, b.size, 0));
}

TEST_F(stream_fixture, twelve_byte_descriptors_skip_the_last_four_bytes_of_each_page) {
  stream(true);
  ASSERT_TRUE(ext()->wide_descriptors);
  card->with([&] {
    // Logging begins after stream(), so the log holds the accesses of this transfer and not those
    // of the setup.
    card->log_accesses = true;
    card->accesses.clear();
  });
  // 342 pages: entry 342 is the first of the table's second page.
  page_buffer b(342 * 4096);
  async_request r;
  read(r, b.data, ULONG(b.size));
  ASSERT_TRUE(armed_count(1));
  const uint64_t table = armed()[0].second;
  EXPECT_GE(table, 0x100000000ull) << "a table above 4 GiB, addressed with both halves";
  const auto elements = sim::lists_built().back();
  ASSERT_EQ(elements.size(), 342u);
  std::vector<uint8_t> bytes(0x8000);
  ASSERT_TRUE(sim::dma_read(table, bytes.data(), 2 * 4096));
  // 341 entries of 12 bytes fill 4,092 bytes of a page. So entry 340 lies at 4,080, entry 341 at
  // 4,096, and the end entry, 342, at 4,108.
  auto entry = [&](size_t k) { return bytes.data() + (k / 341) * 4096 + (k % 341) * 12; };
  EXPECT_EQ(entry(341) - bytes.data(), 4096) << "the 342nd entry starts the second page";
  EXPECT_EQ(entry(340) + 12 - bytes.data(), 4092) << "entry 341 ends at byte 4,092";
  for (size_t k = 0; k < 342; ++k) {
    const uint64_t address = uint64_t(word(entry(k), 0)) | uint64_t(word(entry(k), 1)) << 32;
    ASSERT_EQ(address, uint64_t(elements[k].Address.QuadPart)) << k;
    ASSERT_EQ(word(entry(k), 2), elements[k].Length / 4) << k;
  }
  for (int i = 0; i < 3; ++i) EXPECT_EQ(word(entry(342), size_t(i)), 0u) << "end entry";
  for (int i = 0; i < 4; ++i) EXPECT_EQ(bytes[4092 + size_t(i)], 0) << "skipped bytes";
  // Slot 0 of input engine 1 is 0x94: its high half (0x98) is written first.
  const auto log = card->with([&] { return card->accesses; });
  // -1 means not seen yet. The loop keeps the first write to each register, so the comparison
  // below is between first writes.
  int high = -1, low = -1;
  for (size_t i = 0; i < log.size(); ++i) {
    if (log[i].write && log[i].window == 'A' && log[i].offset == 0x98 && high < 0) high = int(i);
    if (log[i].write && log[i].window == 'A' && log[i].offset == 0x94 && low < 0) low = int(i);
  }
  ASSERT_GE(high, 0);
  ASSERT_GE(low, 0);
  EXPECT_LT(high, low);
  EXPECT_EQ(log[size_t(high)].value, ULONG(table >> 32));
  // Switched off before the card serves the slot, as the log has been read.
  card->with([&] { card->log_accesses = false; });
  EXPECT_EQ(card->serve(1, 1), 1);
  EXPECT_EQ(r.wait(), STATUS_SUCCESS);
  EXPECT_TRUE(counts_from(b, b.size, 0));
}

TEST_F(stream_fixture, a_list_no_table_holds_is_refused_and_the_next_request_takes_the_slot) {
  stream();
  // Two pieces per page: a table of 0x6000 bytes holds 3,071 pieces, so 2,048 pages cannot go.
  sim::dma().elements_per_page = 2;
  page_buffer small[3] = {page_buffer(4096), page_buffer(4096), page_buffer(4096)};
  // 8 MiB is within the length limit, so the request passes validation and fails only on its 4,096
  // pieces. The 0x6000 bytes hold 3,072 entries of 8 bytes, one of them the end entry.
  page_buffer huge(2048 * 4096);
  async_request a, b, c, d, e;
  read(a, huge.data, ULONG(huge.size));
  EXPECT_EQ(a.wait(), STATUS_INSUFFICIENT_RESOURCES) << "refused at once, both slots free";
  read(b, small[0].data, 4096);
  read(c, small[1].data, 4096);
  read(d, huge.data, ULONG(huge.size));  // queued
  read(e, small[2].data, 4096);          // queued behind it
  // One completion sets off the whole chain: b ends and frees its slot, d is tried there and
  // fails, and e is armed in its place.
  EXPECT_EQ(card->serve(1, 1), 1);
  EXPECT_EQ(b.wait(), STATUS_SUCCESS);
  EXPECT_EQ(d.wait(), STATUS_INSUFFICIENT_RESOURCES) << "could not be programmed into the freed slot";
  EXPECT_EQ(d.information(), 0u);
  ASSERT_TRUE(armed_count(2));
  EXPECT_EQ(card->serve(1, 2), 2);
  EXPECT_EQ(c.wait(), STATUS_SUCCESS);
  EXPECT_EQ(e.wait(), STATUS_SUCCESS) << "the next queued request took the slot";

  // Back to one piece per page, so that the next two refusals come from the empty list and from
  // the adapter alone.
  sim::dma().elements_per_page = 1;
  sim::dma().empty_lists = true;
  async_request empty;
  read(empty, small[0].data, 4096);
  EXPECT_EQ(empty.wait(), STATUS_INSUFFICIENT_RESOURCES);
  sim::dma().empty_lists = false;
  sim::dma().list_failure = STATUS_INSUFFICIENT_RESOURCES;
  async_request refused;
  read(refused, small[0].data, 4096);
  EXPECT_EQ(refused.wait(), STATUS_INSUFFICIENT_RESOURCES) << "the adapter's status";
  // Covers every path above: completed, refused for size, empty and refused by the adapter.
  EXPECT_EQ(sim::live().sg_lists, 0);
}

TEST_F(stream_fixture, lists_built_later_on_another_processor_are_waited_for) {
  sim::dma().deferred_lists = true;
  stream();
  page_buffer b(4096);
  async_request r;
  read(r, b.data, 4096);
  // The list may be built after read() has returned, so the test waits for the slot before it has
  // the card serve it.
  ASSERT_TRUE(armed_count(1));
  EXPECT_EQ(card->serve(1, 1), 1);
  EXPECT_EQ(r.wait(), STATUS_SUCCESS);
}

TEST_F(stream_fixture, a_completion_before_the_card_counts_as_configured_queues_no_dpc) {
  add_and_start();
  card->with([&] { card->stale_completion_on_configure = true; });
  // Taken after the start, so that only DPCs run during the card's configuration would show as a
  // difference.
  const long dpcs = sim::dpcs_run();
  h = configured_card();
  // The interrupt was the card's (acknowledged) but nothing was collected for the DPC.
  EXPECT_FALSE(card->with([&] { return card->stale_raised || card->stale_completion_on_configure; }));
  EXPECT_EQ(ext()->in_done_pending.load(), 0u);
  EXPECT_EQ(sim::dpcs_run(), dpcs);
}

TEST_F(stream_fixture, a_counter_stream_has_no_loss_or_repeat_under_concurrent_requests) {
  stream();
  card->with([&] { card->mode = card_model::dma_mode::automatic; });
  // Two requests fill the slots and two wait in the queue, so a freed slot has a successor at
  // hand.
  constexpr int in_flight = 4;
  constexpr ULONG size = 64 * 1024;
  constexpr int blocks = 300;
  std::atomic<bool> done{false};
  std::atomic<int> answered{0};
  std::thread other([&] {
    // Requests of every kind while the stream runs, as the library's threads send them.
    ULONG value;
    int32_t nco = -40372692;
    const dravik::ddc_configuration record = ddc_record();
    while (!done) {
      if (call(h, IOCTL_DRAVIK_GET_TEMPERATURE, nullptr, 0, &value, 4).status == STATUS_SUCCESS) ++answered;
      // None of these requests may disturb the counter on channel 0, though they change its
      // frequency and set up and tear down the other channel beside it.
      send(h, IOCTL_DRAVIK_SET_CONTROL, ULONG(0x2000));
      send(h, IOCTL_DRAVIK_DDC_CH0_SET_FREQUENCY, nco++);
      ULONG status_words[2];
      call(h, IOCTL_DRAVIK_DDC_CH0_GET_STATUS, nullptr, 0, status_words, sizeof(status_words));
      call(h, IOCTL_DRAVIK_DDC_CH1_CONFIGURE, &record, sizeof(record));
      call(h, IOCTL_DRAVIK_DDC_CH1_STOP);
    }
  });
  std::vector<std::unique_ptr<page_buffer>> buffers;
  std::vector<std::unique_ptr<async_request>> requests;
  for (int i = 0; i < in_flight; ++i) {
    buffers.push_back(std::make_unique<page_buffer>(size));
    requests.push_back(std::make_unique<async_request>());
    read(*requests.back(), buffers.back()->data, size);
  }
  uint32_t expected = 0;
  int faults = 0;
  for (int n = 0; n < blocks; ++n) {
    // Requests are waited for in the order they were issued: block 5 is request 1, which was
    // issued again after block 1.
    const int k = n % in_flight;
    ASSERT_EQ(requests[k]->wait(), STATUS_SUCCESS) << n;
    ASSERT_EQ(requests[k]->information(), size);
    if (!counts_from(*buffers[k], size, expected)) ++faults;
    // Taken from the data and not from the block number, so one gap counts as one fault and does
    // not fail every later block.
    expected = word(buffers[k]->data, size / 4 - 1) + 1;
    requests[k] = std::make_unique<async_request>();
    // Reissued only after the check, because the card writes into the same buffer again.
    read(*requests[k], buffers[k]->data, size);
  }
  done = true;
  halvex_test::Join(other, "the other thread");
  EXPECT_EQ(faults, 0);
  // 300 blocks of 16,384 words make 4,915,200, well short of a wrap. A gap shifts this total even
  // if the blocks after it are consistent.
  EXPECT_EQ(expected, uint32_t(blocks) * size / 4) << "no word lost or repeated";
  EXPECT_GT(answered.load(), 0);
  EXPECT_EQ(call(h, IOCTL_DRAVIK_DDC_CH0_STOP).status, STATUS_SUCCESS);
  // Four reads are still out when the stop comes. Each may have completed or been cancelled, but
  // all must end before their buffers are freed.
  for (auto& r : requests) EXPECT_NE(r->wait(), STATUS_PENDING);
}

}  // namespace
}  // namespace driver_test
