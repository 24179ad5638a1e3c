// The guards and error codes of HalvexAPI as a client meets them, one table per situation:
// no device, an open demo receiver, calls from inside the library's callbacks, and the
// handle table of the plain exports.
#include <string.h>

#include <stdio.h>

#include <functional>
#include <string>
#include <vector>

#include "client_support.h"
#include "support/test_watch.h"

namespace {

using device_call = std::function<BOOL(IHalvexDevice*)>;

// One row of a table: a call and the last-error code it must leave. The code also fixes the
// expected result, TRUE for 0 and FALSE for any other value.
struct error_case {
  const char* name;
  device_call call;
  DWORD error;  // 0: the call succeeds
};

// Runs the rows in order on one device, so a row may rely on what earlier rows changed. A failed
// row is reported by name and the rest still run.
void run_cases(IHalvexDevice* device, const std::vector<error_case>& cases) {
  for (const error_case& c : cases) {
    // The preset is a code that no row expects. A successful call must therefore set the code to
    // 0, and a refused one must set its own; a slot that leaves the code alone fails either way.
    SetLastError(0xDEADBEEF);
    const BOOL result = c.call(device);
    const DWORD error = GetLastError();
    // Compared with TRUE and not merely with nonzero: a slot that returned 2 for success would
    // fail.
    EXPECT_EQ(result, c.error == 0 ? TRUE : FALSE) << c.name;
    EXPECT_EQ(error, c.error) << c.name;
  }
}

// Scratch outputs for the calls of the tables.
struct outputs {
  // The lambdas write into these fields by reference, so the object must outlive the table that
  // uses it.
  BOOL flag = 0;
  uint32_t u = 0;
  int32_t i = 0;
  uint16_t u16 = 0;
  int16_t i16 = 0;
  uint8_t u8 = 0;
  uint64_t u64 = 0;
  double d = 0, d2 = 0, d3 = 0;
  float f = 0, f2 = 0;
  float curve[8] = {};
  device_info info{};
};

// Before Open, the slots that need a device answer 6, ERROR_INVALID_HANDLE, even with good
// arguments. Close succeeds, as there is nothing to close, and GetAPIVersion works without a
// device but still refuses a null output with 87.
TEST(Guards, WithoutAnOpenDevice) {
  IHalvexDevice* device = client::new_device();
  ASSERT_NE(device, nullptr);
  outputs o;
  run_cases(device, {
      {"Close with no device", [](IHalvexDevice* d) { return d->Close(); }, 0},
      {"GetPower", [&](IHalvexDevice* d) { return d->GetPower(&o.flag); }, 6},
      {"SetPower", [](IHalvexDevice* d) { return d->SetPower(TRUE); }, 6},
      {"GetDeviceInfo", [&](IHalvexDevice* d) { return d->GetDeviceInfo(&o.info); }, 6},
      {"CreateDDC1", [&](IHalvexDevice* d) { return d->CreateDDC1(0, &o.u); }, 6},
      {"StartDDC", [](IHalvexDevice* d) { return d->StartDDC(0, 0); }, 6},
      {"GetSignalLevel", [&](IHalvexDevice* d) { return d->GetSignalLevel(0, &o.f, &o.f2); }, 6},
      {"GetSpectrumCompensation",
       [&](IHalvexDevice* d) { return d->GetSpectrumCompensation(940000, 2000000, o.curve, 8); }, 6},
      {"GetAPIVersion needs no device", [&](IHalvexDevice* d) { return d->GetAPIVersion(&o.u64); }, 0},
      {"GetAPIVersion null", [](IHalvexDevice* d) { return d->GetAPIVersion(nullptr); }, 87},
      {"GetInterfaceVersion null", [](IHalvexDevice* d) { return d->GetInterfaceVersion(nullptr); }, 87},
  });
  EXPECT_FALSE(device->IsOpen());
  EXPECT_TRUE(device->Release());
}

TEST(Guards, CreateInstanceRefusesBadRequests) {
  // A recognisable value that is not null, so that a refusal that clears the output is noticed as
  // well.
  void* out = reinterpret_cast<void*>(0x1234);
  SetLastError(0);
  EXPECT_FALSE(HALVEX_EXPORT(CreateInstance)(0xFF003, &out));
  EXPECT_EQ(GetLastError(), 87u);
  EXPECT_EQ(out, reinterpret_cast<void*>(0x1234)) << "out untouched";
  for (uint32_t id : {halvex_id_device_enumerator, halvex_id_device}) {
    SetLastError(0);
    EXPECT_FALSE(HALVEX_EXPORT(CreateInstance)(id, nullptr)) << id;
    EXPECT_EQ(GetLastError(), 87u) << id;
  }
}

// Fixture with an open demo receiver and a counting callback, still powered off and without a DDC.
// GoogleTest builds a new fixture for each test, so no handle or setting carries over and the
// first DDC created gets handle 0.
class OpenDemo : public ::testing::Test {
 protected:
  void SetUp() override {
    device = client::new_device();
    ASSERT_NE(device, nullptr);
    device->SetCallback(&callback);
    ASSERT_TRUE(device->Open(nullptr));
  }
  // This also runs when an assertion in SetUp failed, so device may be null. The callback is a
  // member and is destroyed after Release, so a stream still running here has a valid target.
  void TearDown() override {
    if (device) {
      EXPECT_TRUE(device->Release());
    }
  }
  IHalvexDevice* device = nullptr;
  client::counting_callback callback;
  outputs o;
};

// One session written as a table, where the order of the rows is part of the test. The AM DDC1
// gets handle 0 and lives until the DeleteDDC row; the rows between use it, first with power off,
// then on. StartDDC on handle 0 thus gives 87 with no DDC, 21 (ERROR_NOT_READY) while off, then 0,
// and 170 (ERROR_BUSY) while running.
TEST_F(OpenDemo, HandlesArgumentsAndStates) {
  // Rows with && also check the value: a wrong output makes the lambda return FALSE, which is
  // reported under the row's name. Null outputs are treated by slot: GetDDC accepts them and fills
  // the others, while the getters with a single output tried here refuse null with 87.
  run_cases(device, {
      {"GetPower null", [](IHalvexDevice* d) { return d->GetPower(nullptr); }, 87},
      {"GetDeviceInfo null", [](IHalvexDevice* d) { return d->GetDeviceInfo(nullptr); }, 87},
      {"IsDeviceConnected null", [](IHalvexDevice* d) { return d->IsDeviceConnected(nullptr); }, 87},
      {"GetAttenuator null", [](IHalvexDevice* d) { return d->GetAttenuator(nullptr); }, 87},
      {"GetADCLevel null", [](IHalvexDevice* d) { return d->GetADCLevel(nullptr); }, 87},
      {"GetTemperature null", [](IHalvexDevice* d) { return d->GetTemperature(nullptr); }, 87},
      {"GetDeviceState null", [](IHalvexDevice* d) { return d->GetDeviceState(nullptr); }, 87},
      {"CreateDDC1 null", [](IHalvexDevice* d) { return d->CreateDDC1(0, nullptr); }, 87},
      {"CreateDDC1 type 2", [&](IHalvexDevice* d) { return d->CreateDDC1(2, &o.u); }, 87},
      {"StartDDC of a free handle", [](IHalvexDevice* d) { return d->StartDDC(0, 0); }, 87},
      {"CreateDDC1 AM", [&](IHalvexDevice* d) { return d->CreateDDC1(0, &o.u); }, 0},
      {"second DDC1 of a type", [&](IHalvexDevice* d) { return d->CreateDDC1(0, &o.u); }, 50},
      {"StartDDC while off", [](IHalvexDevice* d) { return d->StartDDC(0, 1024); }, 21},
      {"ADC level while off", [&](IHalvexDevice* d) { return d->GetADCLevel(&o.i16) && o.i16 == 0; }, 0},
      {"SetPower", [](IHalvexDevice* d) { return d->SetPower(TRUE); }, 0},
      {"SetPower again", [](IHalvexDevice* d) { return d->SetPower(TRUE); }, 0},
      {"ADC level of the demo", [&](IHalvexDevice* d) { return d->GetADCLevel(&o.i16) && o.i16 == 1000; }, 0},
      {"temperature of the demo", [&](IHalvexDevice* d) { return d->GetTemperature(&o.u) && o.u == 0; }, 0},
      {"handle 26", [](IHalvexDevice* d) { return d->StartDDC(26, 1024); }, 87},
      {"handle 25, empty", [](IHalvexDevice* d) { return d->StopDDC(25); }, 87},
      {"handle 0xFFFFFFFF", [&](IHalvexDevice* d) { return d->GetDDC(0xFFFFFFFF, &o.u, 0, 0, 0); }, 87},
      {"CreateDDC2 on no DDC1", [&](IHalvexDevice* d) { return d->CreateDDC2(1, &o.u); }, 87},
      {"CreateDDC2 null", [](IHalvexDevice* d) { return d->CreateDDC2(0, nullptr); }, 87},
      {"a DDC1 is no DDC2", [](IHalvexDevice* d) { return d->SetDDC2Frequency(0, 1000); }, 87},
      {"DDC2 slot on a DDC1", [&](IHalvexDevice* d) { return d->GetAGC(0, &o.flag); }, 87},
      {"GetDDC2Frequency of a DDC1", [&](IHalvexDevice* d) { return d->GetDDC2Frequency(0, &o.i) && o.i == 940000; }, 0},
      {"GetDDC2Frequency null", [](IHalvexDevice* d) { return d->GetDDC2Frequency(0, nullptr); }, 87},
      {"GetDDC with null outputs", [&](IHalvexDevice* d) { return d->GetDDC(0, nullptr, &o.u, nullptr, nullptr) && o.u == 2000000; }, 0},
      {"StopDDC while stopped", [](IHalvexDevice* d) { return d->StopDDC(0); }, 0},
      {"StartDDC", [](IHalvexDevice* d) { return d->StartDDC(0, 1024); }, 0},
      {"StartDDC while running", [](IHalvexDevice* d) { return d->StartDDC(0, 1024); }, 170},
      {"compensation count 0", [&](IHalvexDevice* d) { return d->GetSpectrumCompensation(940000, 2000000, o.curve, 0); }, 87},
      {"compensation null", [](IHalvexDevice* d) { return d->GetSpectrumCompensation(940000, 2000000, nullptr, 8); }, 87},
      {"StopDDC", [](IHalvexDevice* d) { return d->StopDDC(0); }, 0},
      {"DeleteDDC", [](IHalvexDevice* d) { return d->DeleteDDC(0); }, 0},
      {"DeleteDDC again", [](IHalvexDevice* d) { return d->DeleteDDC(0); }, 87},
  });
}

// The setters accept values out of range and store the nearest one allowed; the getter returns
// what was stored, not what was asked for. All of this works with the power off.
TEST_F(OpenDemo, SettingsRoundAndClampAsTheCardSteps) {
  struct attenuation_case {
    uint32_t requested, stored;
  };
  // The attenuator goes to the nearest multiple of 3, up to 21: 1 falls to 0, 2 rises to 3, 4
  // falls to 3, 5 rises to 6. 0xFFFFFFFF checks the top of the range, where adding a rounding
  // amount before limiting would wrap to a small number. The first entry names its type so that
  // the type of the list can be deduced.
  for (attenuation_case c : {attenuation_case{100, 21}, {2, 3}, {1, 0}, {4, 3}, {5, 6},
                             {20, 21}, {21, 21}, {0xFFFFFFFF, 21}, {0, 0}}) {
    ASSERT_TRUE(device->SetAttenuator(c.requested));
    ASSERT_TRUE(device->GetAttenuator(&o.u));
    EXPECT_EQ(o.u, c.stored) << c.requested;
  }
  ASSERT_TRUE(device->GetADCNoiseBlankerThreshold(&o.u16));
  EXPECT_EQ(o.u16, 0x4000);
  // 40000 is above the limit and is stored as 32767, the largest signed 16-bit value.
  ASSERT_TRUE(device->SetADCNoiseBlankerThreshold(40000));
  ASSERT_TRUE(device->GetADCNoiseBlankerThreshold(&o.u16));
  EXPECT_EQ(o.u16, 32767);
  // Flags are normalised to 0 or 1.
  using setter = BOOL (IHalvexDevice::*)(BOOL);
  using getter = BOOL (IHalvexDevice::*)(BOOL*);
  // Setters and getters are held as member pointers, so one loop covers four on/off settings that
  // follow the same rules.
  const std::pair<setter, getter> flags[] = {
      {&IHalvexDevice::SetExternalReference, &IHalvexDevice::GetExternalReference},
      {&IHalvexDevice::SetBuiltInTest, &IHalvexDevice::GetBuiltInTest},
      {&IHalvexDevice::SetPreamplifier, &IHalvexDevice::GetPreamplifier},
      {&IHalvexDevice::SetADCNoiseBlanker, &IHalvexDevice::GetADCNoiseBlanker},
  };
  for (auto [set, get] : flags) {
    // 7 would survive a getter that wrote nothing. After 5 has been set, the getter must give
    // exactly TRUE, which is 1.
    BOOL value = 7;
    ASSERT_TRUE((device->*get)(&value));
    EXPECT_EQ(value, FALSE);
    ASSERT_TRUE((device->*set)(5));
    ASSERT_TRUE((device->*get)(&value));
    EXPECT_EQ(value, TRUE);
  }
  float curve[8];
  // Filled with 9, so that each 0 found below must have been written; a curve cut short would fail
  // at its first untouched point.
  for (float& v : curve) v = 9;
  ASSERT_TRUE(device->GetSpectrumCompensation(97750000, 20000000, curve, 8));
  for (float v : curve) EXPECT_EQ(v, 0.0f);
}

// Power off must both end the delivery and mark the DDCs as stopped, and power on must leave them
// so. The DDCs themselves survive: am starts again without being created anew.
TEST_F(OpenDemo, PowerOffStopsTheStreamsAndOnDoesNotRestartThem) {
  ASSERT_TRUE(device->SetPower(TRUE));
  uint32_t am = 0, fm = 0;
  ASSERT_TRUE(device->CreateDDC1(0, &am));
  ASSERT_TRUE(device->CreateDDC1(1, &fm));
  ASSERT_TRUE(device->StartDDC(am, 4096));
  ASSERT_TRUE(device->StartDDC(fm, 4096));
  // Both streams share one callback and one count, so this shows that data flows, not that each
  // stream delivers.
  ASSERT_TRUE(client::wait_for([&] { return callback.blocks > 4; }));
  ASSERT_TRUE(device->SetPower(FALSE));
  // Taken after SetPower has returned. A stream that ended later, or that power on revived, would
  // raise the count during the sleep below.
  const uint64_t stopped = callback.blocks;
  ASSERT_TRUE(device->SetPower(TRUE));
  Sleep(60);
  EXPECT_EQ(callback.blocks, stopped);
  // A DDC still marked as running would answer 170 here.
  ASSERT_TRUE(device->StartDDC(am, 4096)) << "stopped, so it starts again";
  EXPECT_TRUE(client::wait_for([&] { return callback.blocks > stopped; }));
  // Deleting frees the handle; the next DDC1 takes the lowest free one.
  ASSERT_TRUE(device->DeleteDDC(am));
  // Both handles are free after this, although am was still streaming and no StopDDC came first.
  ASSERT_TRUE(device->DeleteDDC(fm));
  uint32_t again = 99;
  ASSERT_TRUE(device->CreateDDC1(1, &again));
  // An FM DDC1 had handle 1 before and gets 0 now: the number follows from what is free, not from
  // the type.
  EXPECT_EQ(again, 0u);
  EXPECT_TRUE(device->Close());
  EXPECT_FALSE(device->IsOpen());
  SetLastError(0);
  // After Close, valid arguments give 6 again, as they did before Open.
  EXPECT_FALSE(device->GetSpectrumCompensation(940000, 2000000, o.curve, 8));
  EXPECT_EQ(GetLastError(), 6u);
}

// ---- Calls from inside a callback -------------------------------------------------------------

// Every slot with the own-thread test, called as a callback would call it.
std::vector<std::pair<const char*, device_call>> guarded_slots(outputs& o) {
  // Many rows address DDC 1, while the test that uses this table creates handle 0 alone. With the
  // thread check missing, or placed after the argument checks, those rows would give another code
  // than 1627, so the table also fixes the order of the checks. The lambdas keep a reference to o,
  // which must outlive the returned vector.
  return {
      {"Release", [](IHalvexDevice* d) { return d->Release(); }},
      {"Open", [](IHalvexDevice* d) { return d->Open(nullptr); }},
      {"Close", [](IHalvexDevice* d) { return d->Close(); }},
      {"GetDeviceInfo", [&](IHalvexDevice* d) { return d->GetDeviceInfo(&o.info); }},
      {"IsDeviceConnected", [&](IHalvexDevice* d) { return d->IsDeviceConnected(&o.flag); }},
      {"SetPower", [](IHalvexDevice* d) { return d->SetPower(FALSE); }},
      {"GetPower", [&](IHalvexDevice* d) { return d->GetPower(&o.flag); }},
      {"SetExternalReference", [](IHalvexDevice* d) { return d->SetExternalReference(TRUE); }},
      {"GetExternalReference", [&](IHalvexDevice* d) { return d->GetExternalReference(&o.flag); }},
      {"SetBuiltInTest", [](IHalvexDevice* d) { return d->SetBuiltInTest(TRUE); }},
      {"GetBuiltInTest", [&](IHalvexDevice* d) { return d->GetBuiltInTest(&o.flag); }},
      {"SetAttenuator", [](IHalvexDevice* d) { return d->SetAttenuator(6); }},
      {"GetAttenuator", [&](IHalvexDevice* d) { return d->GetAttenuator(&o.u); }},
      {"SetPreamplifier", [](IHalvexDevice* d) { return d->SetPreamplifier(TRUE); }},
      {"GetPreamplifier", [&](IHalvexDevice* d) { return d->GetPreamplifier(&o.flag); }},
      {"GetADCLevel", [&](IHalvexDevice* d) { return d->GetADCLevel(&o.i16); }},
      {"SetADCNoiseBlanker", [](IHalvexDevice* d) { return d->SetADCNoiseBlanker(TRUE); }},
      {"GetADCNoiseBlanker", [&](IHalvexDevice* d) { return d->GetADCNoiseBlanker(&o.flag); }},
      {"SetADCNoiseBlankerThreshold", [](IHalvexDevice* d) { return d->SetADCNoiseBlankerThreshold(1); }},
      {"GetADCNoiseBlankerThreshold", [&](IHalvexDevice* d) { return d->GetADCNoiseBlankerThreshold(&o.u16); }},
      {"CreateDDC1", [&](IHalvexDevice* d) { return d->CreateDDC1(1, &o.u); }},
      {"CreateDDC2", [&](IHalvexDevice* d) { return d->CreateDDC2(0, &o.u); }},
      {"DeleteDDC", [](IHalvexDevice* d) { return d->DeleteDDC(0); }},
      {"GetDDC", [&](IHalvexDevice* d) { return d->GetDDC(0, &o.u, &o.u, &o.u, &o.u); }},
      {"StartDDC", [](IHalvexDevice* d) { return d->StartDDC(0, 64); }},
      {"StopDDC", [](IHalvexDevice* d) { return d->StopDDC(0); }},
      {"SetDDC2Frequency", [](IHalvexDevice* d) { return d->SetDDC2Frequency(1, 1); }},
      {"GetDDC2Frequency", [&](IHalvexDevice* d) { return d->GetDDC2Frequency(0, &o.i); }},
      {"SetDDC2NoiseBlanker", [](IHalvexDevice* d) { return d->SetDDC2NoiseBlanker(1, TRUE); }},
      {"GetDDC2NoiseBlanker", [&](IHalvexDevice* d) { return d->GetDDC2NoiseBlanker(1, &o.flag); }},
      {"SetDDC2NoiseBlankerThreshold", [](IHalvexDevice* d) { return d->SetDDC2NoiseBlankerThreshold(1, 2.0); }},
      {"GetDDC2NoiseBlankerThreshold", [&](IHalvexDevice* d) { return d->GetDDC2NoiseBlankerThreshold(1, &o.d); }},
      {"GetDDC2NoiseBlankerExcessValue", [&](IHalvexDevice* d) { return d->GetDDC2NoiseBlankerExcessValue(1, &o.d); }},
      {"SetNotchFilter", [](IHalvexDevice* d) { return d->SetNotchFilter(1, 0, TRUE); }},
      {"GetNotchFilter", [&](IHalvexDevice* d) { return d->GetNotchFilter(1, 0, &o.flag); }},
      {"SetNotchFilterFrequency", [](IHalvexDevice* d) { return d->SetNotchFilterFrequency(1, 0, 100); }},
      {"GetNotchFilterFrequency", [&](IHalvexDevice* d) { return d->GetNotchFilterFrequency(1, 0, &o.i); }},
      {"SetNotchFilterBandwidth", [](IHalvexDevice* d) { return d->SetNotchFilterBandwidth(1, 0, 100); }},
      {"GetNotchFilterBandwidth", [&](IHalvexDevice* d) { return d->GetNotchFilterBandwidth(1, 0, &o.u); }},
      {"SetNotchFilterLength", [](IHalvexDevice* d) { return d->SetNotchFilterLength(1, 0, 64); }},
      {"GetNotchFilterLength", [&](IHalvexDevice* d) { return d->GetNotchFilterLength(1, 0, &o.u); }},
      {"SetAGC", [](IHalvexDevice* d) { return d->SetAGC(1, TRUE); }},
      {"GetAGC", [&](IHalvexDevice* d) { return d->GetAGC(1, &o.flag); }},
      {"SetAGCParams", [](IHalvexDevice* d) { return d->SetAGCParams(1, 0.01, 1.0, -10.0); }},
      {"GetAGCParams", [&](IHalvexDevice* d) { return d->GetAGCParams(1, &o.d, &o.d2, &o.d3); }},
      {"SetMaxAGCGain", [](IHalvexDevice* d) { return d->SetMaxAGCGain(1, 20.0); }},
      {"GetMaxAGCGain", [&](IHalvexDevice* d) { return d->GetMaxAGCGain(1, &o.d); }},
      {"SetGain", [](IHalvexDevice* d) { return d->SetGain(1, 3.0); }},
      {"GetGain", [&](IHalvexDevice* d) { return d->GetGain(1, &o.d); }},
      {"GetCurrentGain", [&](IHalvexDevice* d) { return d->GetCurrentGain(1, &o.d); }},
      {"GetSignalLevel", [&](IHalvexDevice* d) { return d->GetSignalLevel(1, &o.f, &o.f2); }},
      {"SetDemodulatorFrequency", [](IHalvexDevice* d) { return d->SetDemodulatorFrequency(1, 10); }},
      {"GetDemodulatorFrequency", [&](IHalvexDevice* d) { return d->GetDemodulatorFrequency(1, &o.i); }},
      {"SetDemodulatorFilterBandwidth", [](IHalvexDevice* d) { return d->SetDemodulatorFilterBandwidth(1, 5000); }},
      {"GetDemodulatorFilterBandwidth", [&](IHalvexDevice* d) { return d->GetDemodulatorFilterBandwidth(1, &o.u); }},
      {"SetDemodulatorFilterLength", [](IHalvexDevice* d) { return d->SetDemodulatorFilterLength(1, 128); }},
      {"GetDemodulatorFilterLength", [&](IHalvexDevice* d) { return d->GetDemodulatorFilterLength(1, &o.u); }},
      {"SetDemodulatorParam", [&](IHalvexDevice* d) { return d->SetDemodulatorParam(1, 0, &o.u, 4); }},
      {"GetDemodulatorParam", [&](IHalvexDevice* d) { return d->GetDemodulatorParam(1, 0, &o.u, 4); }},
      {"GetDemodulatorState", [&](IHalvexDevice* d) { return d->GetDemodulatorState(1, 0, &o.u, 4); }},
      {"StartAudio", [](IHalvexDevice* d) { return d->StartAudio(1, 512); }},
      {"StopAudio", [](IHalvexDevice* d) { return d->StopAudio(1); }},
      {"StartAudioPlayback", [](IHalvexDevice* d) { return d->StartAudioPlayback(1, 512); }},
      {"PauseAudioPlayback", [](IHalvexDevice* d) { return d->PauseAudioPlayback(1); }},
      {"ResumeAudioPlayback", [](IHalvexDevice* d) { return d->ResumeAudioPlayback(1); }},
      {"SetAudioFilter", [](IHalvexDevice* d) { return d->SetAudioFilter(1, TRUE); }},
      {"GetAudioFilter", [&](IHalvexDevice* d) { return d->GetAudioFilter(1, &o.flag); }},
      {"SetAudioFilterParams", [](IHalvexDevice* d) { return d->SetAudioFilterParams(1, 300, 3000, 1.0); }},
      {"GetAudioFilterParams", [&](IHalvexDevice* d) { return d->GetAudioFilterParams(1, &o.u, &o.u, &o.d); }},
      {"SetAudioFilterLength", [](IHalvexDevice* d) { return d->SetAudioFilterLength(1, 128); }},
      {"GetAudioFilterLength", [&](IHalvexDevice* d) { return d->GetAudioFilterLength(1, &o.u); }},
      {"SetAudioGain", [](IHalvexDevice* d) { return d->SetAudioGain(1, 1.0); }},
      {"GetAudioGain", [&](IHalvexDevice* d) { return d->GetAudioGain(1, &o.d); }},
      {"SetVolume", [](IHalvexDevice* d) { return d->SetVolume(1, 100); }},
      {"GetVolume", [&](IHalvexDevice* d) { return d->GetVolume(1, &o.u8); }},
      {"SetMute", [](IHalvexDevice* d) { return d->SetMute(1, TRUE); }},
      {"GetMute", [&](IHalvexDevice* d) { return d->GetMute(1, &o.flag); }},
      {"SetDAC", [](IHalvexDevice* d) { return d->SetDAC(1, TRUE); }},
      {"GetDAC", [&](IHalvexDevice* d) { return d->GetDAC(1, &o.flag); }},
      {"GetTemperature", [&](IHalvexDevice* d) { return d->GetTemperature(&o.u); }},
      {"GetDeviceState", [&](IHalvexDevice* d) { return d->GetDeviceState(&o.u); }},
  };
}

struct call_result {
  // What one slot answered on the stream's thread. It is stored there and judged later on the
  // test's thread, so the callback makes no assertions of its own.
  std::string name;
  BOOL result;
  DWORD error;
};

// On its first wideband block, calls every slot of its own device and one slot of another.
class calling_callback : public client::counting_callback {
 public:
  // Must be set before the stream starts, as the callback uses it without a check.
  IHalvexDevice* other = nullptr;
  std::vector<call_result> refused, answered;
  // Hands the two vectors over: it is set after the last entry, so they are complete and no longer
  // change once the test sees true.
  std::atomic<bool> done{false};

