// The card's operations: FPGA configuration, the EEPROM and serial number, power and the
// temperature monitor with its notification, and the register-level operations.
#include "driver_fixture.h"

#include <thread>

#include "support/test_watch.h"

namespace driver_test {
namespace {

// Drives the card's control codes through the driver and checks each outcome from two sides: the
// status and data the driver returns, and what the card model recorded on its bus. A test usually
// starts the driver, opens the card bare with open_card or with its FPGA loaded through
// configured_card, and keeps that handle in h for the helpers here. Faults are set on the model
// before the call they should hit. The model's fields are shared with other threads, so they are
// reached under its lock, through with() or a wait_until predicate. Register checks depend on
// order: logging(true) empties the log, so written() reports just what followed it.
class card_fixture : public driver_fixture {
 public:
  HANDLE h = nullptr;

  // Returns a copy made under the model's lock, so assertions can walk it while later accesses are
  // still being appended to the original.
  std::vector<card_model::access> log() { return card->with([&] { return card->accesses; }); }
  // Clears the log whichever way it is switched. Calling logging(true) again in mid-test therefore
  // opens a new window, and exact comparisons such as "one write of this value" hold from there.
  void logging(bool on) {
    card->with([&] {
      card->log_accesses = on;
      card->accesses.clear();
    });
  }
  // Filters the log down to the writes of one register, in bus order, so back() is the last value
  // written and the size is the number of writes. Callers that index the result or use back() need
  // at least one such write.
  std::vector<ULONG> written(char window, ULONG offset) {
    std::vector<ULONG> values;
    for (const auto& a : log())
      if (a.write && a.window == window && a.offset == offset) values.push_back(a.value);
    return values;
  }
  // Asks the driver rather than the model, so comparing the result with card->eeprom checks two
  // separate views of the same bytes. A failed call is reported here and returns whatever the
  // zero-filled buffer then holds.
  std::vector<uint8_t> cached(USHORT offset, USHORT length) {
    std::vector<uint8_t> out(length);
    const dravik::eeprom_range range{offset, length};
    EXPECT_EQ(call(h, IOCTL_DRAVIK_READ_EEPROM, &range, 4, out.data(), length).status, STATUS_SUCCESS);
    return out;
  }
  // Hands the status back unchecked, because the fault tests expect a failure. The length travels
  // as a USHORT, so data must stay below 65536 bytes.
  NTSTATUS write_eeprom(USHORT offset, std::vector<uint8_t> data) {
    const dravik::eeprom_range range{offset, USHORT(data.size())};
    return call(h, IOCTL_DRAVIK_WRITE_EEPROM, &range, 4, data.data(), ULONG(data.size())).status;
  }
  // Counts the temperature readings made on threads other than the caller's. A reading made on the
  // test's own thread is left out, which is why this has to be called from the thread that issues
  // the test's requests.
  size_t temperature_reads_by_monitor() {
    const DWORD me = GetCurrentThreadId();
    return card->with([&] {
      size_t n = 0;
      for (const auto& r : card->temperature_reads) n += r.thread != me;
      return n;
    });
  }
};

// ---- FPGA configuration ----------------------------------------------------------------

TEST_F(card_fixture, uploads_the_image_least_significant_bit_first_with_sixteen_trailing_clocks) {
  add_and_start();
  h = open_card();
  ASSERT_EQ(send(h, IOCTL_DRAVIK_SET_POWER, ULONG(1)), STATUS_SUCCESS);
  image = test_image(3000);
  // With an expected image set, the model compares what it receives; left empty it would take any
  // bytes.
  card->with([&] { card->expected_image = image; });
  logging(true);
  ASSERT_EQ(call(h, IOCTL_DRAVIK_UPLOAD_CONFIGURATION, nullptr, 0, image.data(), 3000).status, STATUS_SUCCESS);
  EXPECT_EQ(card->with([&] { return card->received_image; }), image) << "every byte as the card reassembled it";
  EXPECT_EQ(card->with([&] { return card->configurations; }), 1);
  // The lines: two writes per bit, data with the clock low first, then sixteen clock pulses.
  const std::vector<ULONG> lines = written('B', 0xB0C);
  // 3000 bytes x 8 bits x 2 writes is 48000, plus 33 for the tail. The check is a minimum because
  // other writes to the same lines may come before the first bit.
  ASSERT_GE(lines.size(), 3000u * 16 + 33);
  // The tail is 16 clock pulses of two writes each, plus one last write that leaves the clock low:
  // 33 in all.
  const size_t tail = lines.size() - 33;
  for (int i = 0; i < 16; ++i) {
    // Bit 0 is the clock, bit 1 the data, and bit 2 stays high throughout. With data 0 a pulse is
    // therefore 4, then 5.
    EXPECT_EQ(lines[tail + 2 * size_t(i)], 4u);
    EXPECT_EQ(lines[tail + 2 * size_t(i) + 1], 5u);
  }
  EXPECT_EQ(lines.back(), 4u);
  // The image's 48000 writes end where the tail begins, so counting back from there finds the
  // first bit however many writes came before it.
  const size_t first_bit = tail - 3000 * 16;
  for (int bit = 0; bit < 8; ++bit) {
    // Bit 0 of the byte goes out first. A first byte of 0x05, for example, would give data 2, 0,
    // 2, 0 and so on, seen on the lines as 6, 7, 4, 5, 6, 7, 4, 5.
    const ULONG data = (image[0] >> bit) & 1 ? 2 : 0;
    EXPECT_EQ(lines[first_bit + 2 * size_t(bit)], 4 | data);
    EXPECT_EQ(lines[first_bit + 2 * size_t(bit) + 1], 5 | data);
  }
  USHORT level = 0;
  // This call doubles as the test for a configured card: it is refused with
  // STATUS_POWER_STATE_INVALID until an upload has succeeded. 0x1234 is the model's default level.
  EXPECT_EQ(call(h, IOCTL_DRAVIK_GET_ADC_LEVEL, nullptr, 0, &level, 2).status, STATUS_SUCCESS);
  EXPECT_EQ(level, 0x1234);
}

TEST_F(card_fixture, configuration_failures) {
  struct failure_case {
    const char* name;
    bool powered;
    bool test_register_stuck;
    bool wrong_byte;
    NTSTATUS expected;
  };
  const failure_case cases[] = {
      {"card off", false, false, false, STATUS_POWER_STATE_INVALID},
      {"test register reads 0", true, true, false, STATUS_UNEXPECTED_IO_ERROR},
      {"byte 1000 not what the card expects", true, false, true, STATUS_UNEXPECTED_IO_ERROR},
  };
  for (const failure_case& c : cases) {
    SCOPED_TRACE(c.name);
    // The fixture was already set up for the first case, so each pass tears down before setting up
    // again. That gives every case a new card with no power, fault or configuration carried over.
    TearDown();
    SetUp();
    add_and_start();
    h = open_card();
    if (c.powered) {
      ASSERT_EQ(send(h, IOCTL_DRAVIK_SET_POWER, ULONG(1)), STATUS_SUCCESS);
    }
    image = test_image(2000);
    card->with([&] {
      card->expected_image = image;
      // The flipped bit is in what the card expects, not in what is sent, so the upload itself is
      // well formed and the failure has to come from the card's own check.
      if (c.wrong_byte) card->expected_image[1000] ^= 0x10;
      card->test_register_stuck = c.test_register_stuck;
    });
    logging(true);
    EXPECT_EQ(call(h, IOCTL_DRAVIK_UPLOAD_CONFIGURATION, nullptr, 0, image.data(), 2000).status, c.expected);
    const std::vector<ULONG> lines = written('B', 0xB0C);
    if (!c.powered) {
      EXPECT_TRUE(log().empty()) << "the port is not touched";
    }
    if (c.test_register_stuck) {
      EXPECT_TRUE(lines.empty()) << "fails before any clock";
    }
    if (c.powered) {
      // The register may be written several times during an attempt; what counts is the last
      // value, which must have bit 8 low after either failure.
      const std::vector<ULONG> gpio = written('B', 0xA0C);
      ASSERT_FALSE(gpio.empty());
      EXPECT_EQ(gpio.back() & (1u << 8), 0u) << "logic start left low";
    }
    USHORT level;
    // The same status covers a card that is off and one that is powered but whose upload failed,
    // so this holds for all three cases.
    EXPECT_EQ(call(h, IOCTL_DRAVIK_GET_ADC_LEVEL, nullptr, 0, &level, 2).status, STATUS_POWER_STATE_INVALID)
        << "not configured";
    close(h);
  }
}

TEST_F(card_fixture, restart_keeps_the_image_and_probes_the_option_register_again) {
  add_and_start();
  h = configured_card();
  ULONG mode = 0;
  EXPECT_EQ(call(h, IOCTL_DRAVIK_GET_OPTION_MODE, nullptr, 0, &mode, 4).status, STATUS_SUCCESS);
  EXPECT_EQ(mode, 1u);
  // Changed after the first probe has already answered 1, so a 0 below can come only from probing
  // again during the restart.
  card->with([&] { card->option_extended = false; });
  logging(true);
  EXPECT_EQ(call(h, IOCTL_DRAVIK_RESTART_CONFIGURATION).status, STATUS_SUCCESS);
  EXPECT_TRUE(written('B', 0xB0C).empty()) << "no new bitstream";
  EXPECT_EQ(call(h, IOCTL_DRAVIK_GET_OPTION_MODE, nullptr, 0, &mode, 4).status, STATUS_SUCCESS);
  EXPECT_EQ(mode, 0u);
  // The probe writes 0, 1, 0, 1, 0 into bit 14 and stops at the first echo that fails.
  const std::vector<ULONG> option = written('A', 0x140);
  // Three is the least possible here: 0 is written, then bit 14, whose echo now fails, and then a
  // closing 0 so that the bit is not left set.
  ASSERT_GE(option.size(), 3u);
  EXPECT_EQ(option[0], 0u);
  EXPECT_EQ(option[1], 1u << 14);
  EXPECT_EQ(option.back(), 0u);
}

// ---- EEPROM and serial number -----------------------------------------------------------

TEST_F(card_fixture, eeprom_writes_go_in_page_writes_of_at_most_six_bytes) {
  add_and_start();
  h = open_card();
  // Drops any page writes made while starting, so the count below belongs to this call alone.
  card->with([&] { card->eeprom_page_writes.clear(); });
  std::vector<uint8_t> data = test_image(10);
  // The ten bytes cover addresses 60 to 69. The first page write stops at 64 with 4 bytes although
  // six are allowed, and the other 6 follow from 64.
  ASSERT_EQ(write_eeprom(60, data), STATUS_SUCCESS);
  const auto pages = card->with([&] { return card->eeprom_page_writes; });
  ASSERT_EQ(pages.size(), 2u);
  EXPECT_EQ(pages[0], std::make_pair(ULONG(60), ULONG(4)));
  EXPECT_EQ(pages[1], std::make_pair(ULONG(64), ULONG(6)));
  EXPECT_EQ(card->with([&] { return std::vector<uint8_t>(card->eeprom + 60, card->eeprom + 70); }), data);
  EXPECT_EQ(cached(60, 10), data);

  // The verify reads 20 bytes back in 8, 8 and 4.
  card->with([&] { card->eeprom_read_chunks.clear(); });
  ASSERT_EQ(write_eeprom(1000, test_image(20)), STATUS_SUCCESS);
  // The extra parentheses keep the commas inside the braces from splitting the macro's arguments.
  EXPECT_EQ(card->with([&] { return card->eeprom_read_chunks; }), (std::vector<ULONG>{8, 8, 4}));
}

TEST_F(card_fixture, eeprom_writes_keep_the_layout_byte_serial_and_controller_revision) {
  add_and_start();
  h = open_card();
  std::vector<uint8_t> data(32, 0x11);
  // A different serial is placed where the card keeps its own, so that the write tries to replace
  // it along with the other protected bytes.
  memcpy(data.data() + 8, "99L99999", 8);
  ASSERT_EQ(write_eeprom(0, data), STATUS_SUCCESS);
  const std::vector<uint8_t> stored = card->with([&] { return std::vector<uint8_t>(card->eeprom, card->eeprom + 32); });
  EXPECT_EQ(stored[0], 0x11);
  EXPECT_EQ(stored[1], 6) << "layout byte";
  // Low byte first: 0x05 at offset 4 and 0x03 at offset 5 give 0x305. Had the request gone through
  // as sent, this would read 0x1111.
  EXPECT_EQ(stored[4] | stored[5] << 8, 0x305) << "the controller's revision";
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(stored.data() + 8), 8), "13E01001");
  // Ordinary bytes in the same request do change. The protected ones are kept without the whole
  // write being refused.
  EXPECT_EQ(stored[20], 0x11);
  // The driver's copy has to match what the card ended up holding, not what the caller asked for.
  EXPECT_EQ(cached(0, 32), stored);

