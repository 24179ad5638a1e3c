// Races of a real machine, each ordered by the test: a DPC in flight as the card goes, a
// pulled card on a shared interrupt line, a completion outside the channel's lock as the
// adapter goes, requests dispatched after their handle's cleanup, the board bring-up on
// wake against a request holding the card, and slot requests on a channel that stops while
// a list waits for map registers.
#include "driver_fixture.h"

#include <atomic>
#include <functional>
#include <thread>

#include "support/test_watch.h"

namespace driver_test {
namespace {

class race_fixture : public driver_fixture {
 public:
  HANDLE h = nullptr;

  // DDC 0 configured and running.
  void stream() {
    add_and_start();
    h = configured_card();
    const dravik::ddc_configuration record = ddc_record();
    ASSERT_EQ(call(h, IOCTL_DRAVIK_DDC_CH0_CONFIGURE, &record, sizeof(record)).status, STATUS_SUCCESS);
    ASSERT_EQ(call(h, IOCTL_DRAVIK_DDC_CH0_START).status, STATUS_SUCCESS);
  }
  void read(async_request& a, void* buffer, ULONG length) {
    issue(h, a, IOCTL_DRAVIK_DDC_CH0_READ, nullptr, 0, buffer, length);
  }
  bool armed_count(size_t n) {
    return card->wait_until([&] { return card->engines[1].armed.size() == n; });
  }
  // Ends one case of a table with the checks every test ends with, and begins the next.
  void next_case() {
    TearDown();
    added = false;
    h = nullptr;
    SetUp();
  }
};

// A gate one thread waits at until another opens it.
struct gate {
  std::mutex lock;
  std::condition_variable changed;
  bool reached = false;
  bool open = false;
  void arrive_and_wait() {
    std::unique_lock<std::mutex> hold(lock);
    reached = true;
    changed.notify_all();
    changed.wait(hold, [&] { return open; });
  }
  bool wait_reached(int milliseconds = 10000) {
    std::unique_lock<std::mutex> hold(lock);
    return changed.wait_for(hold, std::chrono::milliseconds(milliseconds), [&] { return reached; });
  }
  void release() {
    std::lock_guard<std::mutex> hold(lock);
    open = true;
    changed.notify_all();
  }
};

// ---- interrupt and DPC against a removal ------------------------------------------------------

TEST_F(race_fixture, a_dpc_in_flight_at_surprise_removal_runs_before_the_interrupt_goes) {
  stream();
  page_buffer b[2] = {page_buffer(4096), page_buffer(4096)};
  async_request r[2];
  for (int i = 0; i < 2; ++i) read(r[i], b[i].data, 4096);
  ASSERT_TRUE(armed_count(2));
  // The card completes a slot; its DPC is taken by a processor that is then held up.
  sim::hold_dpcs(true);
  const long dpcs = sim::dpcs_run();
  EXPECT_EQ(card->serve(1, 1), 1);
  ASSERT_TRUE(eventually([] { return sim::dpc_held(); }));

  std::thread removal([&] { EXPECT_EQ(machine->pnp(IRP_MN_SURPRISE_REMOVAL), STATUS_SUCCESS); });
  // The removal either disconnects the interrupt with the DPC still to run, or waits for
  // the DPC first.
  ASSERT_TRUE(eventually([] { return sim::live().interrupts == 0 || sim::dpc_flush_waiters() > 0; }));
  const bool disconnected_first = sim::live().interrupts == 0;
  sim::hold_dpcs(false);
  halvex_test::Join(removal, "the removal thread");
  EXPECT_FALSE(disconnected_first) << "the interrupt was disconnected with its DPC still to run";
  EXPECT_EQ(sim::dpcs_run(), dpcs + 1);
  for (auto& a : r) EXPECT_NE(a.wait(), STATUS_PENDING);
}

TEST_F(race_fixture, a_pulled_card_on_a_shared_line_is_not_claimed) {
  stream();
  page_buffer b[2] = {page_buffer(4096), page_buffer(4096)};
  async_request r[2];
  for (int i = 0; i < 2; ++i) read(r[i], b[i].data, 4096);
  ASSERT_TRUE(armed_count(2));
  const long claimed = sim::interrupts_claimed();
  const long refused = sim::interrupts_refused();
  const long dpcs = sim::dpcs_run();
  // The card is gone and reads all ones; another device on the line raises it.
  sim::pull_card(true);
  sim::set_interrupt_line(card_model::interrupt_vector, true);
  ASSERT_TRUE(eventually([&] {
    return sim::interrupts_refused() > refused || sim::interrupts_claimed() > claimed;
  }));
  sim::set_interrupt_line(card_model::interrupt_vector, false);
  EXPECT_EQ(sim::interrupts_claimed(), claimed) << "an all-ones status was taken for the card's";
  EXPECT_EQ(sim::dpcs_run(), dpcs);
  EXPECT_FALSE(r[0].done()) << "a slot completed with no data from the card";
  EXPECT_EQ(machine->pnp(IRP_MN_SURPRISE_REMOVAL), STATUS_SUCCESS);
  for (auto& a : r) EXPECT_EQ(a.wait(), STATUS_CANCELLED);
}

// ---- completions outside the channel's protection against the adapter's release -------------

// Holds the first list release of a request until the test lets it go on.
struct held_release {
  static inline gate* at = nullptr;
  static inline void (*original)(device_extension*, PIRP) = nullptr;
  static inline std::atomic<bool> adapter_gone{false};
  static void release(device_extension* ext, PIRP irp) {
    gate* g = at;
    if (g && irp->Tail.Overlay.DriverContext[2]) {
      at = nullptr;
      g->arrive_and_wait();
      if (!ext->dma_adapter) {
        // The list cannot go back to an adapter that is gone: a bug check on a real machine.
        adapter_gone = true;
        irp->Tail.Overlay.DriverContext[2] = nullptr;
        return;
      }
    }
    original(ext, irp);
  }
};

TEST_F(race_fixture, a_completion_after_the_channel_lock_puts_its_list_back_before_the_adapter_goes) {
  enum class how { cancel_of_a_queued_request, refusal_of_a_list_no_table_holds };
  for (how c : {how::cancel_of_a_queued_request, how::refusal_of_a_list_no_table_holds}) {
    SCOPED_TRACE(c == how::cancel_of_a_queued_request ? "cancel" : "refusal");
    stream();
    page_buffer b[3] = {page_buffer(4096), page_buffer(4096), page_buffer(4 * 4096)};
    async_request r[3];
    // Both slots busy so the cancelled request waits in the queue; one free slot so the
    // refused list is tried in it.
    const int armed = c == how::cancel_of_a_queued_request ? 2 : 1;
    for (int i = 0; i < armed; ++i) read(r[i], b[i].data, 4096);
    ASSERT_TRUE(armed_count(size_t(armed)));
    gate g;
    held_release::original = ext()->ops.ReleaseScatterGather;
    held_release::adapter_gone = false;
    ext()->ops.ReleaseScatterGather = held_release::release;
    std::thread client;
    if (c == how::cancel_of_a_queued_request) {
      // CancelIo ends the calling thread's requests: the queued one is the client's.
      client = std::thread([&] {
        read(r[2], b[2].data, 4096);
        held_release::at = &g;
        sim::cancel(h);
      });
    } else {
      // So many pieces that no table holds them: refused once the list is built.
      sim::dma().elements_per_page = 2000;
      held_release::at = &g;
      client = std::thread([&] { read(r[2], b[2].data, 4 * 4096); });
    }
    if (!g.wait_reached()) {
      ADD_FAILURE() << "the request's list was never put back";
      g.release();
      halvex_test::Join(client, "the client thread");
      return;
    }
    std::thread removal([&] { EXPECT_EQ(machine->pnp(IRP_MN_SURPRISE_REMOVAL), STATUS_SUCCESS); });
    // The removal goes as far as it may without the list: let it, then finish the completion.
    eventually([] { return sim::live().adapters == 0; }, 300);
    g.release();
    halvex_test::Join(client, "the client thread");
    halvex_test::Join(removal, "the removal thread");
    EXPECT_FALSE(held_release::adapter_gone) << "the adapter went back with a list still out";
    EXPECT_EQ(r[2].wait(), c == how::cancel_of_a_queued_request ? STATUS_CANCELLED
                                                                 : STATUS_INSUFFICIENT_RESOURCES);
    sim::dma().elements_per_page = 1;
    close(h);
    next_case();
  }
}

// ---- requests dispatched after the handle's cleanup ------------------------------------------

TEST_F(race_fixture, requests_dispatched_after_their_handles_cleanup_are_refused) {
  struct request_case {
    const char* name;
    ULONG code;
    ULONG input;
    bool has_input;
  };
  const request_case cases[] = {
      {"WAIT_NOTIFICATION", IOCTL_DRAVIK_WAIT_NOTIFICATION, 0, false},
      {"SET_POWER on", IOCTL_DRAVIK_SET_POWER, 1, true},
  };
  for (const request_case& c : cases) {
    SCOPED_TRACE(c.name);
    add_and_start();
    HANDLE handle = open_card();
    // The request is made on one thread; the handle closes on another before it is sent.
    gate g;
    sim::before_dispatch([&](ULONG code) {
      if (code == c.code) g.arrive_and_wait();
    });
    async_request a;
    std::thread client([&] {
      issue(handle, a, c.code, c.has_input ? &c.input : nullptr, c.has_input ? 4 : 0, nullptr, 0);
    });
    if (!g.wait_reached()) {
      ADD_FAILURE() << "the request never reached its dispatch";
      g.release();
      halvex_test::Join(client, "the client thread");
      return;
    }
    sim::close(handle);
    EXPECT_FALSE(sim::closed(handle)) << "CLOSE waits for the request";
    g.release();
    halvex_test::Join(client, "the client thread");
    sim::before_dispatch(nullptr);
    EXPECT_EQ(a.wait(2000), STATUS_DELETE_PENDING);
    EXPECT_TRUE(eventually([&] { return sim::closed(handle); }, 2000)) << "CLOSE never came";
    EXPECT_FALSE(card->with([&] { return card->supply_on; })) << "the card is on with no handle";
    EXPECT_FALSE(ext()->powered);
    // The card opens again.
    handles.clear();
    HANDLE again = nullptr;
    EXPECT_EQ(open(&again), STATUS_SUCCESS);
    next_case();
  }
}

// ---- the board bring-up on wake against a request that holds the card ------------------------

TEST_F(race_fixture, the_board_is_brought_up_on_wake_only_under_the_hardware_lock) {
  add_and_start();
  h = open_card();
  ASSERT_EQ(machine->set_system_power(PowerSystemSleeping3), STATUS_SUCCESS);
  card->with([&] {
    card->accesses.clear();
    card->log_accesses = true;
  });
  // A request holds the card, as a configuration upload does for 50 ms.
  LockHardware(ext());
  std::atomic<bool> woken{false};
  std::thread wake([&] {
    EXPECT_EQ(machine->set_system_power(PowerSystemWorking), STATUS_SUCCESS);
    woken = true;
  });
  ASSERT_TRUE(eventually([&] { return woken || sim::mutex_waiters(&ext()->hw_mutex) > 0; }));
  const size_t touched = card->with([&] { return card->accesses.size(); });
  UnlockHardware(ext());
  halvex_test::Join(wake, "the wake thread");
  EXPECT_EQ(touched, 0u) << "the board was reset while a request held the card";
  EXPECT_EQ(machine->reported_power(), PowerDeviceD0);
  const auto log = card->with([&] { return card->accesses; });
  ASSERT_GE(log.size(), 1u);
  EXPECT_TRUE(log[0].write && log[0].window == 'B' && log[0].offset == 0xA1C && log[0].value == 0xFFFFFFFF)
      << "the reset came after the request";
  card->with([&] { card->log_accesses = false; });
  EXPECT_EQ(send(h, IOCTL_DRAVIK_SET_POWER, ULONG(1)), STATUS_SUCCESS);
}

// ---- slot requests on a channel that stops or goes -------------------------------------------

TEST_F(race_fixture, a_stopped_or_removed_channel_ends_its_requests_at_once) {
  enum class how { ddc_stop, surprise_removal, query_remove_and_remove };
  const std::pair<how, const char*> cases[] = {{how::ddc_stop, "DDC stop"},
                                               {how::surprise_removal, "surprise removal"},
                                               {how::query_remove_and_remove, "removal"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.second);
    // Room for the two slots' lists only: the third list waits for map registers.
    sim::dma().map_register_pool = 2;
    stream();
    page_buffer b[3] = {page_buffer(4096), page_buffer(4096), page_buffer(4096)};
    async_request r[3];
    for (int i = 0; i < 2; ++i) read(r[i], b[i].data, 4096);
    ASSERT_TRUE(armed_count(2));
    std::thread client([&] { read(r[2], b[2].data, 4096); });
    ASSERT_TRUE(eventually([] { return sim::lists_deferred() == 1; }));
    // The card is silent from here.
    std::atomic<bool> done{false};
    std::thread end([&] {
      if (c.first == how::ddc_stop) {
        EXPECT_EQ(call(h, IOCTL_DRAVIK_DDC_CH0_STOP).status, STATUS_SUCCESS);
      } else if (c.first == how::surprise_removal) {
        EXPECT_EQ(machine->pnp(IRP_MN_SURPRISE_REMOVAL), STATUS_SUCCESS);
      } else {
        EXPECT_EQ(machine->pnp(IRP_MN_QUERY_REMOVE_DEVICE), STATUS_SUCCESS);
        EXPECT_EQ(machine->pnp(IRP_MN_REMOVE_DEVICE), STATUS_SUCCESS);
      }
      done = true;
    });
    const bool at_once = eventually([&] { return done.load(); }, 3000);
    EXPECT_TRUE(at_once) << "the channel waits for the card";
    if (!at_once) card->serve(1, 2);  // what a live card would do, so the test can end
    halvex_test::Join(end, "the end thread");
    halvex_test::Join(client, "the client thread");
    for (auto& a : r) EXPECT_EQ(a.wait(), STATUS_CANCELLED);
    close(h);
    next_case();
  }
}

// Two channels share a pool of two map registers. Whichever channel stops, its requests
// end at once, also one whose list still waits for registers that only the other channel
// can give back; and a running channel's request whose list waits is placed as soon as the
// pool holds it, whichever channel gave the registers back.
TEST_F(race_fixture, a_request_waiting_for_map_registers_never_waits_on_another_channel) {
  enum class stopped { ddc0_waiting, ddc1_holding, ddc0_holding };
  const std::pair<stopped, const char*> cases[] = {
      {stopped::ddc0_waiting, "DDC 0 stops while DDC 1 holds the registers"},
      {stopped::ddc1_holding, "DDC 1 stops while it holds the registers"},
      {stopped::ddc0_holding, "DDC 0 stops while it holds the registers"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.second);
    sim::dma().map_register_pool = 2;
    add_and_start();
    h = configured_card();
    const dravik::ddc_configuration record = ddc_record();
    for (ULONG code : {IOCTL_DRAVIK_DDC_CH0_CONFIGURE, IOCTL_DRAVIK_DDC_CH1_CONFIGURE})
      ASSERT_EQ(call(h, code, &record, sizeof(record)).status, STATUS_SUCCESS);
    for (ULONG code : {IOCTL_DRAVIK_DDC_CH0_START, IOCTL_DRAVIK_DDC_CH1_START})
      ASSERT_EQ(call(h, code).status, STATUS_SUCCESS);
    const bool ddc0_holds = c.first == stopped::ddc0_holding;
    // The holder's two reads take both registers; then one read of each channel waits for
    // registers, DDC 0's first.
    const ULONG read_code[2] = {IOCTL_DRAVIK_DDC_CH0_READ, IOCTL_DRAVIK_DDC_CH1_READ};
    const int holder = ddc0_holds ? 0 : 1;
    page_buffer held_buffer[2] = {page_buffer(4096), page_buffer(4096)};
    page_buffer waiting_buffer[2] = {page_buffer(4096), page_buffer(4096)};
    async_request held[2], waiting[2];
    std::thread holder_client([&] {
      for (int i = 0; i < 2; ++i) issue(h, held[i], read_code[holder], nullptr, 0, held_buffer[i].data, 4096);
    });
    halvex_test::Join(holder_client, "the client holding the reads");
    ASSERT_TRUE(card->wait_until([&] { return card->engines[1 + holder].armed.size() == 2; }));
    std::thread ddc0_client([&] { issue(h, waiting[0], read_code[0], nullptr, 0, waiting_buffer[0].data, 4096); });
    halvex_test::Join(ddc0_client, "the first DDC channel's client");
    ASSERT_TRUE(eventually([] { return sim::lists_deferred() == 1; }));
    std::thread ddc1_client([&] { issue(h, waiting[1], read_code[1], nullptr, 0, waiting_buffer[1].data, 4096); });
    halvex_test::Join(ddc1_client, "the second DDC channel's client");
    ASSERT_TRUE(eventually([] { return sim::lists_deferred() == 2; }));

    // The card is silent while the channel stops.
    const int stopping = c.first == stopped::ddc1_holding ? 1 : 0;
    const int running = 1 - stopping;
    EXPECT_EQ(call(h, stopping ? IOCTL_DRAVIK_DDC_CH1_STOP : IOCTL_DRAVIK_DDC_CH0_STOP).status, STATUS_SUCCESS);
    const bool ended = waiting[stopping].wait(3000) == STATUS_CANCELLED;
    EXPECT_TRUE(ended) << "the stopped channel's waiting request waits for the other channel's registers";
    if (holder == stopping) {
      for (auto& a : held) EXPECT_EQ(a.wait(3000), STATUS_CANCELLED);
    }

    // The running channel's waiting request is placed as soon as the pool holds it: at once
    // when the stop gave registers back, else once the holder's card completes a slot.
    const int running_armed = holder == running ? 1 : 0;
    if (holder == running) {
      EXPECT_EQ(card->serve(1 + running, 1), 1);
      EXPECT_EQ(held[0].wait(3000), STATUS_SUCCESS);
    }
    EXPECT_TRUE(card->wait_until([&] { return card->engines[1 + running].armed.size() == size_t(1 + running_armed); }, 3000))
        << "the running channel's request is not placed";
    EXPECT_TRUE(eventually([] { return sim::lists_deferred() == 0; }, 3000));
    EXPECT_EQ(card->serve(1 + running, 2), 1 + running_armed);
    EXPECT_EQ(waiting[running].wait(3000), STATUS_SUCCESS);
    EXPECT_EQ(waiting[running].information(), 4096u);
    if (holder == running) {
      EXPECT_EQ(held[1].wait(3000), STATUS_SUCCESS);
    }
    if (!ended) card->serve(1 + running, 2);  // what a live card would do, so the case can end
    close(h);
    for (auto& a : waiting) a.wait(3000);
    next_case();
  }
}

// ---- the stream DPC on two processors at once ------------------------------------------------

// A channel's lock held by the test (as another processor holds it) keeps a DPC that has
// taken its completion bits from going on.
struct channel_lock_held {
  KSPIN_LOCK* lock;
  KIRQL irql = PASSIVE_LEVEL;
  explicit channel_lock_held(KSPIN_LOCK* l) : lock(l) { KeAcquireSpinLock(lock, &irql); }
  ~channel_lock_held() { release(); }
  void release() {
    if (lock) KeReleaseSpinLock(lock, irql);
    lock = nullptr;
  }
};

// The card completes slot 0 and then slot 1; the DPC of the first has taken its bit and
// waits for the channel when the second interrupt queues the DPC again, which a second
// processor runs at once. Whichever gets the channel first, both reads complete.
TEST_F(race_fixture, both_slots_complete_when_the_stream_dpc_runs_on_two_processors_at_once) {
  stream();
  sim::set_dpc_processors(2);
  int lost = 0;
  // Kept to the end: a read whose completion was lost ends only with the close.
  std::vector<std::unique_ptr<page_buffer>> buffers;
  std::vector<std::unique_ptr<async_request>> reads;
  for (int round = 0; round < 12; ++round) {
    async_request* r[2];
    for (int i = 0; i < 2; ++i) {
      buffers.push_back(std::make_unique<page_buffer>(4096));
      reads.push_back(std::make_unique<async_request>());
      r[i] = reads.back().get();
      read(*r[i], buffers.back()->data, 4096);
    }
    ASSERT_TRUE(armed_count(2));
    {
      channel_lock_held held(&ext()->channels[1].lock);
      const long claimed = sim::interrupts_claimed();
      EXPECT_EQ(card->serve(1, 1), 1);
      ASSERT_TRUE(eventually([&] { return sim::interrupts_claimed() > claimed && sim::dpcs_running() == 1 &&
                                          ext()->in_done_pending.load() == 0; }, 3000));
      EXPECT_EQ(card->serve(1, 1), 1);
      ASSERT_TRUE(eventually([&] { return sim::interrupts_claimed() > claimed + 1; }, 3000));
      // The second DPC runs, and takes the second bit unless something keeps it from that.
      eventually([] { return sim::dpcs_running() == 2; }, 1000);
      eventually([&] { return ext()->in_done_pending.load() == 0; }, 100);
    }
    for (async_request* a : r) {
      const NTSTATUS status = a->wait(3000);
      if (status == STATUS_PENDING) ++lost;
      EXPECT_NE(status, STATUS_PENDING) << "round " << round << ": a slot's completion was lost";
    }
    if (lost) break;
  }
  close(h);
  for (auto& a : reads) EXPECT_NE(a->wait(3000), STATUS_PENDING);
}

// A DPC has taken the completion bits of the snapshot channel and of DDC 0 and is held up on
// the snapshot channel while DDC 0 stops and starts again with a new read in its slot 0: the
// bit it took belongs to the read before the stop, and completes nothing now.
TEST_F(race_fixture, a_dpc_with_a_stopped_channels_bit_completes_nothing_of_its_new_start) {
  stream();
  sim::set_dpc_processors(2);
  ASSERT_EQ(send(h, IOCTL_DRAVIK_START_SNAPSHOTS, USHORT(100)), STATUS_SUCCESS);
  page_buffer snapshot_buffer(4096), before_buffer(4096), after_buffer(4096);
  async_request snapshot, before, after;
  issue(h, snapshot, IOCTL_DRAVIK_READ_SNAPSHOT, nullptr, 0, snapshot_buffer.data, 4096);
  read(before, before_buffer.data, 4096);
  ASSERT_TRUE(armed_count(1));
  ASSERT_TRUE(card->wait_until([&] { return card->engines[0].armed.size() == 1; }));
  std::thread restart;
  {
    channel_lock_held held(&ext()->channels[0].lock);
    // Both slots done in one interrupt: one DPC takes both bits.
    sim::hold_dpcs(true);
    EXPECT_EQ(card->serve(0, 1), 1);
    EXPECT_EQ(card->serve(1, 1), 1);
    ASSERT_TRUE(eventually([] { return sim::dpc_held(); }, 3000));
    sim::hold_dpcs(false);
    ASSERT_TRUE(eventually([&] { return ext()->in_done_pending.load() == 0; }, 3000));
    restart = std::thread([&] {
      EXPECT_EQ(call(h, IOCTL_DRAVIK_DDC_CH0_STOP).status, STATUS_SUCCESS);
      const dravik::ddc_configuration record = ddc_record();
      EXPECT_EQ(call(h, IOCTL_DRAVIK_DDC_CH0_CONFIGURE, &record, sizeof(record)).status, STATUS_SUCCESS);
      EXPECT_EQ(call(h, IOCTL_DRAVIK_DDC_CH0_START).status, STATUS_SUCCESS);
      read(after, after_buffer.data, 4096);
    });
    // The restart gets as far as it can while the DPC is held up.
    card->wait_until([&] { return card->engines[1].armed.size() == 1; }, 300);
  }
  halvex_test::Join(restart, "the restarting client");
  EXPECT_EQ(snapshot.wait(3000), STATUS_SUCCESS);
  EXPECT_NE(before.wait(3000), STATUS_PENDING);
  ASSERT_TRUE(armed_count(1)) << "the new read is in the card's slot";
  EXPECT_EQ(after.wait(200), STATUS_PENDING) << "the new read completed before the card served it";
  EXPECT_EQ(card->serve(1, 1), 1);
  EXPECT_EQ(after.wait(3000), STATUS_SUCCESS);
  close(h);
}

// ---- the temperature thread stopped by a cleanup and a removal at once -----------------------

TEST_F(race_fixture, a_cleanup_and_a_removal_stop_the_temperature_thread_once) {
  add_and_start();
  h = open_card();
  ASSERT_TRUE(eventually([] { return sim::timed_waiters() > 0; }));
  void* thread = ext()->monitor_thread;
  ASSERT_NE(thread, nullptr);
  // The thread is told to stop and stays at its end until both have asked it.
  sim::hold_thread_exits(true);
  std::thread cleanup([&] { sim::close(h); });
  ASSERT_TRUE(eventually([&] { return sim::waiters(thread) == 1; }));
  EXPECT_EQ(machine->pnp(IRP_MN_QUERY_REMOVE_DEVICE), STATUS_SUCCESS);
  PIO_REMOVE_LOCK lock = &ext()->remove_lock;
  std::thread removal([&] { EXPECT_EQ(machine->pnp(IRP_MN_REMOVE_DEVICE), STATUS_SUCCESS); });
  // The removal waits for the thread as well, or for the cleanup to leave.
  ASSERT_TRUE(eventually([&] { return sim::waiters(thread) == 2 || sim::waiters(&lock->RemoveEvent) == 1; }));
  const bool both_wait = sim::waiters(thread) == 2;
  sim::hold_thread_exits(false);
  halvex_test::Join(cleanup, "the cleanup thread");
  halvex_test::Join(removal, "the removal thread");
  EXPECT_FALSE(both_wait) << "the cleanup and the removal both stop the thread";
  EXPECT_EQ(sim::live().threads, 0);
  close(h);
}

// ---- flags written by a removal and by a close ------------------------------------------------

// Steps the two threads take in turn, on a relaxed atomic: it orders them in time without
// ordering their memory, so ThreadSanitizer sees every access the driver leaves unordered.
std::atomic<int> flag_step{0};
void (*flag_release_original)(device_extension*) = nullptr;

void ReleaseThenWaitForTheClose(device_extension* e) {
  flag_release_original(e);
  flag_step.store(1, std::memory_order_relaxed);
  halvex_test::WaitUntil([] { return flag_step.load(std::memory_order_relaxed) == 2; }, "the close");
}

TEST_F(race_fixture, a_surprise_removal_and_a_close_write_their_flags_without_a_race) {
  add_and_start();
  h = open_card();
  flag_step = 0;
  flag_release_original = ext()->ops.ReleaseHardware;
  ext()->ops.ReleaseHardware = ReleaseThenWaitForTheClose;
  // The removal marks the hardware released right after its release; the close clears the
  // open flag in between.
  std::thread removal([&] { EXPECT_EQ(machine->pnp(IRP_MN_SURPRISE_REMOVAL), STATUS_SUCCESS); });
  halvex_test::WaitUntil([] { return flag_step.load(std::memory_order_relaxed) == 1; }, "the removal's release");
  close(h);
  flag_step.store(2, std::memory_order_relaxed);
  halvex_test::Join(removal, "the removal thread");
  EXPECT_TRUE(sim::closed(h));
  HANDLE again = nullptr;
  EXPECT_EQ(open(&again), STATUS_DELETE_PENDING) << "the card is gone";
}

// ---- the simulated kernel's own rules ------------------------------------------------------------

TEST_F(race_fixture, creates_fail_after_a_query_remove_until_it_is_cancelled) {
  add_and_start();
  ASSERT_EQ(machine->pnp(IRP_MN_QUERY_REMOVE_DEVICE), STATUS_SUCCESS);
  HANDLE refused = nullptr;
  EXPECT_EQ(open(&refused), STATUS_DELETE_PENDING);
  ASSERT_EQ(machine->pnp(IRP_MN_CANCEL_REMOVE_DEVICE), STATUS_SUCCESS);
  h = open_card();
  EXPECT_NE(h, nullptr);
}

TEST_F(race_fixture, a_threads_exit_cancels_its_queued_requests) {
  stream();
  page_buffer b[3] = {page_buffer(4096), page_buffer(4096), page_buffer(4096)};
  async_request r[3];
  std::atomic<bool> ended{false};
  std::thread client([&] {
    for (int i = 0; i < 3; ++i) read(r[i], b[i].data, 4096);
    // The slots' requests wait for the card, which fills them here.
    std::thread card_thread([&] {
      armed_count(2);
      card->serve(1, 2);
    });
    ended = sim::end_thread_requests(5000);
    halvex_test::Join(card_thread, "the card thread thread");
  });
  halvex_test::Join(client, "the client thread");
  EXPECT_TRUE(ended);
  EXPECT_EQ(r[2].wait(), STATUS_CANCELLED);
  EXPECT_EQ(r[0].wait(), STATUS_SUCCESS);
  EXPECT_EQ(r[1].wait(), STATUS_SUCCESS);
}

}  // namespace
}  // namespace driver_test