  // Runs on the library's own stream thread, the one that the guards must recognise.
  void OnDDC1Stream(IHalvexDevice* sender, uint32_t ddc, const void* buffer, uint32_t n,
                    uint32_t bits) override {
    counting_callback::OnDDC1Stream(sender, ddc, buffer, n, bits);
    // Later blocks of the stream come here too, but the calls are made once.
    if (done) return;
    outputs o;
    // Release is first in the list; were it not refused, the rest would run on a destroyed device.
    // The call is evaluated as an argument, so it has finished before record reads the last-error
    // code.
    for (auto& [name, call] : guarded_slots(o)) record(refused, name, call(sender));
    // The slots without the thread test answer from here.
    // These two leave the last-error code as it was.
    SetLastError(0);
    record(answered, "GetCallback", sender->GetCallback() == this);
    SetLastError(0);
    record(answered, "IsOpen", sender->IsOpen());
    record(answered, "GetSpectrumCompensation", sender->GetSpectrumCompensation(940000, 2000000, o.curve, 8));
    record(answered, "GetAPIVersion", sender->GetAPIVersion(&o.u64));
    record(answered, "GetInterfaceVersion", sender->GetInterfaceVersion(&o.u));
    // Another interface's guard does not know this thread.
    record(answered, "GetPower of another device", other->GetPower(&o.flag));
    done = true;
  }

