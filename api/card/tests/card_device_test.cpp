// The card device over a simulated driver: open and its checks, the description from the
// EEPROM, power-on with the FPGA upload and its override, the receiver settings as control
// words and requests with their roll-back, the status queries, level corrections, spectrum
// compensation and calibration tables.
#include <gtest/gtest.h>
#include <string.h>

#include <cmath>
#include <vector>

#include "card_test_support.h"
#include "ddc/ddc2.h"
#include "ddc/ddc_type.h"
#include "device/device_enumerator.h"

namespace {

using namespace card_test;

// The initialiser runs before main, so the environment is registered before the first test starts.
// GoogleTest takes ownership of the object and deletes it, so the pointer kept here must not be
// deleted.
const auto* const attach = ::testing::AddGlobalTestEnvironment(new attached_library);

// Equals 0x4000. The expected control words that carry it also carry 0x2000, which together make
// 0x6000.
constexpr uint32_t bit14 = 1u << 14;

// ---- open and description -----------------------------------------------------------------

TEST_F(CardTest, OpenDescribesTheCardFromItsEepromAndLeavesItOff) {
  // The model is byte 0, the two revisions are 16-bit values at offsets 2 and 4, the serial is
  // eight characters at offset 8 and the flags are byte 20. Flags 0x16 with bit 2 (0x04) cleared
  // give the 0x12 expected below, because hardware revision 0x304 is just under 0x305.
  card.eeprom[0] = 7;
  card.put16(2, 0x10A);
  card.put16(4, 0x304);
  memcpy(card.eeprom + 8, "13A0B002", 8);
  card.eeprom[20] = 0x16;
  // The EEPROM holds the serial in capitals and the call passes it in small letters, so this also
  // checks that the lookup ignores case.
  ASSERT_TRUE(device->Open("13a0b002"));
  device_info info;
  ASSERT_TRUE(device->GetDeviceInfo(&info));
  EXPECT_EQ(std::string(info.path), card.path);
  EXPECT_EQ(info.demo_mark, 0);
  EXPECT_STREQ(info.serial, "13A0B002");
  EXPECT_EQ(info.model, 7);
  EXPECT_EQ(info.revision, 0x10A);
  EXPECT_EQ(info.hardware_revision, 0x304);
  EXPECT_EQ(info.flags, 0x12u) << "bit 2 cleared below hardware revision 0x305";
  EXPECT_EQ(info.type[0].sample_rate, 2000000u);
  EXPECT_EQ(info.type[1].center_frequency, 97750000u);
  // Both variables start at the opposite of the expected answer, so a query that returns TRUE
  // without writing its result fails the check.
  BOOL on = TRUE, connected = FALSE;
  EXPECT_TRUE(device->GetPower(&on));
  EXPECT_FALSE(on);
  EXPECT_TRUE(device->IsDeviceConnected(&connected));
  EXPECT_TRUE(connected);
  EXPECT_TRUE(card.requests(IOCTL_DRAVIK_SET_POWER).empty()) << "Open leaves the card off";
  EXPECT_EQ(card.requests(IOCTL_DRAVIK_GET_DEVICE_INFO).size(), 2u) << "listing, then load";
  EXPECT_TRUE(shown_boxes().empty());
}

// Each row spoils one step of opening, and the steps fail with different codes. A refused request
// surfaces as the Windows error for its status, such as 1450 for insufficient_resources, while
// both interface version faults give 2 and are the only ones that show a box.
TEST_F(CardTest, OpenRefusesWhatIsNotThisCardAndClosesItsHandle) {
  struct row {
    const char* what;
    // Lambdas without captures convert to this plain function pointer, so a row can only change
    // the card it is handed.
    void (*arrange)(simulated_card&);
    DWORD error;
    size_t boxes;
  };
  const row rows[] = {
      {"driver of interface version 6", [](simulated_card& c) { c.version = 6; }, 2, 1},
      {"no answer to the version request",
       [](simulated_card& c) { c.refuse[IOCTL_DRAVIK_GET_INTERFACE_VERSION] = nt::invalid_parameter; }, 2, 1},
      {"another device kind", [](simulated_card& c) { c.kind = 1; }, 1200, 0},
      {"kind request refused",
       [](simulated_card& c) { c.refuse[IOCTL_DRAVIK_GET_DEVICE_KIND] = nt::unsuccessful; }, 31, 0},
      {"handle held by another client", [](simulated_card& c) { c.held_elsewhere = true; }, 170, 0},
      {"description refused",
       [](simulated_card& c) { c.refuse[IOCTL_DRAVIK_GET_DEVICE_INFO] = nt::insufficient_resources; },
       1450, 0},
  };
  for (const row& r : rows) {
    // A newly built card supplies the default version and kind, which undoes the previous row's
    // fault before the next one is arranged. Without this the faults would pile up and a later row
    // could fail at an earlier step.
    simulated_card fresh;
    card.inspect([&] {
      card.version = fresh.version;
      card.kind = fresh.kind;
      card.held_elsewhere = false;
      card.refuse.clear();
      return 0;
    });
    r.arrange(card);
    {
      std::lock_guard<std::mutex> hold(boxes.lock);
      boxes.shown.clear();
    }
    // This call runs with the row's fault already in place and must still succeed. The refused
    // Open that follows therefore starts with a device open, and IsOpen must be false afterwards
    // all the same.
    ASSERT_TRUE(device->Open(nullptr));  // a device open before is closed by every Open
    // Clearing the code first keeps a value left by an earlier call from passing for the one the
    // refused Open sets.
    SetLastError(0);
    EXPECT_FALSE(device->Open(card.path.c_str())) << r.what;
    EXPECT_EQ(GetLastError(), r.error) << r.what;
    EXPECT_FALSE(device->IsOpen()) << r.what;
    EXPECT_FALSE(card.inspect([&] { return card.opened; })) << r.what;
    const std::vector<shown_box> shown = shown_boxes();
    ASSERT_EQ(shown.size(), r.boxes) << r.what;
    // The index into the list is valid only when a box was expected. The two text checks search
    // for sentences inside the message, so the rest of its wording may change without failing
    // here, whereas the caption and type must match exactly.
    if (r.boxes) {
      EXPECT_EQ(shown[0].caption, L"HalvexAPI");
      EXPECT_NE(shown[0].text.find(L"Mismatched Dravik device driver detected."), std::wstring::npos);
      EXPECT_NE(shown[0].text.find(L"Please be sure both driver and API are from the same release."),
                std::wstring::npos);
      EXPECT_EQ(shown[0].type, UINT(MB_OK | MB_ICONWARNING | MB_TOPMOST | MB_TASKMODAL));
    }
  }
}

// ---- power-on and the FPGA image -----------------------------------------------------------

TEST_F(CardTest, ImageResourceHoldsTheBuildTimeAndTheLzmaAloneHeader) {
  HRSRC found = FindResourceA(halvex_module(), MAKEINTRESOURCEA(35), MAKEINTRESOURCEA(10));
  ASSERT_NE(found, nullptr);
  const auto* p = static_cast<const uint8_t*>(LockResource(LoadResource(halvex_module(), found)));
  ASSERT_NE(p, nullptr);
  // The build time takes 8 bytes and the header 13 (1 of properties, 4 of dictionary size, 8 of
  // unpacked size). More than 21 bytes therefore means that some compressed stream follows.
  ASSERT_GT(SizeofResource(halvex_module(), found), 21u);
  uint64_t time = 0, size = 0;
  uint32_t dictionary = 0;
  memcpy(&time, p, 8);
  // Offsets 9 and 13 are not aligned for their types, so the fields are copied out with memcpy
  // instead of being read through a cast pointer.
  memcpy(&dictionary, p + 9, 4);
  memcpy(&size, p + 13, 8);
  EXPECT_EQ(time, uint64_t(FPGA_IMAGE_BUILD_TIME));
  // The properties byte packs (pb * 5 + lp) * 9 + lc. 0x5D is 93, which is (2 * 5 + 0) * 9 + 3, so
  // lc is 3, lp is 0 and pb is 2.
  EXPECT_EQ(p[8], 0x5D);
  EXPECT_EQ(dictionary, 1u << 20);
  EXPECT_EQ(size, 718569u);
}

TEST_F(CardTest, PowerOnUploadsTheImageThenSendsTheSettingsAndPowerOffUndoesIt) {
  open_card();
  // The log position taken here limits the later comparison to what SetPower sends and leaves out
  // the requests made while opening.
  const size_t from = log_size();
  ASSERT_TRUE(device->SetPower(TRUE)) << GetLastError();
  EXPECT_EQ(card.inspect([&] { return card.image; }), placeholder_image());
  // The order is part of the check. Power comes first because an unpowered card refuses the
  // upload, and the DAC starts last, so a failure in an earlier step leaves no DAC stream to stop.
  const std::vector<uint32_t> on = {IOCTL_DRAVIK_SET_POWER, IOCTL_DRAVIK_UPLOAD_CONFIGURATION,
                                    IOCTL_DRAVIK_SET_CONTROL_EX, IOCTL_DRAVIK_SET_ADC_NB_THRESHOLD,
                                    IOCTL_DRAVIK_START_DAC};
  EXPECT_EQ(my_codes(from), on);
  EXPECT_EQ(u32_of(card.requests(IOCTL_DRAVIK_SET_POWER).back().input), 1u);
  EXPECT_EQ(card.inspect([&] { return card.control_register_ex; }), 0x2000u);
  EXPECT_EQ(card.inspect([&] { return card.noise_blanker_threshold; }), 0x7FFF) << "blanker off";
  EXPECT_EQ(card.inspect([&] { return card.dac_mode; }), 2u) << "revision 0x115";
  // The notification request and the silent DAC writes are issued by other threads and may arrive
  // after SetPower has returned, so these two checks wait for the state instead of reading it
  // once.
  EXPECT_TRUE(card.wait_until([&] { return card.notification_pending; }));
  EXPECT_TRUE(card.wait_until([&] { return card.dac_writes.size() == 4; })) << "silence queued";

  const size_t off_from = log_size();
  ASSERT_TRUE(device->SetPower(FALSE));
  // The DAC output thread stops the DAC stream as it ends (only that ends the writes held in
  // the card's DMA slots), before the caller switches the card off.
  const std::vector<uint32_t> off = {IOCTL_DRAVIK_STOP_DAC, IOCTL_DRAVIK_SET_POWER};
  EXPECT_EQ(requests_from(off_from), off);
  // requests_from lists both requests but my_codes lists only the power request, which shows that
  // the DAC stop came from a thread other than the caller.
  EXPECT_EQ(my_codes(off_from), std::vector<uint32_t>{IOCTL_DRAVIK_SET_POWER});
  card.inspect([&] {
    EXPECT_FALSE(card.powered);
    EXPECT_FALSE(card.notification_pending) << "the notification request is cancelled";
    EXPECT_TRUE(card.dac_writes.empty());
    return 0;
  });
  // Every power-on loads the image again.
  ASSERT_TRUE(device->SetPower(TRUE));
  EXPECT_EQ(card.inspect([&] { return card.uploads; }), 2);
  EXPECT_EQ(card.requests(IOCTL_DRAVIK_WAIT_NOTIFICATION).size(), 2u) << "one per power-on";
}

TEST_F(CardTest, OverrideFileIsUploadedOnlyWhenConfirmed) {
  std::vector<uint8_t> own(718569);
  // The pattern steps by 7 modulo 256: bytes 0 and 1 are 3 and 10, byte 36 is 255 and byte 37
  // wraps to 6. It makes the override distinguishable from the built-in image.
  for (size_t i = 0; i < own.size(); ++i) own[i] = uint8_t(i * 7 + 3);
  struct row {
    const char* what;
    size_t size;  // 0: no file
    // The rows with a wrong size also answer IDYES, so if the question were asked by mistake the
    // wrong file would be uploaded and the image check would fail as well.
    int answer;
    bool asked;
    bool overridden;
  };
  const row rows[] = {
      {"no file", 0, IDYES, false, false},
      {"confirmed", 718569, IDYES, true, true},
      {"declined", 718569, IDNO, true, false},
      {"one byte short", 718568, IDYES, false, false},
      {"one byte long", 718570, IDYES, false, false},
  };
  open_card();
  for (const row& r : rows) {
    // The override file outlives a row, so it is removed first. Otherwise a row without a file
    // would find the one written before it.
    DeleteFileA(override_path().c_str());
    if (r.size) {
      std::vector<uint8_t> file = own;
      // Resizing drops the last byte for 718568 and appends one 0x55 for 718570. The remaining
      // content is the same as in the accepted file, so only the length can be the reason for
      // ignoring it.
      file.resize(r.size, 0x55);
      write_override(file);
    }
    {
      std::lock_guard<std::mutex> hold(boxes.lock);
      boxes.shown.clear();
      boxes.answer = r.answer;
    }
    ASSERT_TRUE(device->SetPower(TRUE)) << r.what;
    EXPECT_EQ(card.inspect([&] { return card.image; }), r.overridden ? own : placeholder_image())
        << r.what;
    const std::vector<shown_box> shown = shown_boxes();
    ASSERT_EQ(shown.size(), r.asked ? 1u : 0u) << r.what;
    if (r.asked) {
      EXPECT_EQ(shown[0].text, L"Do you want to use fpga_debug.rbf?");
      EXPECT_EQ(shown[0].caption, L"Confirm");
      EXPECT_EQ(shown[0].type, UINT(MB_YESNO | MB_ICONQUESTION | MB_TOPMOST));
      EXPECT_NE(shown[0].thread, GetCurrentThreadId()) << "asked on a thread of its own";
    }
    ASSERT_TRUE(device->SetPower(FALSE));
  }
}

// Each bad resource is the good one with a single property changed, so its error can be traced to
// that change. The good image runs last through the same call and shows that the loader does reach
// the driver when unpacking succeeds.
TEST_F(CardTest, ImagesThatDoNotUnpackGiveThirteenAndAreNeverUploaded) {
  HRSRC found = FindResourceA(halvex_module(), MAKEINTRESOURCEA(35), MAKEINTRESOURCEA(10));
  ASSERT_NE(found, nullptr);
  const auto* p = static_cast<const uint8_t*>(LockResource(LoadResource(halvex_module(), found)));
  const std::vector<uint8_t> good(p, p + SizeofResource(halvex_module(), found));
  // Overwrites only the unpacked size at offset 13 and leaves the stream untouched, so header and
  // stream disagree. The value 33554433 is 32 * 1048576 + 1, the first size above the limit.
  auto with_size = [&](uint64_t size) {
    std::vector<uint8_t> r = good;
    memcpy(r.data() + 13, &size, 8);
    return r;
  };
  // The largest valid properties byte is (4 * 5 + 4) * 9 + 8 = 224, so 225 is the first value
  // outside the format.
  std::vector<uint8_t> bad_properties = good;
  bad_properties[8] = 225;  // lc/lp/pb beyond what any decoder accepts
  struct row {
    const char* what;
    std::vector<uint8_t> resource;
    uint32_t error;
  };
  const row rows[] = {
      {"shorter than its header", std::vector<uint8_t>(good.begin(), good.begin() + 20), 13},
      {"stream cut short", std::vector<uint8_t>(good.begin(), good.end() - 1000), 13},
      {"size one byte more than the stream", with_size(718570), 13},
      {"size one byte less than the stream", with_size(718568), 13},
      {"above 32 MiB", with_size(33554433), 13},
      {"unknown size", with_size(~uint64_t(0)), 13},
      {"properties no decoder takes", bad_properties, 13},
      // The good image unpacks and reaches the driver, which refuses an unpowered card.
      {"good image on an unpowered card", good, 21},
  };
  halvex_device_hw_drv_pci* object = open_card_object();
  ASSERT_NE(object, nullptr);
  for (const row& r : rows) {
    // Emptying the log for each row lets the upload count below stand for this row alone: none
    // when unpacking fails, one when the driver itself refuses.
    card.clear_log();
    EXPECT_EQ(object->load_fpga_image_from(r.resource.data(), uint32_t(r.resource.size())), r.error)
        << r.what;
    EXPECT_EQ(card.requests(IOCTL_DRAVIK_UPLOAD_CONFIGURATION).size(), r.error == 13 ? 0u : 1u)
        << r.what;
  }
  object->close();
}

// A card whose image resource is missing from the module.
class card_without_image final : public halvex_device_hw_drv_pci {
 public:
  using halvex_device_hw_drv_pci::halvex_device_hw_drv_pci;
  // Replaces only the resource number, so everything else in the power-on runs the inherited code
  // up to the lookup that fails.
  uint32_t get_fpga_resource_id() override { return 99; }
};

// Each row refuses one request of the power-on sequence, checks that everything begun before it
// was undone, then lifts the refusal and powers on again. The second attempt shows that no
// half-finished state was left behind.
TEST_F(CardTest, FailedPowerOnLeavesTheCardOffAndALaterOneStartsAgain) {
  struct row {
    const char* what;
    uint32_t code;
    uint32_t status;
    DWORD error;
  };
  const row rows[] = {
      {"power request refused", IOCTL_DRAVIK_SET_POWER, nt::power_state_invalid, 21},
      {"upload does not complete", IOCTL_DRAVIK_UPLOAD_CONFIGURATION, nt::unexpected_io_error, 1117},
      {"upload without resources", IOCTL_DRAVIK_UPLOAD_CONFIGURATION, nt::insufficient_resources, 1450},
      {"control word refused", IOCTL_DRAVIK_SET_CONTROL_EX, nt::device_busy, 170},
      {"noise blanker refused", IOCTL_DRAVIK_SET_ADC_NB_THRESHOLD, nt::invalid_parameter, 87},
  };
  open_card();
  for (const row& r : rows) {
    card.inspect([&] { return card.refuse[r.code] = r.status; });
    const size_t from = log_size();
    SetLastError(0);
    EXPECT_FALSE(device->SetPower(TRUE)) << r.what;
    EXPECT_EQ(GetLastError(), r.error) << r.what;
    BOOL on = TRUE;
    EXPECT_TRUE(device->GetPower(&on));
    EXPECT_FALSE(on) << r.what;
    card.inspect([&] {
      EXPECT_FALSE(card.powered) << r.what;
      EXPECT_FALSE(card.notification_pending) << r.what << ": notification thread stopped";
      EXPECT_FALSE(card.dac_running) << r.what;
      return 0;
    });
    EXPECT_TRUE(card.requests(IOCTL_DRAVIK_START_DAC).empty()) << r.what;
    // When the power request itself is refused it is the last one sent anyway, so looking for a
    // final power request would prove nothing in that row.
    if (r.code != IOCTL_DRAVIK_SET_POWER) {
      const std::vector<uint32_t> sent = my_codes(from);
      ASSERT_FALSE(sent.empty());
      EXPECT_EQ(sent.back(), IOCTL_DRAVIK_SET_POWER) << r.what << ": switched off again";
    }
    card.inspect([&] { return card.refuse.erase(r.code); });
    ASSERT_TRUE(device->SetPower(TRUE)) << r.what << ": tries again from the start";
    ASSERT_TRUE(device->SetPower(FALSE));
    // The successful power-on just above has logged a DAC start. Without this the next row's check
    // that none was sent would fail.
    card.clear_log();
  }
  // The device lets go of its handle here, because the last part opens one of its own and builds
  // the card object around it directly.
  device->Close();

  // A missing image resource fails with the system's code.
  HANDLE handle = nullptr;
  ASSERT_EQ(card.open(card.path.c_str(), true, &handle), 0u);
  auto* object = new card_without_image(device, card.path.c_str(), handle);
  ASSERT_EQ(object->load_info(), 0u);
  // The object is called directly, so the error is the return value and not the thread's last
  // error as it is through the interface.
  EXPECT_EQ(object->set_power(true), uint32_t(ERROR_RESOURCE_NAME_NOT_FOUND));
  EXPECT_FALSE(object->powered);
  EXPECT_FALSE(card.inspect([&] { return card.powered; }));
  object->close();
}

// ---- receiver settings ------------------------------------------------------------------------

TEST_F(CardTest, SettingsBecomeControlWordsWhilePoweredAndAreStoredWhileOff) {
  open_card();
  // Unpowered: only the stored word changes; it reaches the card with the power-on.
  ASSERT_TRUE(device->SetAttenuator(21));
  EXPECT_TRUE(card.requests(IOCTL_DRAVIK_SET_CONTROL_EX).empty());
  ASSERT_TRUE(device->SetPower(TRUE));
  // The attenuation goes into the word as its number of 3 dB steps, shifted left by two: 21 dB is
  // 7 steps, 7 << 2 is 0x1C, and the word becomes 0x201C.
  EXPECT_EQ(card.inspect([&] { return card.control_register_ex; }), 0x2000u | 7u << 2);

  struct row {
    const char* what;
    BOOL (*set)(IHalvexDevice*);
    uint32_t word;
  };
  // The rows build on each other and must stay in this order, since each word still holds the
  // settings made before it. From 9 dB on the words run 0x200C, 0x200E, 0x200F, 0x600F, 0x600E and
  // 0x600C.
  const row rows[] = {
      {"attenuator 0 dB", [](IHalvexDevice* d) { return d->SetAttenuator(0); }, 0x2000},
      {"attenuator 9 dB", [](IHalvexDevice* d) { return d->SetAttenuator(9); }, 0x2000 | 3 << 2},
      {"preamplifier on", [](IHalvexDevice* d) { return d->SetPreamplifier(TRUE); }, 0x2000 | 3 << 2 | 2},
      {"external reference on", [](IHalvexDevice* d) { return d->SetExternalReference(TRUE); },
       0x2000 | 3 << 2 | 3},
      {"built-in test on", [](IHalvexDevice* d) { return d->SetBuiltInTest(TRUE); },
       0x2000 | bit14 | 3 << 2 | 3},
      {"external reference off", [](IHalvexDevice* d) { return d->SetExternalReference(FALSE); },
       0x2000 | bit14 | 3 << 2 | 2},
      {"preamplifier off", [](IHalvexDevice* d) { return d->SetPreamplifier(FALSE); },
       0x2000 | bit14 | 3 << 2},
  };
  for (const row& r : rows) {
    ASSERT_TRUE(r.set(device)) << r.what;
    EXPECT_EQ(card.inspect([&] { return card.control_register_ex; }), r.word) << r.what;
  }
  EXPECT_TRUE(card.requests(IOCTL_DRAVIK_SET_CONTROL).empty()) << "revision 0x115 takes the second";

  // A setting the card refuses keeps its old value and the word stays as it was.
  const size_t sent = card.requests(IOCTL_DRAVIK_SET_CONTROL_EX).size();
  card.inspect([&] { return card.refuse[IOCTL_DRAVIK_SET_CONTROL_EX] = nt::device_busy; });
  SetLastError(0);
  EXPECT_FALSE(device->SetPreamplifier(TRUE));
  EXPECT_EQ(GetLastError(), 170u);
  EXPECT_FALSE(device->SetAttenuator(21));
  BOOL preamplifier = TRUE;
  uint32_t attenuation = 99;
  EXPECT_TRUE(device->GetPreamplifier(&preamplifier));
  EXPECT_TRUE(device->GetAttenuator(&attenuation));
  EXPECT_FALSE(preamplifier);
  EXPECT_EQ(attenuation, 9u);
  card.inspect([&] { return card.refuse.erase(IOCTL_DRAVIK_SET_CONTROL_EX); });
  ASSERT_TRUE(device->SetAttenuator(0));
  EXPECT_EQ(card.inspect([&] { return card.control_register_ex; }), 0x2000 | bit14) << "no trace of the refusals";
  EXPECT_EQ(card.requests(IOCTL_DRAVIK_SET_CONTROL_EX).size(), sent + 3);
}

// Revision 0x109 is the last to use the first control request and 0x10A the first to use the
// second. The third row differs from the second only in flag 4 (0x10), which keeps bit 14 clear
// while the reference is off.
TEST_F(CardTest, OlderCardsTakeTheFirstControlRequestAndBitFourteenFollowsTheReference) {
  struct row {
    uint16_t revision;
    uint8_t flags;
    uint32_t code;
    uint32_t at_power_on;   // bit 14 set while the external reference is off, without flag 4
    uint32_t reference_on;
  };
  const row rows[] = {
      {0x109, 0x00, IOCTL_DRAVIK_SET_CONTROL, 0x2000 | bit14, 0x2001},
      {0x10A, 0x00, IOCTL_DRAVIK_SET_CONTROL_EX, 0x2000 | bit14, 0x2001},
      {0x10A, 0x10, IOCTL_DRAVIK_SET_CONTROL_EX, 0x2000, 0x2001},
  };
  for (const row& r : rows) {
    // The EEPROM has to be changed before the card is opened, because the description is read
    // then. For the same reason each row ends with a Close.
    card.put16(2, r.revision);
    card.eeprom[20] = r.flags;
    card.clear_log();
    open_card();
    ASSERT_TRUE(device->SetPower(TRUE));
    std::vector<simulated_card::request> sent = card.requests(r.code);
    ASSERT_EQ(sent.size(), 1u) << r.revision;
    EXPECT_EQ(u32_of(sent[0].input), r.at_power_on) << r.revision;
    ASSERT_TRUE(device->SetExternalReference(TRUE));
    sent = card.requests(r.code);
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(u32_of(sent[1].input), r.reference_on) << r.revision;
    ASSERT_TRUE(device->SetExternalReference(FALSE));
    EXPECT_EQ(u32_of(card.requests(r.code).back().input), r.at_power_on) << r.revision;
    // Looks for the control request this revision must not use, so sending both kinds would be
    // noticed.
    EXPECT_EQ(card.requests(r.code == IOCTL_DRAVIK_SET_CONTROL ? IOCTL_DRAVIK_SET_CONTROL_EX
                                                               : IOCTL_DRAVIK_SET_CONTROL)
                  .size(),
              0u);
    ASSERT_TRUE(device->Close());
  }
}

// While the blanker is off the card holds 0x7FFF, and the chosen threshold is only remembered.
// Switching the blanker on sends the remembered value, and changing the threshold while it is on
// sends the new one at once.
TEST_F(CardTest, AdcNoiseBlankerSendsItsThresholdOnlyWhileOn) {
  open_card();
  ASSERT_TRUE(device->SetPower(TRUE));
  auto threshold = [&] { return card.inspect([&] { return card.noise_blanker_threshold; }); };
  auto requests = [&] { return card.requests(IOCTL_DRAVIK_SET_ADC_NB_THRESHOLD).size(); };
  const size_t at_power_on = requests();
  ASSERT_TRUE(device->SetADCNoiseBlankerThreshold(1000));
  EXPECT_EQ(requests(), at_power_on) << "stored only while the blanker is off";
  ASSERT_TRUE(device->SetADCNoiseBlanker(TRUE));
  EXPECT_EQ(threshold(), 1000);
  // 40000 is above the largest 16-bit signed value and is limited to 32767. Cut to 16 bits without
  // a limit it would become -25536.
  ASSERT_TRUE(device->SetADCNoiseBlankerThreshold(40000));
  EXPECT_EQ(threshold(), 0x7FFF);
  ASSERT_TRUE(device->SetADCNoiseBlankerThreshold(2000));
  EXPECT_EQ(threshold(), 2000);
  ASSERT_TRUE(device->SetADCNoiseBlanker(FALSE));
  EXPECT_EQ(threshold(), 0x7FFF) << "off";
  // Refused: both values roll back.
  card.inspect([&] { return card.refuse[IOCTL_DRAVIK_SET_ADC_NB_THRESHOLD] = nt::power_state_invalid; });
  SetLastError(0);
  EXPECT_FALSE(device->SetADCNoiseBlanker(TRUE));
  EXPECT_EQ(GetLastError(), 21u);
  BOOL on = TRUE;
  EXPECT_TRUE(device->GetADCNoiseBlanker(&on));
  EXPECT_FALSE(on);
  // Unpowered nothing is sent, and the power-on sends the blanker's state.
  card.inspect([&] { return card.refuse.erase(IOCTL_DRAVIK_SET_ADC_NB_THRESHOLD); });
  ASSERT_TRUE(device->SetPower(FALSE));
  const size_t before = requests();
  ASSERT_TRUE(device->SetADCNoiseBlanker(TRUE));
  EXPECT_EQ(requests(), before);
  ASSERT_TRUE(device->SetPower(TRUE));
  // The 2000 was set before the blanker was switched off, and it has survived the refused
  // switch-on and the power cycle.
  EXPECT_EQ(threshold(), 2000);
}

TEST_F(CardTest, StatusQueriesReachTheCardOnlyWhilePowered) {
  open_card();
  // The 99s are values no query here should return, so the zeros expected while the card is off
  // must have been written by the calls.
  uint32_t temperature = 99, state = 99;
  int16_t level = 99;
  const size_t from = log_size();
  ASSERT_TRUE(device->GetTemperature(&temperature));
  ASSERT_TRUE(device->GetADCLevel(&level));
  EXPECT_EQ(temperature, 0u);
  EXPECT_EQ(level, 0);
  EXPECT_TRUE(my_codes(from).empty());
  ASSERT_TRUE(device->SetPower(TRUE));
  ASSERT_TRUE(device->GetTemperature(&temperature));
  ASSERT_TRUE(device->GetADCLevel(&level));
  ASSERT_TRUE(device->GetDeviceState(&state));
  EXPECT_EQ(temperature, 41u);
  EXPECT_EQ(level, 1234);
  EXPECT_EQ(state, 0u);
  card.inspect([&] { return card.refuse[IOCTL_DRAVIK_GET_TEMPERATURE] = nt::invalid_parameter; });
  SetLastError(0);
  EXPECT_FALSE(device->GetTemperature(&temperature));
  EXPECT_EQ(GetLastError(), 87u);
}

// ---- corrections --------------------------------------------------------------------------------

// Calibration tables in the EEPROM image: format word, then tables of {u16 kHz, i8 1/3 dB}.
void put_calibration(simulated_card& c, uint32_t format,
                     const std::vector<std::vector<std::pair<uint16_t, int8_t>>>& tables) {
  // The first table starts right after the format word. With two entries in it, its count is at
  // 260 and its entries at 262 and 265, and the second table's count follows at 268 with its first
  // entry at 270.
  c.put32(256, format);
  uint32_t at = 260;
  for (const auto& t : tables) {
    c.put16(at, uint16_t(t.size()));
    at += 2;
    for (auto [khz, third_db] : t) {
      c.put16(at, khz);
      // The signed value is stored as its two's complement byte, so -6, which means -2 dB, becomes
      // 0xFA.
      c.eeprom[at + 2] = uint8_t(third_db);
      at += 3;
    }
  }
}

TEST_F(CardTest, LevelCorrectionFollowsTheBuiltInTablesAttenuatorAndPreamplifier) {
  halvex_device_hw_drv_pci* object = open_card_object();
  ASSERT_NE(object, nullptr);
  struct row {
    int32_t frequency;
    uint32_t attenuator;
    bool preamplifier;
    float db;
  };
  // At 940 kHz the value lies 0.4 of the way from 5.0 to 5.5, hence 5.2. Below the first point the
  // line through 1.5 dB at 50 kHz and 2.0 dB at 100 kHz reaches 1.0 dB at 0 Hz, where negative
  // frequencies are held.
  const row rows[] = {
      {100000, 0, false, 2.0f},
      {50000, 0, false, 1.5f},    // extrapolated from the first segment
      {-5, 0, false, 1.0f},       // clamped to 0 Hz
      {940000, 0, false, 5.2f},   // 900 kHz 5.0, 1000 kHz 5.5
      {1950000, 6, false, 6.0f + 21.0f},
      {6999999, 0, false, 25.0f + 8.0f * 4999999.0f / 100000.0f},  // low table, last segment
      {7000000, 0, false, 2.0f},  // the high table, below its first point: first segment flat
      {17750000, 0, false, -3.125f},
      {17750000, 21, true, -3.125f + 21.0f - 10.0f},
      {50000000, 0, false, 546.0f},  // extrapolated from 28,200 and 28,240 kHz
      {60000000, 0, false, 546.0f},  // evaluated at 50 MHz
  };
  for (const row& r : rows) {
    object->attenuator = r.attenuator;
    object->preamplifier = r.preamplifier;
    // The tolerance grows with the value, because the steep extrapolations magnify
    // single-precision rounding: about 0.003 dB at 2 dB but 0.55 dB at 546 dB.
    EXPECT_NEAR(object->get_level_correction(r.frequency), r.db, 1e-3f * (1 + std::fabs(r.db)))
        << r.frequency;
  }
  object->close();
}

TEST_F(CardTest, CalibrationTablesAreReadOnlyWhenTheyFit) {
  struct row {
    const char* what;
    uint32_t format;
    std::vector<std::vector<std::pair<uint16_t, int8_t>>> tables;
    // Table 0 applies with the preamplifier off and table 1 with it on. An empty first table does
    // not stop the second from being read, while an unsupported format leaves both empty.
    uint32_t off_count, on_count;
  };
  const row rows[] = {
      {"format 2, two tables", 2, {{{500, 3}, {1500, -6}}, {{900, 30}}}, 2, 1},
      {"format 1", 1, {{{500, 3}, {1500, -6}}, {{900, 30}}}, 0, 0},
      {"first table empty", 2, {{}, {{900, 30}}}, 0, 1},
  };
  for (const row& r : rows) {
    simulated_card fresh;
    // Restores the whole image, so no entries of a longer table from the previous row remain
    // behind a shorter one.
    memcpy(card.eeprom, fresh.eeprom, sizeof(card.eeprom));
    put_calibration(card, r.format, r.tables);
    halvex_device_hw_drv_pci* object = open_card_object();
    ASSERT_NE(object, nullptr);
    EXPECT_EQ(object->calibration_count[0], r.off_count) << r.what;
    EXPECT_EQ(object->calibration_count[1], r.on_count) << r.what;
    object->close();
  }
  // A table whose entries run past the image is ignored, and so is the one after it.
  simulated_card fresh;
  memcpy(card.eeprom, fresh.eeprom, sizeof(card.eeprom));
  card.put32(256, 2);
  // From offset 262, 2643 entries of three bytes would end at 8191 and still fit into 8192. The
  // count written is 2644, which would end at 8194, so this is the smallest count that has to be
  // rejected.
  card.put16(260, uint16_t((8192 - 262) / 3 + 1));
  halvex_device_hw_drv_pci* object = open_card_object();
  ASSERT_NE(object, nullptr);
  EXPECT_EQ(object->calibration_count[0], 0u);
  EXPECT_EQ(object->calibration_count[1], 0u);
  object->close();

  // With tables: the table's value adds to the built-in one; without, the preamplifier
  // takes 10 dB.
  memcpy(card.eeprom, fresh.eeprom, sizeof(card.eeprom));
  put_calibration(card, 2, {{{500, 3}, {1500, -6}}, {{900, 30}}});
  object = open_card_object();
  ASSERT_NE(object, nullptr);
  EXPECT_EQ(object->calibration_table[0][1].frequency, 1500000);
  EXPECT_NEAR(object->calibration_table[0][1].correction, -2.0f, 1e-6f);
  const float built_in = 5.2f;  // at 940 kHz
  // 940 kHz lies 0.44 of the way from 500 kHz (1 dB) to 1500 kHz (-2 dB), so the table gives -0.32
  // dB and the sum is 4.88 dB.
  EXPECT_NEAR(object->get_level_correction(940000), 1.0f - 3.0f * 0.44f + built_in, 1e-4f);
  object->preamplifier = true;
  // The single entry of 30 thirds is 10 dB and takes the place of the fixed 10 dB deduction,
  // giving 15.2 dB. If both applied the result would be 5.2 dB.
  EXPECT_NEAR(object->get_level_correction(940000), 10.0f + built_in, 1e-4f) << "one point: its value";
  object->close();
}

// The points start at centre minus half the span and advance by span divided by count, so the
// upper edge is not included: 1050 kHz with a 400 kHz span and four points gives 850 to 1150 kHz.
// Below the first table point the value is held at 2.0 dB, whereas get_level_correction
// extrapolates there.
TEST_F(CardTest, SpectrumCompensationFoldsTheFmRangeAndHoldsTheTableEnds) {
  open_card();
  struct row {
    const char* what;
    uint32_t centre, span;
    uint32_t attenuator;
    BOOL preamplifier;
    std::vector<float> expected;
  };
  const row rows[] = {
      // The FM centre meets the high table at 17.75 MHz: 16.75, 17.25, 17.75, 18.25 MHz.
      {"FM range", 97750000, 2000000, 0, FALSE, {-3.625f, -3.375f, -3.125f, -3.0f}},
      {"FM range, 80 MHz exactly stays", 80000000, 0, 0, FALSE, {2.0f}},
      {"80,000,001 becomes 1 Hz", 80000001, 0, 0, FALSE, {2.0f}},
      // A span entirely below the first table point: its first value everywhere.
      {"below the low table", 40000, 40000, 0, FALSE, {2.0f, 2.0f}},
      // 850, 950, 1050, 1150 kHz; 12 dB with the preamplifier's 10 dB off.
      {"AM range, attenuator and preamplifier", 1050000, 400000, 12, TRUE,
       {2.0f + 5.0f, 2.0f + 5.25f, 2.0f + 5.5f, 2.0f + 5.75f}},
  };
  for (const row& r : rows) {
    ASSERT_TRUE(device->SetAttenuator(r.attenuator));
    ASSERT_TRUE(device->SetPreamplifier(r.preamplifier));
    // The number of expected values also sets the number of points requested. The 99s would expose
    // a point that was left unwritten.
    std::vector<float> values(r.expected.size(), 99.0f);
    ASSERT_TRUE(device->GetSpectrumCompensation(r.centre, r.span, values.data(), uint32_t(values.size())))
        << r.what;
    for (size_t i = 0; i < values.size(); ++i) EXPECT_NEAR(values[i], r.expected[i], 1e-4f) << r.what << " " << i;
  }
}

// Compares ratios to the level before the change, so the channel's absolute calibration does not
// matter. The test calls calibrate_level only once, so the later changes must come from the apply
// calls updating a channel that already exists.
TEST_F(CardTest, ChannelLevelsFollowTheCorrectionWhenASettingChangesIt) {
  halvex_device_hw_drv_pci* object = open_card_object();
  ASSERT_NE(object, nullptr);
  uint32_t ddc1 = 0, ddc2 = 0;
  ASSERT_EQ(object->create_ddc1(0, &ddc1), 0u);
  ASSERT_EQ(object->ddc1_by_handle[ddc1]->create_ddc2(&ddc2), 0u);
  // The handle table gives a more general type, so the cast is checked before the channel's level
  // functions are used.
  auto* channel = dynamic_cast<ddc2_channel*>(object->ddc2_by_handle[ddc2]);
  ASSERT_NE(channel, nullptr);
  channel->calibrate_level();
  const float before = channel->level_calibration();
  // As the interface does: store, then apply.
  object->attenuator = 21;
  ASSERT_EQ(object->apply_attenuator(), 0u);
  // 21 dB more correction is an amplitude factor of 10^(21/20), about 11.22. With the
  // preamplifier's 10 dB taken off, 11 dB remain and the factor measured against the same start is
  // about 3.55.
  EXPECT_NEAR(channel->level_calibration() / before, std::pow(10.0, 21.0 / 20.0), 1e-4);
  object->preamplifier = true;
  ASSERT_EQ(object->apply_preamplifier(), 0u);
  EXPECT_NEAR(channel->level_calibration() / before, std::pow(10.0, 11.0 / 20.0), 1e-4);
  object->close();
}

}  // namespace