  // The serial changes through its own control code, unlike in the general write above. It is
  // eight characters with no terminator, hence the explicit lengths when it is read back.
  ASSERT_EQ(call(h, IOCTL_DRAVIK_SET_SERIAL_NUMBER, "12A34567", 8).status, STATUS_SUCCESS);
  EXPECT_EQ(card->with([&] { return std::string(reinterpret_cast<char*>(card->eeprom + 8), 8); }), "12A34567");
  dravik::device_info_block info{};
  ASSERT_EQ(call(h, IOCTL_DRAVIK_GET_DEVICE_INFO, nullptr, 0, &info, sizeof(info)).status, STATUS_SUCCESS);
  EXPECT_EQ(std::string(info.serial, 8), "12A34567");
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(info.eeprom + 8), 8), "12A34567");
}

TEST_F(card_fixture, eeprom_faults_fail_the_write_and_never_leave_filler_in_the_cache) {
  struct fault_case {
    const char* name;
    std::function<void(card_model&)> inject;
  };
  // Transfers made so far serve as the index of the next one, so the first case hits the very next
  // transfer. The last case lets two transfers through and fails reads from the third on, which
  // leaves the page write intact and breaks the verify.
  const fault_case cases[] = {
      {"bus error on the page write", [](card_model& c) { c.eeprom_error_at = c.eeprom_transfers; }},
      {"the write never completes", [](card_model& c) { c.eeprom_write_never_done = true; }},
      {"the card keeps the old bytes", [](card_model& c) { c.eeprom_writes_ignored = true; }},
      {"the read back fails",
       [](card_model& c) { c.eeprom_reads_fail_from = c.eeprom_transfers + 2; }},
  };
  for (const fault_case& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    add_and_start();
    h = open_card();
    const std::vector<uint8_t> before = cached(200, 6);
    // Injected after the start and the first read, because the indexes are taken from the transfer
    // count at this moment and must point into the write that follows.
    card->with([&] { c.inject(*card); });
    // This is simulated time, so the bounds below measure the driver's own waits and not how fast
    // the test machine runs.
    const int64_t t0 = sim::now();
    EXPECT_EQ(write_eeprom(200, std::vector<uint8_t>(6, 0xA5)), STATUS_UNEXPECTED_IO_ERROR);
    const int64_t waited = sim::now() - t0;
    EXPECT_LT(waited, 1 * sim::seconds) << "the waits are bounded";
    // Only this fault makes the driver wait out its completion limit, so only here is a lower
    // bound meaningful.
    if (std::string(c.name) == "the write never completes") {
      EXPECT_GE(waited, 100 * sim::ms);
    }
    // The card may or may not have taken the new bytes, depending on the fault; what must hold is
    // that the driver still reports the old ones.
    const std::vector<uint8_t> after = cached(200, 6);
    EXPECT_EQ(after, before) << "no 0x7F filler";
    close(h);
  }
}