 private:
  // Must run straight after the call it records, on the same thread, since the last-error code is
  // kept per thread and a later call may replace it.
  static void record(std::vector<call_result>& into, const char* name, BOOL result) {
    into.push_back({name, result, GetLastError()});
  }
};

// Uses two devices because the guard is per interface: the callback's thread belongs to device,
// whose slots refuse with 1627, ERROR_FUNCTION_FAILED, while GetPower of the other device is
// answered. A client thus cannot control a device from that device's own callback.
TEST(CallbackGuards, OwnSlotsRefuseWith1627AndUnguardedOnesAnswer) {
  IHalvexDevice* device = client::new_device();
  IHalvexDevice* other = client::new_device();
  ASSERT_TRUE(device && other);
  // The other device has to be open, or its GetPower would fail with 6 and hide what is tested.
  ASSERT_TRUE(other->Open(nullptr));
  calling_callback callback;
  callback.other = other;
  device->SetCallback(&callback);
  ASSERT_TRUE(device->Open(nullptr));
  ASSERT_TRUE(device->SetPower(TRUE));
  uint32_t am = 0;
  ASSERT_TRUE(device->CreateDDC1(0, &am));
  ASSERT_TRUE(device->StartDDC(am, 4096));
  ASSERT_TRUE(client::wait_for([&] { return callback.done.load(); }));
  ASSERT_TRUE(device->StopDDC(am));
  outputs o;
  // Equal sizes show that the callback went through the whole table; an empty list would pass the
  // loop below.
  EXPECT_EQ(callback.refused.size(), guarded_slots(o).size());
  for (const call_result& r : callback.refused) {
    EXPECT_EQ(r.result, FALSE) << r.name;
    EXPECT_EQ(r.error, 1627u) << r.name;
  }
  for (const call_result& r : callback.answered) {
    EXPECT_EQ(r.result, TRUE) << r.name;
    EXPECT_EQ(r.error, 0u) << r.name;
  }
  // Nothing the refused calls asked for happened.
  BOOL power = FALSE;
  // The refused calls included SetPower(FALSE), SetAttenuator(6) and Close. Power still on, an
  // attenuation of 0 and an open device show that the guard returned before it changed anything.
  // The start value 99 makes sure that the 0 was written.
  uint32_t attenuation = 99;
  EXPECT_TRUE(device->GetPower(&power));
  EXPECT_EQ(power, TRUE);
  EXPECT_TRUE(device->GetAttenuator(&attenuation));
  EXPECT_EQ(attenuation, 0u);
  EXPECT_TRUE(device->IsOpen());
  EXPECT_TRUE(device->Release());
  EXPECT_TRUE(other->Release());
}

// A callback that, on its third block, asks the slots that carry no thread test while the
// client is already stopping its stream (and so holds the interface's main lock).
class asking_during_stop : public client::counting_callback {
 public:
  // stop_now tells the test to begin the stop, and asked tells it that the three calls came back.
  // The results are plain fields, read after the stream has been stopped.
  std::atomic<bool> stop_now{false}, asked{false};
  BOOL is_open = FALSE, compensation = FALSE, version = FALSE;

