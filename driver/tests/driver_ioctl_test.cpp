// The I/O control protocol: every code with every buffer length in every state of the card,
// and the protocol's edge cases.
#include "driver_fixture.h"

#include <map>

namespace driver_test {
namespace {

// How a code's buffers are judged.
enum class rule {
  none,         // no buffer used: every length is accepted
  in_exact,     // the input must be exactly n bytes
  out_exact,    // the output must be exactly n bytes
  data_any,     // a data buffer (MDL) of 1 byte or more
  range_in,     // an eeprom_range of exactly 4 bytes, with a 16-byte data buffer
  optional_in,  // an input of exactly 4 bytes or none at all: all lengths accepted
  in_any,       // any input length up to 4,096
  out_any,      // any output length up to 4,096; information = the length
  stream,       // a page-aligned data buffer, 256 to 10 MiB in steps of 256
};

// The order ties three things together: state_names and code_row::in_state are both indexed by
// these values, and the test loop walks them up to state_count. A new state therefore needs a
// name, a column in every row and a branch in enter. state_count also stands for "no state entered
// yet" in protocol_fixture::current.
enum state { off, powered, configured, streaming, removed, state_count };
const char* const state_names[] = {"off", "powered", "configured", "streaming", "surprise-removed"};

constexpr NTSTATUS OK = STATUS_SUCCESS;
// In a row, PEND means the request is still unfinished when the test looks at it, not just that
// the dispatch routine returned STATUS_PENDING.
constexpr NTSTATUS PEND = STATUS_PENDING;
constexpr NTSTATUS BAD = STATUS_INVALID_PARAMETER;
constexpr NTSTATUS PSI = STATUS_POWER_STATE_INVALID;
constexpr NTSTATUS GONE = STATUS_DEVICE_REMOVED;
constexpr NTSTATUS BUSY = STATUS_DEVICE_BUSY;
constexpr NTSTATUS FAIL = STATUS_UNSUCCESSFUL;

// One row of the expected protocol. n is the base length from which lengths_for makes the short,
// exact and long cases, so it must be at least 1. For rule::none it is merely an input length the
// driver has to ignore.
struct code_row {
  const char* name;
  ULONG code;
  rule buffers;
  ULONG n;
  // Indexed by state. A length that breaks the rule overrides this value with BAD, apart from the
  // stream exception made in the test.
  NTSTATUS in_state[state_count];  // with buffers that pass the rule
  ULONG_PTR information;           // on success
};

// Written from the protocol's tables: the card on its default EEPROM (revision word 0x200,
// so the auxiliary port is there; controller revision 0x305, so the newer-hardware codes
// are served). "streaming" is DDC 0 configured, started, with reads queued.
const code_row rows[] = {
    {"GET_INTERFACE_VERSION", IOCTL_DRAVIK_GET_INTERFACE_VERSION, rule::out_exact, 4, {OK, OK, OK, OK, OK}, 4},
    {"GET_DEVICE_KIND", IOCTL_DRAVIK_GET_DEVICE_KIND, rule::out_exact, 1, {OK, OK, OK, OK, OK}, 1},
    {"GET_DEVICE_INFO", IOCTL_DRAVIK_GET_DEVICE_INFO, rule::out_exact, 8202, {OK, OK, OK, OK, OK}, 8202},
    {"IS_CONNECTED", IOCTL_DRAVIK_IS_CONNECTED, rule::out_exact, 4, {OK, OK, OK, OK, OK}, 4},
    {"GET_TEMPERATURE", IOCTL_DRAVIK_GET_TEMPERATURE, rule::out_exact, 4, {OK, OK, OK, OK, GONE}, 4},
    {"GET_DEVICE_STATE", IOCTL_DRAVIK_GET_DEVICE_STATE, rule::out_exact, 4, {OK, OK, OK, OK, GONE}, 4},
    {"WAIT_NOTIFICATION", IOCTL_DRAVIK_WAIT_NOTIFICATION, rule::none, 4, {PEND, PEND, PEND, PEND, PEND}, 0},
    {"SET_POWER", IOCTL_DRAVIK_SET_POWER, rule::in_exact, 4, {OK, OK, OK, OK, GONE}, 0},
    {"UPLOAD_CONFIGURATION", IOCTL_DRAVIK_UPLOAD_CONFIGURATION, rule::data_any, 256, {PSI, OK, OK, OK, GONE}, 0},
    {"READ_EEPROM", IOCTL_DRAVIK_READ_EEPROM, rule::range_in, 4, {OK, OK, OK, OK, OK}, 16},
    {"WRITE_EEPROM", IOCTL_DRAVIK_WRITE_EEPROM, rule::range_in, 4, {OK, OK, OK, OK, GONE}, 0},
    {"SET_SERIAL_NUMBER", IOCTL_DRAVIK_SET_SERIAL_NUMBER, rule::in_exact, 8, {OK, OK, OK, OK, GONE}, 0},
    {"RESTART_CONFIGURATION", IOCTL_DRAVIK_RESTART_CONFIGURATION, rule::none, 4, {OK, OK, OK, OK, GONE}, 0},
    {"SET_ADC_NB_THRESHOLD", IOCTL_DRAVIK_SET_ADC_NB_THRESHOLD, rule::in_exact, 2, {PSI, PSI, OK, OK, GONE}, 0},
    {"SET_CONTROL", IOCTL_DRAVIK_SET_CONTROL, rule::in_exact, 4, {PSI, PSI, OK, OK, GONE}, 0},
    {"SET_CONTROL_EX", IOCTL_DRAVIK_SET_CONTROL_EX, rule::in_exact, 4, {PSI, PSI, OK, OK, GONE}, 0},
    {"GET_ADC_LEVEL", IOCTL_DRAVIK_GET_ADC_LEVEL, rule::out_exact, 2, {PSI, PSI, OK, OK, GONE}, 2},
    {"START_SNAPSHOTS", IOCTL_DRAVIK_START_SNAPSHOTS, rule::in_exact, 2, {PSI, PSI, OK, OK, GONE}, 0},
    {"STOP_SNAPSHOTS", IOCTL_DRAVIK_STOP_SNAPSHOTS, rule::none, 4, {OK, OK, OK, OK, OK}, 0},
    {"READ_SNAPSHOT", IOCTL_DRAVIK_READ_SNAPSHOT, rule::stream, 4096, {FAIL, FAIL, FAIL, FAIL, FAIL}, 0},
    {"DDC_CH0_CONFIGURE", IOCTL_DRAVIK_DDC_CH0_CONFIGURE, rule::in_exact, 1050, {PSI, PSI, OK, BUSY, GONE}, 0},
    {"DDC_CH0_START", IOCTL_DRAVIK_DDC_CH0_START, rule::none, 4, {PSI, PSI, FAIL, OK, GONE}, 0},
    {"DDC_CH0_STOP", IOCTL_DRAVIK_DDC_CH0_STOP, rule::none, 4, {OK, OK, OK, OK, OK}, 0},
    {"DDC_CH0_SET_FREQUENCY", IOCTL_DRAVIK_DDC_CH0_SET_FREQUENCY, rule::in_exact, 4, {PSI, PSI, PSI, OK, GONE}, 0},
    {"DDC_CH0_READ", IOCTL_DRAVIK_DDC_CH0_READ, rule::stream, 4096, {FAIL, FAIL, FAIL, PEND, FAIL}, 0},
    {"DDC_CH0_SET_PARAMETER", IOCTL_DRAVIK_DDC_CH0_SET_PARAMETER, rule::in_exact, 4, {PSI, PSI, PSI, OK, GONE}, 0},
    {"DDC_CH0_GET_STATUS", IOCTL_DRAVIK_DDC_CH0_GET_STATUS, rule::out_exact, 8, {OK, OK, OK, OK, GONE}, 8},
    {"DDC_CH1_CONFIGURE", IOCTL_DRAVIK_DDC_CH1_CONFIGURE, rule::in_exact, 1050, {PSI, PSI, OK, OK, GONE}, 0},
    {"DDC_CH1_START", IOCTL_DRAVIK_DDC_CH1_START, rule::none, 4, {PSI, PSI, FAIL, FAIL, GONE}, 0},
    {"DDC_CH1_STOP", IOCTL_DRAVIK_DDC_CH1_STOP, rule::none, 4, {OK, OK, OK, OK, OK}, 0},
    {"DDC_CH1_SET_FREQUENCY", IOCTL_DRAVIK_DDC_CH1_SET_FREQUENCY, rule::in_exact, 4, {PSI, PSI, PSI, PSI, GONE}, 0},
    {"DDC_CH1_READ", IOCTL_DRAVIK_DDC_CH1_READ, rule::stream, 4096, {FAIL, FAIL, FAIL, FAIL, FAIL}, 0},
    {"DDC_CH1_SET_PARAMETER", IOCTL_DRAVIK_DDC_CH1_SET_PARAMETER, rule::in_exact, 4, {PSI, PSI, PSI, PSI, GONE}, 0},
    {"DDC_CH1_GET_STATUS", IOCTL_DRAVIK_DDC_CH1_GET_STATUS, rule::out_exact, 8, {OK, OK, OK, OK, GONE}, 8},
    {"DUPLEX_START", IOCTL_DRAVIK_DUPLEX_START, rule::in_exact, 1050, {PSI, PSI, OK, BUSY, GONE}, 0},
    {"DUPLEX_STOP", IOCTL_DRAVIK_DUPLEX_STOP, rule::none, 4, {OK, OK, OK, OK, OK}, 0},
    {"DUPLEX_SET_FREQUENCY", IOCTL_DRAVIK_DUPLEX_SET_FREQUENCY, rule::in_exact, 4, {PSI, PSI, PSI, PSI, GONE}, 0},
    {"DUPLEX_READ", IOCTL_DRAVIK_DUPLEX_READ, rule::stream, 4096, {FAIL, FAIL, FAIL, FAIL, FAIL}, 0},
    {"DUPLEX_WRITE", IOCTL_DRAVIK_DUPLEX_WRITE, rule::stream, 4096, {FAIL, FAIL, FAIL, FAIL, FAIL}, 0},
    {"START_DAC", IOCTL_DRAVIK_START_DAC, rule::optional_in, 4, {PSI, PSI, OK, OK, GONE}, 0},
    {"STOP_DAC", IOCTL_DRAVIK_STOP_DAC, rule::none, 4, {OK, OK, OK, OK, OK}, 0},
    {"WRITE_DAC", IOCTL_DRAVIK_WRITE_DAC, rule::stream, 4096, {FAIL, FAIL, FAIL, FAIL, FAIL}, 0},
    {"SET_BOARD_BIT", IOCTL_DRAVIK_SET_BOARD_BIT, rule::in_exact, 4, {OK, PSI, PSI, PSI, GONE}, 0},
    {"GET_BOARD_BIT", IOCTL_DRAVIK_GET_BOARD_BIT, rule::out_exact, 4, {OK, PSI, PSI, PSI, GONE}, 4},
    {"SET_OPTION", IOCTL_DRAVIK_SET_OPTION, rule::in_exact, 5, {PSI, PSI, OK, OK, GONE}, 0},
    {"SET_OPTION_VALUE", IOCTL_DRAVIK_SET_OPTION_VALUE, rule::in_exact, 1, {PSI, PSI, OK, OK, GONE}, 0},
    {"GET_OPTION_MODE", IOCTL_DRAVIK_GET_OPTION_MODE, rule::out_exact, 4, {OK, OK, OK, OK, OK}, 4},
    {"AUX_PORT_ENABLE", IOCTL_DRAVIK_AUX_PORT_ENABLE, rule::in_exact, 1, {OK, OK, OK, OK, GONE}, 0},
    {"AUX_PORT_WRITE", IOCTL_DRAVIK_AUX_PORT_WRITE, rule::in_any, 4, {OK, OK, OK, OK, GONE}, 0},
    {"AUX_PORT_READ", IOCTL_DRAVIK_AUX_PORT_READ, rule::out_any, 4, {OK, OK, OK, OK, GONE}, 0},
    {"AUX_PORT_GET_STATUS", IOCTL_DRAVIK_AUX_PORT_GET_STATUS, rule::out_exact, 8, {OK, OK, OK, OK, GONE}, 8},
    {"function 0xAA1", dravik::control_code(0xAA1, dravik::method_buffered), rule::none, 4,
     {STATUS_INVALID_DEVICE_REQUEST, STATUS_INVALID_DEVICE_REQUEST, STATUS_INVALID_DEVICE_REQUEST,
      STATUS_INVALID_DEVICE_REQUEST, STATUS_INVALID_DEVICE_REQUEST}, 0},
};

// Same order as length_names. The test counts from too_short to absent, so absent has to stay
// last.
enum length_case { too_short, exact, too_long, absent };
const char* const length_names[] = {"short", "exact", "long", "none"};

// Brings the card into any of the listed states on demand and keeps the handle on which the
// requests under test are sent.
class protocol_fixture : public driver_fixture {
 public:
  HANDLE h = nullptr;
  state current = state_count;
  // The reads queued for the streaming state point into these buffers and OVERLAPPEDs after enter
  // has returned, so they are members and not locals. TearDown closes the handles while they still
  // exist.
  page_buffer reads[2] = {page_buffer(4096), page_buffer(4096)};
  async_request queued[2];