// ---- power and the temperature monitor --------------------------------------------------

TEST_F(card_fixture, power_on_again_changes_nothing_and_a_failing_supply_is_switched_off) {
  add_and_start();
  h = configured_card();
  // Remembered so that the second power-on can be shown not to have triggered another
  // configuration.
  const int configurations = card->with([&] { return card->configurations; });
  EXPECT_EQ(send(h, IOCTL_DRAVIK_SET_POWER, ULONG(1)), STATUS_SUCCESS);
  USHORT level;
  EXPECT_EQ(call(h, IOCTL_DRAVIK_GET_ADC_LEVEL, nullptr, 0, &level, 2).status, STATUS_SUCCESS) << "still configured";
  EXPECT_EQ(card->with([&] { return card->configurations; }), configurations);
  EXPECT_EQ(send(h, IOCTL_DRAVIK_SET_POWER, ULONG(0)), STATUS_SUCCESS);
  EXPECT_EQ(call(h, IOCTL_DRAVIK_GET_ADC_LEVEL, nullptr, 0, &level, 2).status, STATUS_POWER_STATE_INVALID);

  card->with([&] { card->supply_fails = true; });
  EXPECT_EQ(send(h, IOCTL_DRAVIK_SET_POWER, ULONG(1)), STATUS_UNEXPECTED_IO_ERROR);
  // The driver's flag and the card's supply line are checked separately, since either could be
  // left on without the other.
  EXPECT_FALSE(ext()->powered);
  EXPECT_FALSE(card->with([&] { return card->supply_on; })) << "switched off again";
}

