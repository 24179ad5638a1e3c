// The card's streams over a simulated driver: the DDC1 stream thread (configuration record,
// tuning word, reads kept queued, blocks delivered in order, 24-bit widening, stop, start
// failures, the claimed stream channel), the overheat notification, the DAC output and its
// mix, and the guard of the interface on the card's threads.
#include <gtest/gtest.h>
#include <string.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "card_test_support.h"
#include "ddc/ddc2.h"
#include "ddc/ddc_type.h"

namespace {

using namespace card_test;

// GoogleTest takes ownership of the environment and deletes it, so nothing here does. The constant
// exists to make the registration run during static initialisation, before the tests start.
const auto* const attach = ::testing::AddGlobalTestEnvironment(new attached_library);

// The count is taken inside inspect, as with the other looks at the card's state, because the
// stream thread changes the same queue while a test runs.
int channel_reads(simulated_card& card, int ch) {
  return card.inspect([&] { return int(card.channel[ch].reads.size()); });
}

// The k-th value of a delivered block of `bits` per value, read as the client sees it.
int32_t delivered_value(const recording_callback::block& b, size_t k) {
  // 16-bit values are sign-extended to 32 bits. Any other width is read as four bytes, so a 24-bit
  // stream can be checked here only after it has been widened. The copy through memcpy avoids
  // alignment and aliasing trouble in the byte buffer.
  if (b.bits == 16) {
    int16_t v;
    memcpy(&v, b.data.data() + 2 * k, 2);
    return v;
  }
  int32_t v;
  memcpy(&v, b.data.data() + 4 * k, 4);
  return v;
}

// ---- the DDC1 stream ------------------------------------------------------------------------

TEST_F(CardTest, StreamConfiguresTheChannelKeepsItsReadsQueuedAndDeliversInOrder) {
  struct row {
    uint32_t type;
    uint32_t byte_rate;
    // The negated tuning frequency as a fraction of the clock, times 2^32, with the fraction
    // dropped. On the 100 MHz clock 940 kHz gives 0.0094 x 2^32 = 40,372,692.6, hence -40372692;
    // the second row is 0.1775 x 2^32, or 17.75 MHz.
    int32_t nco;
    uint32_t coefficients;
    // Bytes of one value in the card's stream. A sample is two values, so the rows use 8 and 4
    // bytes per sample.
    uint32_t value_bytes;
  };
  const row rows[] = {
      {0, 16000000, -40372692, 148, 4},
      {1, 100000000, -762356695, 96, 2},
  };
  recording_callback callback;
  device->SetCallback(&callback);
  open_card();
  ASSERT_TRUE(device->SetPower(TRUE));
  for (const row& r : rows) {
    const uint32_t n = 65536;
    const uint32_t code_base = r.type == 0 ? IOCTL_DRAVIK_DDC_CH0_CONFIGURE : IOCTL_DRAVIK_DDC_CH1_CONFIGURE;
    const uint32_t read_code = r.type == 0 ? IOCTL_DRAVIK_DDC_CH0_READ : IOCTL_DRAVIK_DDC_CH1_READ;
    const uint32_t start_code = r.type == 0 ? IOCTL_DRAVIK_DDC_CH0_START : IOCTL_DRAVIK_DDC_CH1_START;
    const uint32_t stop_code = r.type == 0 ? IOCTL_DRAVIK_DDC_CH0_STOP : IOCTL_DRAVIK_DDC_CH1_STOP;
    {
      // The record starts empty for each row, because the checks below compare absolute counts and
      // derive the expected values from the block's index. The lock is needed since blocks are
      // recorded from the stream thread.
      std::lock_guard<std::mutex> hold(callback.lock);
      callback.blocks.clear();
      callback.count = 0;
    }
    uint32_t ddc1 = 0;
    ASSERT_TRUE(device->CreateDDC1(r.type, &ddc1));
    // Cleared after the creation, so that the log compared below holds nothing but what StartDDC
    // sent.
    card.clear_log();
    ASSERT_TRUE(device->StartDDC(ddc1, n)) << GetLastError();

    // The configuration record.
    const std::vector<simulated_card::request> configured = card.requests(code_base);
    ASSERT_EQ(configured.size(), 1u);
    // The size has to be asserted before the copy: a shorter input would make memcpy read past its
    // end.
    ASSERT_EQ(configured[0].input.size(), sizeof(dravik::ddc_configuration));
    dravik::ddc_configuration record;
    memcpy(&record, configured[0].input.data(), sizeof(record));
    const ddc_type& t = ddc_types[r.type];
    EXPECT_EQ(record.byte_rate, r.byte_rate);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(record.hardware_words[i], t.hardware_words[i]);
    EXPECT_EQ(record.fir_length, t.fir_length);
    EXPECT_EQ(record.nco_word, r.nco);
    EXPECT_EQ(record.parameter, 0u);
    EXPECT_EQ(record.coefficient_count, r.coefficients);
    for (uint32_t i = 0; i < 256; ++i) {
      // Coefficients travel as 18-bit two's complement, so -1 is sent as 0x3FFFF. Entries past the
      // coefficient count must be zero, not leftovers from a longer filter.
      const uint32_t expected = i < r.coefficients ? uint32_t(t.fir_coefficients[i]) & 0x3FFFF : 0;
      ASSERT_EQ(record.coefficients[i], expected) << i;
    }
    // Configure, four reads, start: all from the stream thread, before StartDDC returned.
    const std::vector<uint32_t> sent = card.codes();
    const std::vector<uint32_t> expected = {code_base, read_code, read_code, read_code, read_code,
                                            start_code};
    EXPECT_EQ(sent, expected);
    // With 65,536 samples this is 524,288 bytes for the 32-bit type and 262,144 bytes for the
    // 16-bit type.
    for (const auto& read : card.requests(read_code)) EXPECT_EQ(read.data_size, n * 2 * t.bits / 8);
    EXPECT_EQ(channel_reads(card, int(r.type)), 4);
    EXPECT_TRUE(card.inspect([&] { return card.channel[r.type].running; }));

    // Each completed read goes to the client and its block is queued again.
    card.complete_reads(int(r.type), 1);
    ASSERT_TRUE(wait_for([&] { return callback.count == 1; }));
    // The delivery count does not prove that the block is back in the queue, so the depth is
    // awaited separately. Without this the next call could find fewer reads than it is told to
    // complete.
    ASSERT_TRUE(card.wait_until([&] { return card.channel[r.type].reads.size() == 4; }));
    card.complete_reads(int(r.type), 3);
    ASSERT_TRUE(wait_for([&] { return callback.count == 4; }));
    ASSERT_TRUE(card.wait_until([&] { return card.channel[r.type].reads.size() == 4; }));
    // 1 + 3 + 4 completions make eight blocks, twice the queue depth, so the order is also checked
    // after the blocks have been used again.
    card.complete_reads(int(r.type), 4);
    ASSERT_TRUE(wait_for([&] { return callback.count == 8; }));
    {
      std::lock_guard<std::mutex> hold(callback.lock);
      for (size_t b = 0; b < callback.blocks.size(); ++b) {
        const auto& block = callback.blocks[b];
        EXPECT_EQ(block.ddc, ddc1);
        EXPECT_EQ(block.samples, n);
        EXPECT_EQ(block.bits, t.bits);
        // The odd stride alternates between the first and second value of a sample while testing
        // just 132 of the 131,072 values. The expected index runs on across blocks (b * 2 * n +
        // k), so a lost, repeated or swapped block shows up as a wrong value.
        for (size_t k = 0; k < 2 * n; k += 997)
          ASSERT_EQ(delivered_value(block, k), simulated_card::stream_value(b * 2 * n + k, r.value_bytes))
              << "block " << b << " value " << k;
      }
    }

    // Stop: the channel stops, the queued reads come back cancelled, nothing stays queued.
    ASSERT_TRUE(device->StopDDC(ddc1));
    EXPECT_EQ(card.requests(stop_code).size(), 1u);
    EXPECT_EQ(channel_reads(card, int(r.type)), 0);
    EXPECT_FALSE(card.inspect([&] { return card.channel[r.type].running; }));
    ASSERT_TRUE(device->StartDDC(ddc1, n)) << "starts again";
    // One configuration for each of the two starts: a restart configures the channel anew and does
    // not rely on what the stop left behind.
    EXPECT_EQ(card.inspect([&] { return card.channel[r.type].configures; }), 2);
    ASSERT_TRUE(device->DeleteDDC(ddc1));
    // The stream was running again when it was deleted, so this shows that DeleteDDC ends the
    // reads without a StopDDC before it.
    EXPECT_EQ(channel_reads(card, int(r.type)), 0);
  }
  // The callback is a local object, so the device must let go of it before the function returns.
  device->SetCallback(nullptr);
}

// A card whose AM stream carries 24-bit values, which the stream thread widens to 32 bits.
class card_24bit final : public halvex_device_hw_drv_pci {
 public:
  using halvex_device_hw_drv_pci::halvex_device_hw_drv_pci;
  // Type 0 reports 24 bits and other types keep their own width. Nothing else is overridden, so
  // the stream under test otherwise runs the library's own code.
  uint32_t get_sample_width(halvex_ddc1_hw* ddc1) override { return ddc1->type == 0 ? 24 : ddc1->bits; }
};

TEST_F(CardTest, TwentyFourBitSamplesAreWidenedToThirtyTwoBeforeDelivery) {
  recording_callback callback;
  device->SetCallback(&callback);
  // Must agree with the 24 bits that card_24bit reports: the simulated card then produces packed
  // three-byte values.
  card.channel[0].value_bytes = 3;
  HANDLE handle = nullptr;
  ASSERT_EQ(card.open(card.path.c_str(), true, &handle), 0u);
  // Built by hand on an opened handle, because the width comes from a virtual method and the test
  // needs the derived class. The load, power and creation steps that follow are therefore called
  // on the object directly.
  auto* object = new card_24bit(device, card.path.c_str(), handle);
  ASSERT_EQ(object->load_info(), 0u);
  ASSERT_EQ(object->set_power(true), 0u);
  uint32_t ddc1 = 0;
  ASSERT_EQ(object->create_ddc1(0, &ddc1), 0u);
  const uint32_t n = 4096;
  ASSERT_EQ(object->ddc1_by_handle[ddc1]->start(n), 0u);
  // Two packed values of three bytes make 6 bytes per sample: 24,576 bytes are read for a block
  // that reaches the client as 32,768.
  for (const auto& read : card.requests(IOCTL_DRAVIK_DDC_CH0_READ)) EXPECT_EQ(read.data_size, n * 6);
  card.complete_reads(0, 4);
  ASSERT_TRUE(wait_for([&] { return callback.count == 4; }));
  {
    std::lock_guard<std::mutex> hold(callback.lock);
    for (size_t b = 0; b < 4; ++b) {
      ASSERT_EQ(callback.blocks[b].bits, 32u);
      // All values are compared, since a fault in unpacking could hit any position. Widening moves
      // the value into the upper 24 bits: 1 becomes 256, -1 becomes -256, and the lowest value,
      // -8,388,608, becomes exactly INT32_MIN, so nothing overflows.
      for (size_t k = 0; k < 2 * n; ++k)
        ASSERT_EQ(delivered_value(callback.blocks[b], k),
                  simulated_card::stream_value(b * 2 * n + k, 3) * 256)
            << "block " << b << " value " << k;
    }
  }
  object->close();
  device->SetCallback(nullptr);
}

TEST_F(CardTest, FailedStartReportsTheFirstRefusedRequestAndLeavesNothingQueued) {
  struct row {
    const char* what;
    uint32_t type;
    uint32_t samples;
    uint32_t code;  // 0: nothing refused
    uint32_t status;
    // The Win32 error the client must see. The driver's status arrives translated: device_busy as
    // 170, unsuccessful as 31, power_state_invalid as 21.
    DWORD error;
    bool configured;  // the channel was configured, so the start must stop it again
  };
  // The rows fail at successive points of the start, which decides how much has to be undone. The
  // last two exceed the transfer limit by 4,096 and 512 bytes.
  const row rows[] = {
      {"channel busy at configuration", 0, 65536, IOCTL_DRAVIK_DDC_CH0_CONFIGURE, nt::device_busy, 170, false},
      {"stream not running at the first read", 1, 65536, IOCTL_DRAVIK_DDC_CH1_READ, nt::unsuccessful, 31, true},
      {"start refused", 0, 65536, IOCTL_DRAVIK_DDC_CH0_START, nt::unsuccessful, 31, true},
      {"start refused, 16-bit range", 1, 65536, IOCTL_DRAVIK_DDC_CH1_START, nt::power_state_invalid, 21, true},
      // 2,622,464 samples of 4 bytes pass the driver's 10,485,760-byte limit for one read,
      // 1,310,784 samples of 8 bytes too: refused before anything reaches the card.
      {"read beyond the transfer limit", 1, 2622464, 0, 0, 87, false},
      {"read beyond the transfer limit, 32-bit range", 0, 1310784, 0, 0, 87, false},
  };
  open_card();
  ASSERT_TRUE(device->SetPower(TRUE));
  for (const row& r : rows) {
    const uint32_t configure = r.type == 0 ? IOCTL_DRAVIK_DDC_CH0_CONFIGURE : IOCTL_DRAVIK_DDC_CH1_CONFIGURE;
    const uint32_t stop = r.type == 0 ? IOCTL_DRAVIK_DDC_CH0_STOP : IOCTL_DRAVIK_DDC_CH1_STOP;
    uint32_t ddc1 = 0;
    ASSERT_TRUE(device->CreateDDC1(r.type, &ddc1));
    if (r.code) card.inspect([&] { return card.refuse[r.code] = r.status; });
    // Remembers where the log stands, so the order check below looks at the requests of this start
    // alone.
    const size_t from = log_size();
    // The time limit turns a hanging start into a failure. The last error belongs to a thread, so
    // it is reset and read inside the lambda, on whichever thread makes the call.
    const DWORD error = returns_within(20000, r.what, [&] {
      SetLastError(0);
      return device->StartDDC(ddc1, r.samples) ? DWORD(0) : GetLastError();
    });
    EXPECT_EQ(error, r.error) << r.what;
    EXPECT_EQ(channel_reads(card, int(r.type)), 0) << r.what;
    card.inspect([&] {
      EXPECT_FALSE(card.channel[r.type].running) << r.what;
      EXPECT_FALSE(card.channel[r.type].allocated) << r.what << ": left configured";
      // The stop ends the reads in the DMA slots, which CancelIo cannot reach.
      std::vector<uint32_t> sent;
      for (size_t i = from; i < card.log.size(); ++i) sent.push_back(card.log[i].code);
      // Gives the position of the first request with this code, or the size of the list if it was
      // not sent. A position below the size therefore means present, and one equal to the size
      // means absent.
      const auto at = [&](uint32_t code) { return std::find(sent.begin(), sent.end(), code) - sent.begin(); };
      if (r.configured) {
        // The order matters: a cancel sent before the stop would leave the reads in the DMA slots
        // pending. The comparison also fails if the stop is missing, as its position would then be
        // the end of the list.
        EXPECT_LT(at(stop), at(simulated_card::cancel_io)) << r.what << ": the stop comes first";
        EXPECT_LT(at(simulated_card::cancel_io), ptrdiff_t(sent.size())) << r.what;
      } else {
        EXPECT_EQ(at(stop), ptrdiff_t(sent.size())) << r.what << ": nothing to stop";
        if (!r.code) {
          EXPECT_EQ(at(configure), ptrdiff_t(sent.size())) << r.what;
        }
      }
      return 0;
    });
    // The refusal has to go before the second start, which is expected to succeed. For the rows
    // with code 0 there is nothing to erase.
    card.inspect([&] { return card.refuse.erase(r.code); });
    // Nothing stays claimed or configured: the next start succeeds.
    EXPECT_TRUE(device->StartDDC(ddc1, 65536)) << r.what << " " << GetLastError();
    EXPECT_EQ(channel_reads(card, int(r.type)), 4) << r.what;
    ASSERT_TRUE(device->DeleteDDC(ddc1));
  }
}

TEST_F(CardTest, AStopTheDriverNeverCompletesCannotHangAFailedStart) {
  // The card refuses the start and then the stop: the two reads in its DMA slots never end.
  // The failed start must still return, give up those two blocks without freeing them (the
  // card may write into them later) and leave the interface usable.
  open_card();
  ASSERT_TRUE(device->SetPower(TRUE));
  uint32_t ddc1 = 0;
  ASSERT_TRUE(device->CreateDDC1(0, &ddc1));
  // Both refusals are set before the start: the first makes it fail, the second takes away the way
  // in which a failed start normally ends the reads in the slots.
  card.inspect([&] {
    card.refuse[IOCTL_DRAVIK_DDC_CH0_START] = nt::unsuccessful;
    return card.refuse[IOCTL_DRAVIK_DDC_CH0_STOP] = nt::unsuccessful;
  });
  const ULONGLONG began = GetTickCount64();
  const DWORD error = returns_within(20000, "StartDDC", [&] {
    SetLastError(0);
    return device->StartDDC(ddc1, 65536) ? DWORD(0) : GetLastError();
  });
  const ULONGLONG took = GetTickCount64() - began;
  EXPECT_EQ(error, 31u);
  // Tighter than the 20 seconds of returns_within, which only guard against a hang. This one holds
  // the library to its own limit on the wait.
  EXPECT_LT(took, 8000u) << "the wait for the reads is bounded";
  // Of the four reads queued before the start, cancelling ended the two outside the slots.
  EXPECT_EQ(channel_reads(card, 0), 2) << "the slots still hold their reads";
  BOOL on = FALSE;
  EXPECT_TRUE(device->GetPower(&on)) << "the interface is not held";
  EXPECT_TRUE(on);
  // The card finishes the two transfers late, into the blocks the library gave up.
  card.complete_reads(0, 2);
  EXPECT_EQ(channel_reads(card, 0), 0);
  card.inspect([&] { card.refuse.clear(); return 0; });
  // The stop was refused, so the channel was not released by it. The power is cycled before the
  // stream is started again.
  ASSERT_TRUE(device->SetPower(FALSE));
  ASSERT_TRUE(device->SetPower(TRUE));
  EXPECT_TRUE(device->StartDDC(ddc1, 65536)) << GetLastError();
  card.complete_reads(0, 4);
  ASSERT_TRUE(device->DeleteDDC(ddc1));
}

// The simulation answers the stream requests as the driver does, straight through the
// transport: what the tests above rely on.
TEST_F(CardTest, SimulatedCardAnswersStreamRequestsAsTheDriver) {
  HANDLE h = nullptr;
  ASSERT_EQ(card.open(card.path.c_str(), true, &h), 0u);
  // These requests bypass the library, so the power and the upload that it would see to are sent
  // by hand before the channel is configured.
  const uint32_t on = 1;
  ASSERT_EQ(control_and_wait(h, IOCTL_DRAVIK_SET_POWER, &on, 4, nullptr, 0), 0u);
  ASSERT_EQ(control_and_wait(h, IOCTL_DRAVIK_UPLOAD_CONFIGURATION, nullptr, 0, &card, 64), 0u);
  dravik::ddc_configuration record{};
  record.coefficient_count = 1;
  auto configure = [&] {
    return control_and_wait(h, IOCTL_DRAVIK_DDC_CH0_CONFIGURE, &record, sizeof(record), nullptr, 0);
  };
  auto command = [&](uint32_t code) { return control_and_wait(h, code, nullptr, 0, nullptr, 0); };
  // One page more than the limit, so that the read one byte past the limit and the one at offset
  // 256 both stay inside the allocation. VirtualAlloc returns page-aligned memory, which makes
  // offset 256 a misaligned buffer.
  const uint32_t big = dravik::stream_transfer_max + 4096;
  auto* pages = static_cast<uint8_t*>(VirtualAlloc(nullptr, big, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
  ASSERT_NE(pages, nullptr);
  struct read_result {
    // The first is the result of issuing the request, the second its final result. The second
    // stays 0 while the read is pending.
    uint32_t issued, completed;
  };
  // Sized once and never grown: a pending read keeps the address of its OVERLAPPED, which a
  // reallocation would move. The test makes seven reads (one unconfigured, three bad, three
  // queued), so eight entries are enough; further reads need a larger vector.
  std::vector<OVERLAPPED> records(8);
  size_t used = 0;
  auto read = [&](uint8_t* buffer, uint32_t size) {
    OVERLAPPED& o = records[used++];
    o = OVERLAPPED{};
    // A manual-reset event stays signalled after the poll below, so the result can still be
    // fetched by a later wait.
    o.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    read_result r{card.control(h, IOCTL_DRAVIK_DDC_CH0_READ, nullptr, 0, buffer, size, &o), 0};
    // A timeout of zero merely polls. Waiting here would block on the reads that are meant to stay
    // queued.
    if (r.issued == ERROR_IO_PENDING && WaitForSingleObject(o.hEvent, 0) == WAIT_OBJECT_0)
      r.completed = card.wait_result(h, &o);
    return r;
  };

  EXPECT_EQ(read(pages, 4096).issued, 31u) << "not configured: refused at once";
  EXPECT_EQ(command(IOCTL_DRAVIK_DDC_CH0_START), 31u) << "start before configure";
  ASSERT_EQ(configure(), 0u);
  EXPECT_EQ(configure(), 170u) << "busy from the configuration on";
  ASSERT_EQ(command(IOCTL_DRAVIK_DDC_CH0_STOP), 0u);
  ASSERT_EQ(configure(), 0u) << "free again after the stop";
  struct bad_read {
    const char* what;
    uint32_t offset, size;
  };
  for (const bad_read& b : {bad_read{"300 bytes", 0, 300}, bad_read{"one byte past the limit", 0, dravik::stream_transfer_max + 1},
                            bad_read{"a buffer off a page boundary", 256, 4096}}) {
    // Unlike the read before the configuration, a malformed one is accepted as pending and fails
    // through its completion, so both results have to be looked at.
    const read_result r = read(pages + b.offset, b.size);
    EXPECT_EQ(r.issued, DWORD(ERROR_IO_PENDING)) << b.what;
    EXPECT_EQ(r.completed, 87u) << b.what << ": completed with the parameter error";
  }
  // The limit itself, and two more: the first two go into the DMA slots.
  for (int i = 0; i < 3; ++i) {
    const read_result r = read(pages, i == 0 ? dravik::stream_transfer_max : 4096);
    EXPECT_EQ(r.issued, DWORD(ERROR_IO_PENDING)) << i;
    EXPECT_EQ(r.completed, 0u) << i << ": still queued";
  }
  card.cancel(h);
  EXPECT_EQ(channel_reads(card, 0), 2) << "CancelIo ends only the read outside the slots";
  // The last of the three reads, which found both slots taken. The two before it are checked after
  // the stop.
  EXPECT_EQ(card.wait_result(h, &records[used - 1]), 995u);
  ASSERT_EQ(command(IOCTL_DRAVIK_DDC_CH0_STOP), 0u);
  EXPECT_EQ(channel_reads(card, 0), 0);
  EXPECT_EQ(card.wait_result(h, &records[used - 3]), 995u) << "the stop cancels the slots";
  EXPECT_EQ(card.wait_result(h, &records[used - 2]), 995u);
  // By now no read is pending, as each was refused, completed or cancelled. The events and pages
  // may go only in that state.
  for (size_t i = 0; i < used; ++i) CloseHandle(records[i].hEvent);
  VirtualFree(pages, 0, MEM_RELEASE);
  card.close(h);
}

TEST_F(CardTest, TuningWordFollowsTheCardClockAndTheExternalReference) {
  // The value is in tenths of a hertz, which is where the factor 10 in the formula below comes
  // from. It is set before the card is opened.
  card.put32(16, 800000000);  // an 80 MHz card clock
  open_card();
  ASSERT_TRUE(device->SetPower(TRUE));
  uint32_t am = 0, fm = 0;
  ASSERT_TRUE(device->CreateDDC1(0, &am));
  ASSERT_TRUE(device->CreateDDC1(1, &fm));
  ASSERT_TRUE(device->StartDDC(am, 0));
  ASSERT_TRUE(device->StartDDC(fm, 0));
  card.inspect([&] {
    EXPECT_EQ(card.channel[0].nco, -50465865);  // -(10 x 940 kHz x 2^32) / 800,000,000
    // 17.75 MHz on the 80 MHz clock: 0.221875 x 2^32 = 952,945,868.8, cut towards zero.
    EXPECT_EQ(card.channel[1].nco, -952945868);
    return 0;
  });
  // The external reference is the 100 MHz clock: both running streams are retuned.
  ASSERT_TRUE(device->SetExternalReference(TRUE));
  card.inspect([&] {
    EXPECT_EQ(card.channel[0].nco, -40372692);
    EXPECT_EQ(card.channel[1].nco, -762356695);
    return 0;
  });
  ASSERT_TRUE(device->SetExternalReference(FALSE));
  EXPECT_EQ(card.inspect([&] { return card.channel[0].nco; }), -50465865);
  // One request for each switch of the reference. The word used at the start does not count here,
  // because it travels in the configuration record.
  EXPECT_EQ(card.requests(IOCTL_DRAVIK_DDC_CH0_SET_FREQUENCY).size(), 2u);
}

TEST_F(CardTest, SecondStreamOfAClaimedChannelIsRefusedWith31) {
  halvex_device_hw_drv_pci* object = open_card_object();
  ASSERT_NE(object, nullptr);
  ASSERT_EQ(object->set_power(true), 0u);
  // Two stream objects of one type, as the interface never makes them.
  halvex_ddc1* first = object->create_ddc1_object(20, 0);
  halvex_ddc1* second = object->create_ddc1_object(21, 0);
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(first->start(65536), 0u);
  EXPECT_EQ(second->start(65536), 31u);
  EXPECT_EQ(channel_reads(card, 0), 4) << "the first stream is untouched";
  first->stop();
  EXPECT_EQ(second->start(65536), 0u) << "the claim went back with the stop";
  // The second stream is still running, so its deletion has to end its reads, as the count below
  // confirms. Both streams go before the object they were created from is closed.
  delete first;
  delete second;
  EXPECT_EQ(channel_reads(card, 0), 0);
  object->close();
}

// ---- overheat -------------------------------------------------------------------------------------

TEST_F(CardTest, OverheatPowerOffReachesTheClientAtItsNextCall) {
  open_card();
  ASSERT_TRUE(device->SetPower(TRUE));
  uint32_t ddc1 = 0;
  ASSERT_TRUE(device->CreateDDC1(0, &ddc1));
  ASSERT_TRUE(device->StartDDC(ddc1, 65536));
  // The notification request must be waiting at the card before the overheat, which is reported by
  // completing it.
  ASSERT_TRUE(card.wait_until([&] { return card.notification_pending; }));

  card.overheat();
  BOOL on = TRUE;
  // The power-off takes effect in a call from the client, so GetPower is repeated until one
  // reports it. A failed call does not count as switched off.
  ASSERT_TRUE(wait_for([&] { return device->GetPower(&on) && !on; })) << "switched off by a call";
  uint32_t state = 0;
  ASSERT_TRUE(device->GetDeviceState(&state));
  EXPECT_EQ(state & 1, 1u) << "the driver's overheat flag";
  SetLastError(0);
  EXPECT_FALSE(device->StartDDC(ddc1, 65536));
  EXPECT_EQ(GetLastError(), 21u) << "the device is off";
  EXPECT_EQ(channel_reads(card, 0), 0);

  // Switched on again: the flag is cleared, one notification request waits again.
  ASSERT_TRUE(device->SetPower(TRUE));
  ASSERT_TRUE(device->GetDeviceState(&state));
  EXPECT_EQ(state, 0u);
  ASSERT_TRUE(device->StartDDC(ddc1, 65536));
  EXPECT_EQ(channel_reads(card, 0), 4);
  ASSERT_TRUE(card.wait_until([&] { return card.notification_pending; }));
  // One request per power-on. A third would mean that a request was issued again while the device
  // was off.
  EXPECT_EQ(card.requests(IOCTL_DRAVIK_WAIT_NOTIFICATION).size(), 2u);
  ASSERT_TRUE(device->SetPower(FALSE));
  EXPECT_FALSE(card.inspect([&] { return card.notification_pending; }));
}

// ---- DAC --------------------------------------------------------------------------------------------

std::vector<float> frames_of(uint32_t frames, float left, float right) {
  // Frames are interleaved, left then right, so a frame takes two floats. The cast comes before
  // the doubling to keep the product out of 32-bit arithmetic.
  std::vector<float> v(2 * size_t(frames));
  for (uint32_t i = 0; i < frames; ++i) {
    v[2 * i] = left;
    v[2 * i + 1] = right;
  }
  return v;
}

TEST_F(CardTest, DacMixesTheChannelsClipsAndWritesInt32BlocksInOrder) {
  halvex_device_hw_drv_pci* object = open_card_object();
  ASSERT_NE(object, nullptr);
  ASSERT_EQ(object->set_power(true), 0u);
  // The four initial blocks must be queued before any audio is written. Otherwise some of them
  // could already carry the mix, and the silence expected first would fail.
  ASSERT_TRUE(card.wait_until([&] { return card.dac_writes.size() == 4; }));
  dac_stream* a = object->create_stream();
  dac_stream* b = object->create_stream();
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  ASSERT_EQ(a->open(1024), 0u);
  ASSERT_EQ(b->open(64), 0u);
  EXPECT_EQ(a->open(1024), 170u);
  EXPECT_EQ(a->block_total(), 4u) << "(2 x 1,024 + 511) / 512";
  // The formula gives (2 x 64 + 511) / 512 = 1 here, so two blocks is the lower bound.
  EXPECT_EQ(b->block_total(), 2u);
  EXPECT_EQ(a->block_limit(), 94u);
  // a: one write of 1,024 frames, two blocks; b: eight writes of 64 frames, one block.
  std::vector<float> a_audio = frames_of(512, 0.25f, -0.5f);
  const std::vector<float> a_second = frames_of(512, 1.0f, 0.0f);
  a_audio.insert(a_audio.end(), a_second.begin(), a_second.end());
  a->write(a_audio.data());
  const std::vector<float> b_audio = frames_of(64, 0.5f, -0.75f);
  // 8 x 64 = 512 frames fill exactly one block, so short writes are gathered until a block is
  // complete.
  for (int i = 0; i < 8; ++i) b->write(b_audio.data());
  EXPECT_EQ(a->full_blocks(), 2u);
  EXPECT_EQ(b->full_blocks(), 1u);

  // The four silent blocks play; each is refilled from the mix as it completes.
  for (int i = 0; i < 8; ++i) {
    // Playing one block at a time and waiting for its refill fixes the order of mixing: the refill
    // after play i is heard as block 4 + i. Eight plays cover four silent blocks, two with audio
    // and two after the streams ran dry.
    card.play_dac(1);
    ASSERT_TRUE(card.wait_until([&] { return card.dac_writes.size() == 4; })) << i;
  }
  const std::vector<std::vector<int32_t>> played = card.inspect([&] { return card.dac_played; });
  ASSERT_EQ(played.size(), 8u);
  // A block is 512 frames, or 1,024 values. Samples are scaled by 2^31, so 0.75 becomes
  // 1,610,612,736, while +1.0 would be one above the largest int32 and is held at INT32_MAX.
  auto all = [](const std::vector<int32_t>& block, int32_t left, int32_t right) {
    if (block.size() != 1024) return false;
    for (size_t i = 0; i < block.size(); i += 2)
      if (block[i] != left || block[i + 1] != right) return false;
    return true;
  };
  for (int i = 0; i < 4; ++i) EXPECT_TRUE(all(played[i], 0, 0)) << "silence first, block " << i;
  // 0.25 + 0.5 = 0.75; -0.5 - 0.75 clipped to -1.0.
  EXPECT_TRUE(all(played[4], 1610612736, INT32_MIN));
  // b has nothing left: a alone, +1.0 at full scale.
  EXPECT_TRUE(all(played[5], INT32_MAX, 0));
  // With both streams empty the refill is silence again, not a repeat of the last audio.
  EXPECT_TRUE(all(played[6], 0, 0));
  EXPECT_TRUE(all(played[7], 0, 0));

  delete a;
  delete b;
  EXPECT_EQ(object->stream_count(), 0u);
  ASSERT_EQ(object->set_power(false), 0u);
  EXPECT_FALSE(card.inspect([&] { return card.dac_running; }));
  EXPECT_FALSE(object->output_running());
  object->close();
}

TEST_F(CardTest, DacStreamKeepsAtMostItsLimitAndDropsTheOldestAudio) {
  halvex_device_hw_drv_pci* object = open_card_object();  // unpowered: no output thread mixes
  ASSERT_NE(object, nullptr);
  dac_stream* s = object->create_stream();
  ASSERT_NE(s, nullptr);
  ASSERT_EQ(s->open(512), 0u);
  // Each write fills one block and marks it with its own level, m / 1000, so the level found later
  // tells which block survived.
  for (int m = 0; m < 100; ++m) {
    const std::vector<float> audio = frames_of(512, float(m) / 1000.0f, 0.0f);
    s->write(audio.data());
  }
  EXPECT_EQ(s->block_total(), 94u);
  EXPECT_EQ(s->full_blocks(), 94u);
  // mix_into adds to what the buffer holds, so it must start at zero. Each call takes one block of
  // 512 stereo frames.
  std::vector<float> mix(1024, 0.0f);
  s->mix_into(mix.data());
  // 100 written less 94 kept leaves block 6 as the oldest. The exact comparison is valid, since
  // the same division made the sample and adding it to zero does not change it.
  EXPECT_EQ(mix[0], 6.0f / 1000.0f) << "blocks 0 to 5 were overwritten";
  EXPECT_EQ(s->full_blocks(), 93u);
  s->close();
  std::vector<float> after(1024, 0.0f);
  s->mix_into(after.data());
  EXPECT_EQ(after[0], 0.0f) << "a closed stream adds nothing";
  delete s;
  object->close();
}

TEST_F(CardTest, DacOutputFollowsPowerAndTheCardsRevisionAndFlags) {
  struct row {
    uint16_t revision;
    uint8_t flags;
    uint32_t mode;  // 0: no DAC output
  };
  // The first two rows differ only in the revision, which selects the mode. The first and third
  // differ only in the flags, where a clear bit 0x02 means no output.
  const row rows[] = {{0x115, 0x02, 2}, {0x114, 0x02, 1}, {0x115, 0x00, 0}};
  for (const row& r : rows) {
    // Revision and flags are put in place before the card is opened, and each row ends with Close,
    // so the next row starts from a fresh open.
    card.put16(2, r.revision);
    card.eeprom[20] = r.flags;
    card.clear_log();
    open_card();
    ASSERT_TRUE(device->SetPower(TRUE));
    const std::vector<simulated_card::request> started = card.requests(IOCTL_DRAVIK_START_DAC);
    ASSERT_EQ(started.size(), r.mode ? 1u : 0u) << r.revision;
    if (r.mode) {
      EXPECT_EQ(u32_of(started[0].input), r.mode);
      // Without channels the output keeps playing silence with four blocks queued.
      for (int i = 0; i < 6; ++i) {
        // Six plays exceed the four blocks queued at the start, so at least two of those heard are
        // refills from the running output.
        ASSERT_TRUE(card.wait_until([&] { return card.dac_writes.size() == 4; }));
        card.play_dac(1);
      }
      for (const auto& block : card.inspect([&] { return card.dac_played; }))
        for (int32_t v : block) ASSERT_EQ(v, 0);
    }
    ASSERT_TRUE(device->SetPower(FALSE));
    EXPECT_EQ(card.requests(IOCTL_DRAVIK_STOP_DAC).size(), r.mode ? 1u : 0u);
    card.inspect([&] {
      EXPECT_FALSE(card.dac_running);
      EXPECT_TRUE(card.dac_writes.empty());
      // The simulated card outlives the row, so its record of played blocks is emptied for the
      // next one.
      card.dac_played.clear();
      return 0;
    });
    ASSERT_TRUE(device->Close());
  }
}

TEST_F(CardTest, ChannelAudioReachesTheDacWhileItsDacOutputIsOn) {
  open_card();
  ASSERT_TRUE(device->SetPower(TRUE));
  uint32_t ddc1 = 0, ddc2 = 0;
  ASSERT_TRUE(device->CreateDDC1(0, &ddc1));
  ASSERT_TRUE(device->CreateDDC2(ddc1, &ddc2));
  ASSERT_TRUE(device->SetDAC(ddc2, TRUE)) << "wanted before audio runs";
  ASSERT_TRUE(device->StartDDC(ddc1, 65536));
  ASSERT_TRUE(device->StartDDC(ddc2, 1280));
  ASSERT_TRUE(device->StartAudio(ddc2, 1024));
  BOOL on = FALSE;
  ASSERT_TRUE(device->GetDAC(ddc2, &on));
  EXPECT_TRUE(on);
  auto nonzero = [](const std::vector<int32_t>& block) {
    for (int32_t v : block)
      if (v) return true;
    return false;
  };
  // Feed the card's stream and play the DAC until the channel's audio is heard.
  bool heard = false;
  // Each round feeds one block and plays one, and the pause gives the processing threads time to
  // pass audio on. The cap of 400 rounds makes a silent channel fail instead of looping forever.
  for (int i = 0; i < 400 && !heard; ++i) {
    card.complete_reads(0, 1);
    ASSERT_TRUE(card.wait_until([&] { return card.dac_writes.size() == 4; }));
    card.play_dac(1);
    heard = card.inspect([&] { return nonzero(card.dac_played.back()); });
    Sleep(1);
  }
  EXPECT_TRUE(heard);
  // Off: the channel leaves the mix, so at most the four queued blocks still carry audio.
  ASSERT_TRUE(device->SetDAC(ddc2, FALSE));
  // The card's stream is still fed, so any silence comes from the switch and not from a lack of
  // input. Of the twelve blocks played, the first four may have been mixed before it; the last
  // eight must be silent.
  for (int i = 0; i < 12; ++i) {
    card.complete_reads(0, 1);
    ASSERT_TRUE(card.wait_until([&] { return card.dac_writes.size() == 4; }));
    card.play_dac(1);
  }
  const std::vector<std::vector<int32_t>> played = card.inspect([&] { return card.dac_played; });
  for (size_t i = played.size() - 8; i < played.size(); ++i) EXPECT_FALSE(nonzero(played[i])) << i;
  ASSERT_TRUE(device->SetPower(FALSE));
}

TEST_F(CardTest, SetDacOnACardWithoutDacIsRefusedWith50) {
  // Bit 0x02, which turned the output on in the test of the flags above, is clear in this value.
  card.eeprom[20] = 0x10;
  open_card();
  ASSERT_TRUE(device->SetPower(TRUE));
  uint32_t ddc1 = 0, ddc2 = 0;
  ASSERT_TRUE(device->CreateDDC1(1, &ddc1));
  ASSERT_TRUE(device->CreateDDC2(ddc1, &ddc2));
  SetLastError(0);
  EXPECT_FALSE(device->SetDAC(ddc2, TRUE));
  EXPECT_EQ(GetLastError(), 50u);
}

// ---- guard ----------------------------------------------------------------------------------------

// Calls back into the device from the card's stream thread.
class calling_back : public recording_callback {
 public:
  IHalvexDevice* device = nullptr;
  std::atomic<int> calls{0};
  // Plain fields written on the stream thread. The test reads them after it has seen the block
  // counted, which happens at the end of the callback.
  DWORD set_error = 0, get_error = 0;
  BOOL spectrum = FALSE, open = FALSE;

  void OnDDC1Stream(IHalvexDevice* sender, uint32_t ddc, const void* buffer, uint32_t samples,
                    uint32_t bits) override {
    // The calls are made for the first block alone; later blocks are just recorded.
    if (calls++ == 0) {
      SetLastError(0);
      device->SetAttenuator(3);
      set_error = GetLastError();
      BOOL on;
      SetLastError(0);
      device->GetPower(&on);
      get_error = GetLastError();
      float values[4];
      spectrum = device->GetSpectrumCompensation(97750000, 1000000, values, 4);
      open = device->IsOpen();
    }
    // Has to come last: it counts the block, and the test takes that count as the sign that the
    // results above are complete.
    recording_callback::OnDDC1Stream(sender, ddc, buffer, samples, bits);
  }
};

TEST_F(CardTest, GuardRefusesCallsFromTheCardsStreamThreadAndAnswersTheOpenQueries) {
  calling_back callback;
  callback.device = device;
  device->SetCallback(&callback);
  open_card();
  uint32_t ddc1 = 0;
  ASSERT_TRUE(device->CreateDDC1(0, &ddc1));
  SetLastError(0);
  EXPECT_FALSE(device->StartDDC(ddc1, 65536));
  EXPECT_EQ(GetLastError(), 21u) << "unpowered";
  ASSERT_TRUE(device->SetPower(TRUE));
  ASSERT_TRUE(device->StartDDC(ddc1, 65536));
  card.complete_reads(0, 1);
  ASSERT_TRUE(wait_for([&] { return callback.count == 1; }));
  // The setter and the power query are both refused with 1627 on this thread, while the spectrum
  // compensation and IsOpen are answered.
  EXPECT_EQ(callback.set_error, 1627u);
  EXPECT_EQ(callback.get_error, 1627u);
  EXPECT_TRUE(callback.spectrum);
  EXPECT_TRUE(callback.open);
  ASSERT_TRUE(device->Close());
  SetLastError(0);
  BOOL on;
  EXPECT_FALSE(device->GetPower(&on));
  EXPECT_EQ(GetLastError(), 6u);
  device->SetCallback(nullptr);
}

}  // namespace