  // The base SetUp only loads the driver; the device is added later, by the first enter. The
  // EEPROM bytes are thus in place before the driver has a device. The word is little-endian:
  // 0x00, 0x02 reads as 0x200.
  void SetUp() override {
    driver_fixture::SetUp();
    card->with([&] {
      card->eeprom[2] = 0x00;  // revision word 0x200: the auxiliary port is used
      card->eeprom[3] = 0x02;
    });
  }

  // Builds state s from a newly opened handle, whatever the card went through before. Each state
  // repeats the steps of the one before it and returns early when it is reached; removed branches
  // off from configured. Nothing is sent for off, so the walk relies on closing the previous
  // handle to bring a used card back to that state.
  void enter(state s) {
    // The old handle goes first: close waits for CLOSE, which comes after the handle's requests
    // have ended, so queued and reads can be used again. It also has to precede the REMOVE_DEVICE
    // below, which follows a surprise removal once no handle is open.
    if (h) close(h);
    h = nullptr;
    if (!added) {
      add_and_start();
    } else if (machine->removed() || current == removed) {
      // After a surprise removal the device still awaits its final REMOVE_DEVICE. Only then is a
      // new one added and started, so re-entering removed gets a fresh device each time.
      if (!machine->removed()) {
        ASSERT_EQ(machine->pnp(IRP_MN_REMOVE_DEVICE), STATUS_SUCCESS);
      }
      add_and_start();
    }
    h = open_card();
    current = s;
    if (s == off) return;
    ASSERT_EQ(send(h, IOCTL_DRAVIK_SET_POWER, ULONG(1)), OK);
    if (s == powered) return;
    card->with([&] { card->expected_image.clear(); });
    std::vector<uint8_t> image = test_image(256);
    ASSERT_EQ(call(h, IOCTL_DRAVIK_UPLOAD_CONFIGURATION, nullptr, 0, image.data(), 256).status, OK);
    if (s == configured) return;
    // The surprise removal hits a configured card and leaves h open, so the codes are then tried
    // on a handle older than the removal.
    if (s == removed) {
      ASSERT_EQ(machine->pnp(IRP_MN_SURPRISE_REMOVAL), OK);
      return;
    }
    // Streaming needs this order: a channel that is not configured refuses both START and READ
    // with FAIL. The two reads are queued before START, so a read sent by the test lines up behind
    // them and is expected to stay pending.
    const dravik::ddc_configuration record = ddc_record();
    ASSERT_EQ(call(h, IOCTL_DRAVIK_DDC_CH0_CONFIGURE, &record, sizeof(record)).status, OK);
    for (int i = 0; i < 2; ++i) {
      issue(h, queued[i], IOCTL_DRAVIK_DDC_CH0_READ, nullptr, 0, reads[i].data, 4096);
      ASSERT_TRUE(queued[i].pended);
    }
    ASSERT_EQ(call(h, IOCTL_DRAVIK_DDC_CH0_START).status, OK);
  }
};

// What the rule says of a length case: whether it passes, and the lengths to send.
struct lengths {
  // out and data are never both set, because both travel in the output argument of the request:
  // out as an ordinary buffer, data as the one described by an MDL.
  ULONG in, out, data;
  bool passes;
};

// Turns a row and a length case into the lengths to send and the verdict of the rule. For a stream
// row with n = 4096 the cases are 4095, 4096, 4097 and 0, and only 4096, being 16 times 256,
// passes. For data_any with n = 256, the lengths 255, 256 and 257 all pass and only 0 fails.
lengths lengths_for(const code_row& row, length_case c) {
  const ULONG n = row.n;
  // With n = 1 the short case is 0 bytes long and equals the absent one. An n of 0 would wrap
  // around here.
  const ULONG len = c == too_short ? n - 1 : c == exact ? n : c == too_long ? n + 1 : 0;
  switch (row.buffers) {
    case rule::none: return {len, 0, 0, true};
    case rule::in_exact: return {len, 0, 0, len == n};
    case rule::out_exact: return {0, len, 0, len == n};
    case rule::data_any: return {0, 0, len, len >= 1};
    // The data buffer stays at 16 bytes, the range length the test writes into the input, so only
    // the size of the range record is varied.
    case rule::range_in: return {len, 0, 16, len == 4};
    case rule::optional_in: return {len, 0, 0, true};
    case rule::in_any: return {len, 0, 0, true};
    case rule::out_any: return {0, len, 0, true};
    case rule::stream: return {0, 0, len, len >= 256 && len % 256 == 0};
  }
  // Reached only by a value outside the enum; a new rule needs its own case above.
  return {};
}

// Sends 52 rows with 4 lengths in 5 states, 1,040 requests, and compares status, pending flag,
// byte count and register writes with the table. A refused request must leave the card as it was,
// so the state is rebuilt only after one that succeeded or stayed pending.
TEST_F(protocol_fixture, every_code_every_length_every_state) {
  // Large enough for the longest case of each kind: 1,051 bytes of input, 8,203 of output and
  // 4,097 of data.
  std::vector<uint8_t> input(2048), output(9000);
  page_buffer data(2 * 4096);
  int checked = 0;
  for (int s = 0; s < state_count; ++s) {
    enter(state(s));
    for (const code_row& row : rows) {
      for (int c = too_short; c <= absent; ++c) {
        SCOPED_TRACE(std::string(row.name) + ", " + length_names[c] + ", " + state_names[s]);
        const lengths l = lengths_for(row, length_case(c));
        // Contents that are valid for the code, so only the lengths and the state decide.
        std::fill(input.begin(), input.end(), 0);
        // The fields are little-endian, so setting the low byte is enough: this is the ULONG 1. In
        // the next line the second byte makes 0x0300, which is 768.
        if (row.code == IOCTL_DRAVIK_SET_POWER) input[0] = 1;
        if (row.code == IOCTL_DRAVIK_START_SNAPSHOTS) input[1] = 0x03;  // period 768
        if (row.code == IOCTL_DRAVIK_SET_SERIAL_NUMBER) memcpy(input.data(), "13E01001", 8);
        if (row.code == IOCTL_DRAVIK_START_DAC) input[0] = 2;
        // Bytes 100 to 115 lie clear of bytes 2 and 3, so the write leaves the revision word set
        // in SetUp alone.
        if (row.code == IOCTL_DRAVIK_READ_EEPROM || row.code == IOCTL_DRAVIK_WRITE_EEPROM) {
          input[0] = 100;  // offset 100
          input[2] = 16;   // length 16
        }
        // Picks the rows that take a whole DDC record: both channel configurations and the duplex
        // start.
        if (row.buffers == rule::in_exact && row.n == sizeof(dravik::ddc_configuration)) {
          const dravik::ddc_configuration record = ddc_record();
          memcpy(input.data(), &record, sizeof(record));
        }
        void* out = l.out ? output.data() : nullptr;
        void* data_buffer = l.data ? data.data : nullptr;
        const uint64_t writes = card_writes();
        // Lives for one request only. If that request stays pending, the enter at the end of the
        // loop body closes the handle, and so ends it, while this OVERLAPPED and its event still
        // exist.
        async_request a;
        ULONG_PTR information = 0;
        a.immediate = sim::device_control(h, row.code, l.in ? input.data() : nullptr, l.in,
                                          data_buffer ? data_buffer : out, data_buffer ? l.data : l.out,
                                          &a.overlapped, &a.pended, &information);
        NTSTATUS status = a.immediate;
        // done() looks without waiting. A request that was pended but has already finished gives
        // its final status and byte count; one still in flight counts as PEND.
        if (a.pended) {
          status = a.done() ? NTSTATUS(ULONG(a.overlapped.Internal)) : PEND;
          information = a.done() ? a.information() : 0;
        }
        // Lengths are judged before the state: SET_CONTROL with 3 bytes gives BAD even when the
        // card is off or removed, not PSI or GONE. A stream code on a stopped channel gives FAIL
        // for every length.
        NTSTATUS expected = row.in_state[s];
        // A length outside the rule is refused, except that a transfer on a stopped channel is
        // refused for that first.
        if (!l.passes && !(row.buffers == rule::stream && expected == FAIL)) expected = BAD;
        // A bad length on a running channel is refused only after the dispatch routine has
        // returned STATUS_PENDING, so the request counts as pended and ends with BAD. In this
        // table that happens for DDC_CH0_READ while streaming, with 4095, 4097 and 0 bytes.
        const bool stream_refused_late = row.buffers == rule::stream && expected == BAD;
        EXPECT_EQ(status, expected);
        EXPECT_EQ(a.pended, expected == PEND || stream_refused_late) << "STATUS_PENDING from the dispatch";
        if (status == OK) {
          // For out_any the byte count follows the length sent (3, 4, 5 or 0), and the row's own
          // information value is not used.
          const ULONG_PTR want = row.buffers == rule::out_any ? l.out : row.information;
          EXPECT_EQ(information, want);
        } else if (status != PEND) {
          EXPECT_EQ(information, 0u);
          EXPECT_EQ(card_writes(), writes) << "a refused request wrote a register";
        }
        ++checked;
        // Whatever succeeded or stayed pending may have moved the card: start the state again.
        if (status == OK || status == PEND) enter(state(s));
      }
    }
  }
  // Guards against a loop that silently skips cases; the next check makes a row added or dropped
  // by mistake show up.
  EXPECT_EQ(checked, int(std::size(rows)) * 4 * state_count);
  EXPECT_EQ(std::size(rows), 52u) << "the 51 codes and one outside the tables";
}

// Runs as one sequence on a configured card. The later steps depend on which channels the earlier
// ones left configured, so they can't be reordered freely.
TEST_F(protocol_fixture, edge_cases_of_the_protocol) {
  enter(configured);
  ULONG version = 0;
  ULONG wide[2] = {};
  // A larger output buffer is no substitute for the exact one: 8 bytes are refused where 4 are
  // wanted.
  EXPECT_EQ(call(h, IOCTL_DRAVIK_GET_INTERFACE_VERSION, nullptr, 0, wide, 8).status, BAD);
  EXPECT_EQ(call(h, IOCTL_DRAVIK_GET_INTERFACE_VERSION, nullptr, 0, &version, 4).status, OK);
  EXPECT_EQ(version, 7u);

  // EEPROM ranges end at 8,192; their sum is taken in 32 bits.
  struct range_case {
    USHORT offset, length;
    NTSTATUS expected;
  };
  page_buffer data(8192);
  // 8000 + 192 ends exactly at 8,192 and passes; one byte more fails, as does an empty range.
  // 0xFFFF + 1 is 65,536 and fails, whereas a 16-bit sum would wrap to 0 and look valid.
  for (const range_case& r : {range_case{8000, 192, OK}, range_case{8000, 193, BAD}, range_case{8000, 0, BAD},
                              range_case{0xFFFF, 1, BAD}, range_case{0, 8192, OK}}) {
    SCOPED_TRACE(r.offset);
    const dravik::eeprom_range range{r.offset, r.length};
    EXPECT_EQ(call(h, IOCTL_DRAVIK_READ_EEPROM, &range, 4, r.length ? data.data : nullptr, r.length).status,
              r.expected);
  }

  struct serial_case {
    const char* serial;
    ULONG length;
    NTSTATUS expected;
  };
  // The length is passed separately, so the string's terminating zero is not sent. The second and
  // third serials each differ from the accepted one in a single character; the last is one byte
  // too long.
  for (const serial_case& c : {serial_case{"13E01001", 8, OK}, serial_case{"13M01001", 8, BAD},
                               serial_case{"1AE01001", 8, BAD}, serial_case{"13E010011", 9, BAD}}) {
    SCOPED_TRACE(c.serial);
    EXPECT_EQ(call(h, IOCTL_DRAVIK_SET_SERIAL_NUMBER, c.serial, c.length).status, c.expected);
  }

  // Coefficient counts 1 to 256.
  for (uint32_t count : {0u, 257u, 256u}) {
    // 256 comes last because it succeeds and leaves DDC 1 configured; a count tried after it would
    // meet BUSY. For 257 the record carries the count but only 256 words are filled.
    SCOPED_TRACE(count);
    const dravik::ddc_configuration record = ddc_record(count);
    EXPECT_EQ(call(h, IOCTL_DRAVIK_DDC_CH1_CONFIGURE, &record, sizeof(record)).status, count == 256 ? OK : BAD);
  }
  const dravik::ddc_configuration record = ddc_record();
  // BUSY because the count of 256 above left this channel configured. The STOP below releases it,
  // which the renewed configuration then proves.
  EXPECT_EQ(call(h, IOCTL_DRAVIK_DDC_CH1_CONFIGURE, &record, sizeof(record)).status, BUSY);
  EXPECT_EQ(call(h, IOCTL_DRAVIK_DUPLEX_START, &record, sizeof(record)).status, BUSY) << "DDC 1 excludes the duplex";
  EXPECT_EQ(call(h, IOCTL_DRAVIK_DDC_CH1_STOP).status, OK);
  EXPECT_EQ(call(h, IOCTL_DRAVIK_DDC_CH1_STOP).status, OK) << "stopping twice";
  EXPECT_EQ(call(h, IOCTL_DRAVIK_DDC_CH1_CONFIGURE, &record, sizeof(record)).status, OK);
  // DDC 1 must be released again, or the duplex start that follows would be refused as it was
  // above.
  EXPECT_EQ(call(h, IOCTL_DRAVIK_DDC_CH1_STOP).status, OK);
  EXPECT_EQ(call(h, IOCTL_DRAVIK_DUPLEX_START, &record, sizeof(record)).status, OK);
  EXPECT_EQ(call(h, IOCTL_DRAVIK_DDC_CH0_CONFIGURE, &record, sizeof(record)).status, BUSY)
      << "the duplex excludes DDC 0";
  EXPECT_EQ(call(h, IOCTL_DRAVIK_DUPLEX_STOP).status, OK);

  // A DAC mode other than 1 or 2 is refused before anything else, even unconfigured.
  EXPECT_EQ(send(h, IOCTL_DRAVIK_SET_POWER, ULONG(0)), OK);
  // Taken after the power-off, so that its own register writes are not counted against the two
  // refusals.
  const uint64_t writes = card_writes();
  // Mode 3 is refused with BAD although the card is off, while the valid mode 2 gets as far as the
  // state check and gives PSI.
  EXPECT_EQ(send(h, IOCTL_DRAVIK_START_DAC, ULONG(3)), BAD);
  EXPECT_EQ(send(h, IOCTL_DRAVIK_START_DAC, ULONG(2)), PSI);
  EXPECT_EQ(card_writes(), writes);
  // A configured card whose channel is not set up answers FAIL here; PSI shows that the power-off
  // took the FPGA configuration with it.
  EXPECT_EQ(call(h, IOCTL_DRAVIK_DDC_CH0_START).status, PSI) << "before the FPGA upload";
}

}  // namespace
}  // namespace driver_test