TEST_F(card_fixture, twenty_four_hot_readings_in_a_row_switch_the_card_off) {
  add_and_start();
  h = configured_card();
  card->with([&] { card->temperature = 70; });
  const dravik::ddc_configuration record = ddc_record();
  ASSERT_EQ(call(h, IOCTL_DRAVIK_DDC_CH0_CONFIGURE, &record, sizeof(record)).status, STATUS_SUCCESS);
  page_buffer buffer(4096);
  async_request read, notification, second;
  // Nothing in this test serves the stream, so the read stays pending until the shutdown cancels
  // it.
  issue(h, read, IOCTL_DRAVIK_DDC_CH0_READ, nullptr, 0, buffer.data, 4096);
  issue(h, notification, IOCTL_DRAVIK_WAIT_NOTIFICATION, nullptr, 0, nullptr, 0);
  ASSERT_TRUE(notification.pended);
  issue(h, second, IOCTL_DRAVIK_WAIT_NOTIFICATION, nullptr, 0, nullptr, 0);
  EXPECT_FALSE(second.pended);
  EXPECT_EQ(second.wait(), NTSTATUS(0xC0000708)) << "one notification at a time";
  EXPECT_FALSE(notification.done());

  // 23 hot readings, then 67: the run starts again.
  for (int i = 0; i < 23; ++i) poll();
  card->with([&] { card->temperature = 67; });
  poll();
  // 68 is the lowest reading that counts as hot: 67 has just broken the run, and 24 at 68 will
  // switch the card off.
  card->with([&] { card->temperature = 68; });
  // The count so far is also the index of the new run's first reading in the monitor's list, which
  // the span below relies on.
  const size_t first = temperature_reads_by_monitor();
  for (int i = 0; i < 23; ++i) poll();
  EXPECT_TRUE(ext()->powered) << "23 in a row are not enough";
  EXPECT_FALSE(notification.done());
  poll();
  EXPECT_FALSE(ext()->powered);
  const auto reads = card->with([&] { return card->temperature_reads; });
  std::vector<int64_t> monitor;
  for (const auto& r : reads)
    if (r.thread != GetCurrentThreadId()) monitor.push_back(r.time);
  // One reading per poll: 23 and then 1 more since the count was taken.
  ASSERT_EQ(monitor.size(), first + 24);
  // A reading every 2.5 s: the 24th comes 57.5 s after the first of the run.
  const double span = double(monitor.back() - monitor[first]) / sim::seconds;
  // Twenty-four readings have 23 gaps between them, and 23 x 2.5 s is 57.5 s.
  EXPECT_NEAR(span, 57.5, 0.001);

  EXPECT_EQ(notification.wait(), STATUS_SUCCESS);
  EXPECT_EQ(notification.information(), 0u);
  // Switching off also ends the stream request that was waiting, instead of leaving it pending on
  // a dead card.
  EXPECT_EQ(read.wait(), STATUS_CANCELLED);
  EXPECT_FALSE(card->with([&] { return card->supply_on; }));
  ULONG state = 0;
  EXPECT_EQ(call(h, IOCTL_DRAVIK_GET_DEVICE_STATE, nullptr, 0, &state, 4).status, STATUS_SUCCESS);
  // Just bit 0 is compared, so other state bits cannot affect the check.
  EXPECT_EQ(state & 1, 1u) << "overheated";
  USHORT level;
  EXPECT_EQ(call(h, IOCTL_DRAVIK_GET_ADC_LEVEL, nullptr, 0, &level, 2).status, STATUS_POWER_STATE_INVALID);

  // Off, the count is held at 0 however hot the lines read.
  const size_t off_reads = temperature_reads_by_monitor();
  // Thirty polls are more than the 24 a shutdown takes, and none of them may reach the temperature
  // lines while the card is off.
  for (int i = 0; i < 30; ++i) poll();
  EXPECT_EQ(temperature_reads_by_monitor(), off_reads);
  EXPECT_EQ(send(h, IOCTL_DRAVIK_SET_POWER, ULONG(1)), STATUS_SUCCESS);
  EXPECT_EQ(call(h, IOCTL_DRAVIK_GET_DEVICE_STATE, nullptr, 0, &state, 4).status, STATUS_SUCCESS);
  EXPECT_EQ(state & 1, 0u) << "cleared by the power-on";
  // The model still reads 68, so these 23 are all hot. If anything had been carried over from
  // before the power-off, the card would switch off within them.
  for (int i = 0; i < 23; ++i) poll();
  EXPECT_TRUE(ext()->powered) << "a new run of 24 is needed";
}