  void OnDDC1Stream(IHalvexDevice* sender, uint32_t ddc, const void* buffer, uint32_t n,
                    uint32_t bits) override {
    counting_callback::OnDDC1Stream(sender, ddc, buffer, n, bits);
    // An exact comparison, so the questions are asked during one block alone.
    if (blocks != 3) return;
    // Set before the sleep, because it releases the test, which then has 100 ms to get into
    // StopDDC while this block is still being handled.
    stop_now = true;
    Sleep(100);  // the client is now inside StopDDC, waiting for this thread
    float curve[4];
    uint64_t v;
    is_open = sender->IsOpen();
    compensation = sender->GetSpectrumCompensation(940000, 2000000, curve, 4);
    version = sender->GetAPIVersion(&v);
    // Reached when all three calls have returned. A slot that waited for the main lock would hang
    // before this line, while StopDDC waits for this thread.
    asked = true;
  }
};

// Sets up the deadlock that a lock in these slots would cause: StopDDC waits for the stream's
// thread, and that thread would wait for the lock that StopDDC holds. The test passes when both
// sides finish.
TEST(CallbackGuards, UnguardedSlotsAnswerWhileTheClientStopsTheStream) {
  IHalvexDevice* device = client::new_device();
  ASSERT_NE(device, nullptr);
  asking_during_stop callback;
  device->SetCallback(&callback);
  ASSERT_TRUE(device->Open(nullptr));
  ASSERT_TRUE(device->SetPower(TRUE));
  uint32_t am = 0;
  ASSERT_TRUE(device->CreateDDC1(0, &am));
  ASSERT_TRUE(device->StartDDC(am, 1024));
  ASSERT_TRUE(client::wait_for([&] { return callback.stop_now.load(); }));
  std::atomic<bool> stopped{false};
  // StopDDC runs on a thread of its own, so that the test's thread stays free to notice when it
  // does not return.
  std::thread stopper([&] {
    device->StopDDC(am);
    stopped = true;
  });
  if (!client::wait_for([&] { return stopped.load(); })) {
    fprintf(stderr, "StopDDC and the callback wait for each other\n");
    // After a deadlock the stopper cannot be joined, and leaving the test would destroy a joinable
    // std::thread, which calls std::terminate. The process is therefore ended here, after the
    // message has named the cause.
    TerminateProcess(GetCurrentProcess(), 1);
  }
  halvex_test::Join(stopper, "the stopper thread");
  EXPECT_TRUE(callback.asked);
  EXPECT_TRUE(callback.is_open);
  EXPECT_TRUE(callback.compensation);
  EXPECT_TRUE(callback.version);
  EXPECT_TRUE(device->Release());
}

// ---- The handle table of the plain exports ----------------------------------------------------

struct export_calls {
  uint32_t own = 0, other = 0;
  // Each result starts as the opposite of what the test expects, so a call that was skipped fails
  // its check.
  BOOL close_result = TRUE, power_result = TRUE, compensation_result = FALSE, other_result = FALSE;
  DWORD close_error = 0, power_error = 0;
  std::atomic<bool> done{false};
};

// The counterpart of calling_callback for the plain exports: with no object to carry state,
// everything comes through the user pointer, so both handles must be filled in before the stream
// starts.
void HALVEXAPI_CALL call_from_stream(uint32_t, const void*, uint32_t, uint32_t, void* user) {
  auto* c = static_cast<export_calls*>(user);
  if (c->done) return;
  BOOL flag;
  float curve[4];
  // The code is fetched right after the call, since the next export may overwrite it. CloseDevice
  // comes first on purpose: the calls after it use the same handle, which must still be valid.
  c->close_result = HALVEX_EXPORT(CloseDevice)(c->own);
  c->close_error = GetLastError();
  c->power_result = HALVEX_EXPORT(GetPower)(c->own, &flag);
  c->power_error = GetLastError();
  c->compensation_result = HALVEX_EXPORT(GetSpectrumCompensation)(c->own, 940000, 1000, curve, 4);
  c->other_result = HALVEX_EXPORT(GetPower)(c->other, &flag);
  // Set last, so that the test reads finished results; later blocks then return at the top.
  c->done = true;
}

// Closing from the stream's thread would mean waiting for that same thread to end. The call is
// refused with 1627 instead, and the handle keeps working, which the calls after the wait confirm.
TEST(ExportGuards, CloseDeviceFromItsOwnCallbackIsRefusedBeforeAnythingIsFreed) {
  export_calls calls;
  calls.own = HALVEX_EXPORT(OpenDevice)(nullptr);
  calls.other = HALVEX_EXPORT(OpenDevice)(nullptr);
  ASSERT_NE(calls.own, halvex_invalid_device_handle);
  ASSERT_NE(calls.other, halvex_invalid_device_handle);
  const device_callbacks callbacks = {call_from_stream, nullptr, nullptr, nullptr, nullptr};
  ASSERT_TRUE(HALVEX_EXPORT(SetCallbacks)(calls.own, &callbacks, &calls));
  ASSERT_TRUE(HALVEX_EXPORT(SetPower)(calls.own, TRUE));
  uint32_t ddc = 0;
  ASSERT_TRUE(HALVEX_EXPORT(CreateDDC1)(calls.own, 1, &ddc));
  ASSERT_TRUE(HALVEX_EXPORT(StartDDC)(calls.own, ddc, 1024));
  ASSERT_TRUE(client::wait_for([&] { return calls.done.load(); }));
  EXPECT_FALSE(calls.close_result);
  EXPECT_EQ(calls.close_error, 1627u);
  EXPECT_FALSE(calls.power_result);
  EXPECT_EQ(calls.power_error, 1627u);
  // GetSpectrumCompensation carries no thread test and calls.other belongs to another device, so
  // both are answered from the callback.
  EXPECT_TRUE(calls.compensation_result);
  EXPECT_TRUE(calls.other_result);
  // The device is whole: it still streams and answers, and closes normally.
  ASSERT_TRUE(HALVEX_EXPORT(StopDDC)(calls.own, ddc));
  BOOL power = FALSE;
  EXPECT_TRUE(HALVEX_EXPORT(GetPower)(calls.own, &power));
  EXPECT_EQ(power, TRUE);
  EXPECT_TRUE(HALVEX_EXPORT(CloseDevice)(calls.own));
  EXPECT_TRUE(HALVEX_EXPORT(CloseDevice)(calls.other));
}

// The table has 64 places, handles 0x800 to 0x83F. The test fills it, tries one more, empties it
// and then uses handles that are outside the range or free. It needs an empty table at its start,
// so tests run earlier in the process must have closed what they opened.
TEST(ExportGuards, HandleTableHoldsSixtyFourDevices) {
  std::vector<uint32_t> handles;
  for (int i = 0; i < 63; ++i) {
    const uint32_t h = HALVEX_EXPORT(OpenDevice)(nullptr);
    ASSERT_EQ(h, 0x800u + i);
    handles.push_back(h);
  }
  // A failed open leaves no trace: the 64th open still succeeds afterwards.
  SetLastError(0);
  // No device has this name, so the open fails with 2, ERROR_FILE_NOT_FOUND. One place is left at
  // this point; if the failure kept it, the next open would find the table full.
  EXPECT_EQ(HALVEX_EXPORT(OpenDevice)("NOSUCH01"), halvex_invalid_device_handle);
  EXPECT_EQ(GetLastError(), 2u);
  const uint32_t last = HALVEX_EXPORT(OpenDevice)(nullptr);
  EXPECT_EQ(last, 0x83Fu);
  handles.push_back(last);
  SetLastError(0);
  // The 65th device gets 4, ERROR_TOO_MANY_OPEN_FILES, which tells a full table apart from a
  // device that was not found.
  EXPECT_EQ(HALVEX_EXPORT(OpenDevice)(nullptr), halvex_invalid_device_handle);
  EXPECT_EQ(GetLastError(), 4u);

  // Closes all 64, so that 0x800 below is a free handle inside the range.
  for (uint32_t h : handles) EXPECT_TRUE(HALVEX_EXPORT(CloseDevice)(h));
  BOOL flag;
  const device_callbacks none{};
  struct handle_case {
    const char* name;
    std::function<BOOL()> call;
  };
  // 0x7FF and 0x840 lie just outside the range, 0x800 inside it but closed. All give 6,
  // ERROR_INVALID_HANDLE, so the code does not tell a closed handle from one that was never given
  // out.
  const handle_case cases[] = {
      {"CloseDevice 0x7FF", [] { return HALVEX_EXPORT(CloseDevice)(0x7FF); }},
      {"CloseDevice 0x840", [] { return HALVEX_EXPORT(CloseDevice)(0x840); }},
      {"CloseDevice closed", [] { return HALVEX_EXPORT(CloseDevice)(0x800); }},
      {"GetPower closed", [&] { return HALVEX_EXPORT(GetPower)(0x800, &flag); }},
      {"GetPower 0", [&] { return HALVEX_EXPORT(GetPower)(0, &flag); }},
      {"SetCallbacks closed", [&] { return HALVEX_EXPORT(SetCallbacks)(0x800, &none, nullptr); }},
      {"GetSpectrumCompensation closed",
       [] { float c[2]; return HALVEX_EXPORT(GetSpectrumCompensation)(0x800, 1, 1, c, 2); }},
  };
  for (const handle_case& c : cases) {
    SetLastError(0);
    EXPECT_FALSE(c.call()) << c.name;
    EXPECT_EQ(GetLastError(), 6u) << c.name;
  }
}

}  // namespace