TEST_F(card_fixture, a_cancelled_notification_ends_cancelled) {
  add_and_start();
  h = open_card();
  async_request notification;
  issue(h, notification, IOCTL_DRAVIK_WAIT_NOTIFICATION, nullptr, 0, nullptr, 0);
  ASSERT_TRUE(notification.pended);
  sim::cancel(h);
  EXPECT_EQ(notification.wait(), STATUS_CANCELLED);
  // The slot must be empty again, because a second wait is refused while one is held.
  EXPECT_EQ(ext()->pending_notification, nullptr);
  async_request again;
  issue(h, again, IOCTL_DRAVIK_WAIT_NOTIFICATION, nullptr, 0, nullptr, 0);
  EXPECT_TRUE(again.pended) << "a new one is taken";
  // Ended before the request object goes out of scope, so that nothing is left pending on it.
  sim::cancel(h);
  EXPECT_EQ(again.wait(), STATUS_CANCELLED);
}

// ---- registers ------------------------------------------------------------------------------

TEST_F(card_fixture, ddc_registers_follow_the_configuration_record) {
  add_and_start();
  h = configured_card();
  logging(true);
  // 148 coefficients with a FIR length of 296: DDC 0 is given half of it, 296 / 2 = 148.
  dravik::ddc_configuration r0 = ddc_record(148, 0, 296);
  // Rising values make the order visible: coefficient 147, which is 1147, has to come out first.
  // Coefficient 0 goes last and is made too wide on purpose, to show the cut to 18 bits.
  for (uint32_t k = 0; k < 148; ++k) r0.coefficients[k] = 1000 + k;
  r0.coefficients[0] = 0x7FFFFFFF;
  r0.hardware_words[0] = 0x0011;  // run bit set by the client
  ASSERT_EQ(call(h, IOCTL_DRAVIK_DDC_CH0_CONFIGURE, &r0, sizeof(r0)).status, STATUS_SUCCESS);
  EXPECT_EQ(written('A', 0xF8), std::vector<ULONG>{0x0010}) << "configured with the run bit clear";
  EXPECT_EQ(written('A', 0x104), std::vector<ULONG>{0x0D280001});
  EXPECT_EQ(written('A', 0x108), std::vector<ULONG>{0x0350u << 16 | 148}) << "DDC 0 takes half the FIR length";
  // The tuning word is signed and reaches the register as its two's complement bits.
  EXPECT_EQ(written('A', 0xFC), std::vector<ULONG>{ULONG(-40372692)});
  const std::vector<ULONG> port = written('A', 0xF4);
  // One word to start the load, then the 148 coefficients.
  ASSERT_EQ(port.size(), 149u);
  EXPECT_EQ(port[0], 0x08000000u);
  EXPECT_EQ(port[1], 1000u + 147) << "the last coefficient first";
  EXPECT_EQ(port[148], 0x3FFFFu) << "18 bits of 0x7FFFFFFF";
  EXPECT_EQ(call(h, IOCTL_DRAVIK_DDC_CH0_START).status, STATUS_SUCCESS);
  EXPECT_EQ(written('A', 0xF8).back(), 0x0011u) << "started with the word whole";
  EXPECT_EQ(send(h, IOCTL_DRAVIK_DDC_CH0_SET_FREQUENCY, LONG(-12345)), STATUS_SUCCESS);
  EXPECT_EQ(written('A', 0xFC).back(), ULONG(-12345));
  EXPECT_EQ(send(h, IOCTL_DRAVIK_DDC_CH0_SET_PARAMETER, ULONG(0xABCD)), STATUS_SUCCESS);
  EXPECT_EQ(written('A', 0x100).back(), 0xABCDu);

  struct rate_case {
    uint32_t rate;
    ULONG mode;
  };
  // The two rates sit on either side of the limit: 100000000 still gives mode 1, and one more
  // gives mode 3.
  for (const rate_case& c : {rate_case{100000000, 1}, rate_case{100000001, 3}}) {
    SCOPED_TRACE(c.rate);
    // Reopened for each rate, because the comparisons below expect exactly one write per register.
    logging(true);
    dravik::ddc_configuration r1 = ddc_record(96, 5, 96, c.rate);
    r1.hardware_words[3] = 0x0220;
    ASSERT_EQ(call(h, IOCTL_DRAVIK_DDC_CH1_CONFIGURE, &r1, sizeof(r1)).status, STATUS_SUCCESS);
    EXPECT_EQ(written('A', 0x120), std::vector<ULONG>{c.mode});
    EXPECT_EQ(written('A', 0x11C), std::vector<ULONG>{0x0220u << 16 | 96}) << "DDC 1 takes the FIR length whole";
    // 0x08000000 starts a load, as for DDC 0, and 0x10000000 selects DDC 1. The second bit stays
    // set on the coefficients too, which gives 0x10000005 next.
    EXPECT_EQ(written('A', 0xF4)[0], 0x18000000u) << "DDC 1's load start";
    EXPECT_EQ(written('A', 0xF4)[1], 0x10000005u);
    ASSERT_EQ(call(h, IOCTL_DRAVIK_DDC_CH1_STOP).status, STATUS_SUCCESS);
  }
}

TEST_F(card_fixture, snapshot_dac_and_duplex_streams) {
  add_and_start();
  h = configured_card();
  logging(true);
  ASSERT_EQ(send(h, IOCTL_DRAVIK_START_SNAPSHOTS, USHORT(1000)), STATUS_SUCCESS);
  EXPECT_EQ(ext()->channels[0].data_rate, 131072u);
  EXPECT_EQ(written('A', 0x24), std::vector<ULONG>{1000});
  EXPECT_EQ(send(h, IOCTL_DRAVIK_START_SNAPSHOTS, USHORT(1000)), STATUS_DEVICE_BUSY);
  page_buffer snapshot(131072);
  async_request s;
  issue(h, s, IOCTL_DRAVIK_READ_SNAPSHOT, nullptr, 0, snapshot.data, 131072);
  // The request is armed from the driver's side, so serving straight away could find nothing to
  // serve. The predicate already runs under the model's lock and must read the fields directly:
  // calling with() inside it would lock the same mutex twice.
  ASSERT_TRUE(card->wait_until([&] { return !card->engines[0].armed.empty(); }));
  EXPECT_EQ(card->serve(0, 1), 1);
  EXPECT_EQ(s.wait(), STATUS_SUCCESS);
  EXPECT_EQ(s.information(), 131072u);
  EXPECT_EQ(call(h, IOCTL_DRAVIK_STOP_SNAPSHOTS).status, STATUS_SUCCESS);
  EXPECT_EQ(written('A', 0x24).back(), 0u);

  // The DAC plays what it is given.
  ASSERT_EQ(send(h, IOCTL_DRAVIK_START_DAC, ULONG(2)), STATUS_SUCCESS);
  EXPECT_EQ(written('A', 0x30), std::vector<ULONG>{2});
  page_buffer audio(4096);
  for (int i = 0; i < 1024; ++i) {
    // Each sample is different and the range crosses zero, from -500000 to 523000, so a wrong
    // order, size or sign would show.
    const int32_t v = i * 1000 - 500000;
    memcpy(audio.data + 4 * i, &v, 4);
  }
  async_request w;
  issue(h, w, IOCTL_DRAVIK_WRITE_DAC, nullptr, 0, audio.data, 4096);
  // Stream channels 4 and 5 are output engines, so serving channel 5 makes the card read the
  // caller's buffer instead of filling it.
  ASSERT_TRUE(card->wait_until([&] { return !card->engines[5].armed.empty(); }));
  EXPECT_EQ(card->serve(5, 1), 1);
  EXPECT_EQ(w.wait(), STATUS_SUCCESS);
  const auto played = card->with([&] { return card->dac_played; });
  ASSERT_EQ(played.size(), 1024u);
  EXPECT_EQ(played[0], -500000);
  EXPECT_EQ(played[1023], 1023 * 1000 - 500000);
  EXPECT_EQ(call(h, IOCTL_DRAVIK_STOP_DAC).status, STATUS_SUCCESS);
  EXPECT_EQ(written('A', 0x30).back(), 0u);

  // The duplex: DDC 1 with bit 15, a read and a write stream.
  logging(true);
  dravik::ddc_configuration d = ddc_record(96, 7, 96);
  d.hardware_words[0] = 0x0001;
  ASSERT_EQ(call(h, IOCTL_DRAVIK_DUPLEX_START, &d, sizeof(d)).status, STATUS_SUCCESS);
  // Starting the duplex sends the run bit straight away, with bit 15 added: 0x0001 becomes 0x8001.
  // No separate start call follows, as it does for DDC 0.
  EXPECT_EQ(written('A', 0x10C).back(), 0x8001u);
  EXPECT_EQ(send(h, IOCTL_DRAVIK_DUPLEX_SET_FREQUENCY, LONG(777)), STATUS_SUCCESS);
  EXPECT_EQ(written('A', 0x110).back(), 777u);
  page_buffer in(4096), out(4096);
  async_request rd, wr;
  issue(h, rd, IOCTL_DRAVIK_DUPLEX_READ, nullptr, 0, in.data, 4096);
  issue(h, wr, IOCTL_DRAVIK_DUPLEX_WRITE, nullptr, 0, out.data, 4096);
  // The two directions run on separate engines, so both must be armed before each is served once.
  ASSERT_TRUE(card->wait_until([&] { return !card->engines[3].armed.empty() && !card->engines[4].armed.empty(); }));
  EXPECT_EQ(card->serve(3, 1), 1);
  EXPECT_EQ(card->serve(4, 1), 1);
  EXPECT_EQ(rd.wait(), STATUS_SUCCESS);
  EXPECT_EQ(wr.wait(), STATUS_SUCCESS);
  EXPECT_EQ(call(h, IOCTL_DRAVIK_DUPLEX_STOP).status, STATUS_SUCCESS);
  EXPECT_EQ(written('A', 0x10C).back(), 0x8000u) << "run bit cleared";
}

TEST_F(card_fixture, option_register_forms_and_board_bit) {
  struct option_case {
    bool extended;
    ULONG on_word;      // SET_OPTION on, value 0x5A
    ULONG value_word;   // SET_OPTION_VALUE 0x5A
  };
  // The extended form carries the value 0x5A in bits 16 to 23 and also sets bit 8; the short form
  // has neither. In both, setting the value adds bit 2, so 3 becomes 7 and 0x5A0103 becomes
  // 0x5A0107.
  for (const option_case& c : {option_case{true, 0x5A0103, 0x5A0107}, option_case{false, 3, 7}}) {
    SCOPED_TRACE(c.extended);
    TearDown();
    SetUp();
    // Has to be set before the card is configured, since that is when the driver probes which form
    // the register takes.
    card->with([&] { card->option_extended = c.extended; });
    add_and_start();
    h = open_card();
    // Done on a card that is merely open, neither powered nor configured, so the board bit does
    // not depend on the FPGA.
    EXPECT_EQ(send(h, IOCTL_DRAVIK_SET_BOARD_BIT, ULONG(1)), STATUS_SUCCESS);
    ULONG bit = 0;
    EXPECT_EQ(call(h, IOCTL_DRAVIK_GET_BOARD_BIT, nullptr, 0, &bit, 4).status, STATUS_SUCCESS);
    EXPECT_EQ(bit, 1u);
    EXPECT_EQ(send(h, IOCTL_DRAVIK_SET_BOARD_BIT, ULONG(0)), STATUS_SUCCESS);
    EXPECT_EQ(call(h, IOCTL_DRAVIK_GET_BOARD_BIT, nullptr, 0, &bit, 4).status, STATUS_SUCCESS);
    EXPECT_EQ(bit, 0u);
    close(h);
    h = configured_card();
    // Begins after the configuration, whose probe writes the same register and would otherwise
    // appear in the list.
    logging(true);
    const dravik::option_setting on{1, 0x5A};
    EXPECT_EQ(call(h, IOCTL_DRAVIK_SET_OPTION, &on, 5).status, STATUS_SUCCESS);
    EXPECT_EQ(send(h, IOCTL_DRAVIK_SET_OPTION_VALUE, UCHAR(0x5A)), STATUS_SUCCESS);
    EXPECT_EQ(written('A', 0x140), (std::vector<ULONG>{c.on_word, c.value_word}));
    close(h);
  }
}

TEST_F(card_fixture, auxiliary_port_transfers) {
  card->with([&] {
    card->eeprom[2] = 0x00;
    card->eeprom[3] = 0x02;
    // Eight bytes are queued but four are read, so the result must be the oldest four, 0xC0 to
    // 0xC3.
    for (int i = 0; i < 8; ++i) card->aux_receive.push_back(uint8_t(0xC0 + i));
  });
  add_and_start();
  h = open_card();
  EXPECT_EQ(send(h, IOCTL_DRAVIK_AUX_PORT_ENABLE, UCHAR(1)), STATUS_SUCCESS);
  uint8_t got[4] = {};
  const result r = call(h, IOCTL_DRAVIK_AUX_PORT_READ, nullptr, 0, got, 4);
  EXPECT_EQ(r.status, STATUS_SUCCESS);
  EXPECT_EQ(r.information, 4u);
  EXPECT_EQ(got[0], 0xC0);
  EXPECT_EQ(got[3], 0xC3);
  // Two writers at once: each block goes out whole.
  std::vector<uint8_t> a(64, 0x11), b(64, 0x22);
  card->with([&] { card->aux_sent.clear(); });
  // Both threads use the same handle. Either block may go first, so the checks compare each half
  // with its own first byte and not with a fixed value.
  std::thread other([&] { EXPECT_EQ(call(h, IOCTL_DRAVIK_AUX_PORT_WRITE, b.data(), 64).status, STATUS_SUCCESS); });
  EXPECT_EQ(call(h, IOCTL_DRAVIK_AUX_PORT_WRITE, a.data(), 64).status, STATUS_SUCCESS);
  // Joined before the sent bytes are copied, so both blocks are complete by then.
  halvex_test::Join(other, "the other thread");
  const auto sent = card->with([&] { return card->aux_sent; });
  ASSERT_EQ(sent.size(), 128u);
  for (size_t i = 0; i < 64; ++i) EXPECT_EQ(sent[i], sent[0]) << i;
  for (size_t i = 64; i < 128; ++i) EXPECT_EQ(sent[i], sent[64]) << i;
  // 4096 bytes is the largest block accepted; one more is refused.
  std::vector<uint8_t> big(4097, 1);
  EXPECT_EQ(call(h, IOCTL_DRAVIK_AUX_PORT_WRITE, big.data(), 4097).status, STATUS_INVALID_PARAMETER);
  EXPECT_EQ(call(h, IOCTL_DRAVIK_AUX_PORT_WRITE, big.data(), 4096).status, STATUS_SUCCESS);

  // A busy bit that never clears: each transfer gives up after a second.
  card->with([&] { card->aux_busy_stuck = true; });
  const int64_t t0 = sim::now();
  EXPECT_EQ(call(h, IOCTL_DRAVIK_AUX_PORT_WRITE, a.data(), 2).status, STATUS_IO_TIMEOUT);
  const double waited = double(sim::now() - t0) / sim::seconds;
  EXPECT_GT(waited, 1.0);
  // Two bytes were offered, so waiting out the limit for each would take 2 s. Staying under 1.1 s
  // shows that the request ends at the first timeout.
  EXPECT_LT(waited, 1.1);
  EXPECT_EQ(call(h, IOCTL_DRAVIK_AUX_PORT_READ, nullptr, 0, got, 1).status, STATUS_IO_TIMEOUT);
}

}  // namespace
}  // namespace driver_test
