// A client of HalvexAPI.dll as the application is one: the DLL loaded by name, the
// interface reached through CreateInstance and called by slot number; and a second client
// that uses the plain exports only.
#include <string.h>

#include <cstdint>
#include <string>
#include <vector>

#include "client_support.h"

namespace {

// The slot a virtual member occupies, from its member pointer (Itanium C++ ABI: the
// vtable offset plus one).
template <class M>
unsigned slot_of(M member) {
  // Reading the member pointer as two words fits this layout alone; a compiler whose member
  // pointers have another size is stopped here.
  static_assert(sizeof(M) == 2 * sizeof(void*));
  uintptr_t words[2];
  memcpy(words, &member, sizeof(words));
  EXPECT_EQ(words[0] & 1, 1u) << "not a virtual member";
  // The first word is the byte offset in the table plus one. With 4-byte pointers slot 5 gives 5 *
  // 4 + 1 = 21, and (21 - 1) / 4 = 5; with 8-byte pointers the word is 41 and the slot again 5.
  return unsigned((words[0] - 1) / sizeof(void*));
}

struct slot_entry {
  const char* name;
  unsigned slot;
};

// Uses the name once for both the text and the member pointer, so the label cannot differ from the
// slot tested.
#define SLOT(name) slot_entry{#name, slot_of(&IHalvexDevice::name)}
// In the contract's order: the entry at index i must occupy slot i.
const slot_entry device_slots[] = {
    SLOT(Release), SLOT(SetCallback), SLOT(GetCallback), SLOT(Open), SLOT(Close), SLOT(IsOpen),
    SLOT(GetDeviceInfo), SLOT(IsDeviceConnected), SLOT(SetPower), SLOT(GetPower),
    SLOT(SetExternalReference), SLOT(GetExternalReference), SLOT(SetBuiltInTest),
    SLOT(GetBuiltInTest), SLOT(SetAttenuator), SLOT(GetAttenuator), SLOT(SetPreamplifier),
    SLOT(GetPreamplifier), SLOT(GetADCLevel), SLOT(SetADCNoiseBlanker), SLOT(GetADCNoiseBlanker),
    SLOT(SetADCNoiseBlankerThreshold), SLOT(GetADCNoiseBlankerThreshold), SLOT(CreateDDC1),
    SLOT(CreateDDC2), SLOT(DeleteDDC), SLOT(GetDDC), SLOT(StartDDC), SLOT(StopDDC),
    SLOT(SetDDC2Frequency), SLOT(GetDDC2Frequency), SLOT(SetDDC2NoiseBlanker),
    SLOT(GetDDC2NoiseBlanker), SLOT(SetDDC2NoiseBlankerThreshold),
    SLOT(GetDDC2NoiseBlankerThreshold), SLOT(GetDDC2NoiseBlankerExcessValue),
    SLOT(SetNotchFilter), SLOT(GetNotchFilter), SLOT(SetNotchFilterFrequency),
    SLOT(GetNotchFilterFrequency), SLOT(SetNotchFilterBandwidth), SLOT(GetNotchFilterBandwidth),
    SLOT(SetNotchFilterLength), SLOT(GetNotchFilterLength), SLOT(SetAGC), SLOT(GetAGC),
    SLOT(SetAGCParams), SLOT(GetAGCParams), SLOT(SetMaxAGCGain), SLOT(GetMaxAGCGain),
    SLOT(SetGain), SLOT(GetGain), SLOT(GetCurrentGain), SLOT(GetSignalLevel),
    SLOT(SetDemodulatorFrequency), SLOT(GetDemodulatorFrequency),
    SLOT(SetDemodulatorFilterBandwidth), SLOT(GetDemodulatorFilterBandwidth),
    SLOT(SetDemodulatorFilterLength), SLOT(GetDemodulatorFilterLength), SLOT(SetDemodulatorParam),
    SLOT(GetDemodulatorParam), SLOT(GetDemodulatorState), SLOT(StartAudio), SLOT(StopAudio),
    SLOT(StartAudioPlayback), SLOT(PauseAudioPlayback), SLOT(ResumeAudioPlayback),
    SLOT(SetAudioFilter), SLOT(GetAudioFilter), SLOT(SetAudioFilterParams),
    SLOT(GetAudioFilterParams), SLOT(SetAudioFilterLength), SLOT(GetAudioFilterLength),
    SLOT(SetAudioGain), SLOT(GetAudioGain), SLOT(SetVolume), SLOT(GetVolume), SLOT(SetMute),
    SLOT(GetMute), SLOT(GetSpectrumCompensation), SLOT(SetDAC), SLOT(GetDAC),
    SLOT(GetTemperature), SLOT(GetDeviceState), SLOT(GetAPIVersion), SLOT(GetInterfaceVersion),
    SLOT(DeletingDestructor),
};
#undef SLOT

// The size is checked first, because a slot missing at the end of the list would pass the loop
// unnoticed.
TEST(ClientSlots, DeviceInterfaceHasTheContractOrder) {
  ASSERT_EQ(std::size(device_slots), size_t(IHalvexDevice_slot_count));
  for (unsigned i = 0; i < std::size(device_slots); ++i)
    EXPECT_EQ(device_slots[i].slot, i) << device_slots[i].name;
}

// The client implements the callback and the library calls it, so here the order decides which
// client method a stream reaches.
TEST(ClientSlots, CallbackAndEnumeratorHaveTheContractOrder) {
  EXPECT_EQ(slot_of(&IHalvexDeviceCallback::OnDDC1Stream), 0u);
  EXPECT_EQ(slot_of(&IHalvexDeviceCallback::OnDDC2Stream), 1u);
  EXPECT_EQ(slot_of(&IHalvexDeviceCallback::OnDDC2ProcessedStream), 2u);
  EXPECT_EQ(slot_of(&IHalvexDeviceCallback::OnAudioStream), 3u);
  EXPECT_EQ(slot_of(&IHalvexDeviceCallback::OnAudioPlaybackStream), 4u);
  EXPECT_EQ(slot_of(&IHalvexDeviceEnumerator::Release), 0u);
  EXPECT_EQ(slot_of(&IHalvexDeviceEnumerator::Enumerate), 1u);
  EXPECT_EQ(slot_of(&IHalvexDeviceEnumerator::GetCount), 2u);
  EXPECT_EQ(slot_of(&IHalvexDeviceEnumerator::GetDeviceInfo), 3u);
}

#if defined(__i386__)
// On 32-bit x86 thiscall passes the object in ECX; without the attribute the object pointer would
// go on the stack.
#define SLOT_CALL __attribute__((thiscall))
#else
#define SLOT_CALL
#endif

// Calls slot n of the DLL's own table by number, with the argument types of the contract.
template <class R, class... A>
R call_slot(void* object, unsigned slot, A... arguments) {
  using fn = R(SLOT_CALL*)(void*, A...);
  // The first word of the object is the address of its table. The cast below removes all type
  // checking, so R and the argument types must be exact, which is why the calls write uint32_t(5)
  // or BOOL(TRUE) rather than bare literals.
  void** table = *static_cast<void***>(object);
  return reinterpret_cast<fn>(table[slot])(object, arguments...);
}

// Goes through the DLL's own table with bare numbers, so a slot moved in the library shows even
// when the client's header is consistent in itself. The calls form one session of open, set, read,
// close and release, and later ones depend on earlier ones.
TEST(ClientSlots, TheLibrarysTableAnswersByNumber) {
  void* device = nullptr;
  ASSERT_TRUE(HALVEX_EXPORT(CreateInstance)(halvex_id_device, &device));
  uint64_t version = 0;
  EXPECT_TRUE(call_slot<BOOL>(device, 85, &version));
  EXPECT_EQ(version, 0x0001000000050055ull);
  uint32_t interface_version = 0;
  EXPECT_TRUE(call_slot<BOOL>(device, 86, &interface_version));
  EXPECT_EQ(interface_version, 1u);
  EXPECT_FALSE(call_slot<BOOL>(device, 5));                       // IsOpen
  EXPECT_EQ(call_slot<IHalvexDeviceCallback*>(device, 2), nullptr);  // GetCallback
  EXPECT_TRUE(call_slot<BOOL>(device, 3, static_cast<const char*>(nullptr)));  // Open: demo
  EXPECT_TRUE(call_slot<BOOL>(device, 5));
  device_info info{};
  EXPECT_TRUE(call_slot<BOOL>(device, 6, &info));
  EXPECT_STREQ(info.serial, "DEMO  ");
  // 5 lies between the steps 3 and 6 and is nearer to 6, so 6 is stored and read back.
  EXPECT_TRUE(call_slot<BOOL>(device, 14, uint32_t(5)));  // SetAttenuator
  uint32_t attenuation = 0;
  EXPECT_TRUE(call_slot<BOOL>(device, 15, &attenuation));
  EXPECT_EQ(attenuation, 6u);
  uint16_t threshold = 0;
  EXPECT_TRUE(call_slot<BOOL>(device, 22, &threshold));  // GetADCNoiseBlankerThreshold
  EXPECT_EQ(threshold, 0x4000);
  EXPECT_TRUE(call_slot<BOOL>(device, 8, BOOL(TRUE)));  // SetPower
  int16_t level = 0;
  EXPECT_TRUE(call_slot<BOOL>(device, 18, &level));  // GetADCLevel
  EXPECT_EQ(level, 1000);
  // The start values differ from the expected answers, so an output that GetDDC left unwritten
  // fails.
  uint32_t ddc = 99, type = 9, rate = 0, bandwidth = 0, bits = 0;
  EXPECT_TRUE(call_slot<BOOL>(device, 23, uint32_t(1), &ddc));  // CreateDDC1
  EXPECT_TRUE(call_slot<BOOL>(device, 26, ddc, &type, &rate, &bandwidth, &bits));  // GetDDC
  EXPECT_EQ(type, 1u);
  EXPECT_EQ(rate, 25000000u);
  EXPECT_EQ(bandwidth, 20750000u);
  EXPECT_EQ(bits, 16u);
  float compensation[4] = {1, 1, 1, 1};
  // Slot 80 is GetSpectrumCompensation. The array starts at 1 and has four points, so a 0 in the
  // last one shows that writing went up to the count.
  EXPECT_TRUE(call_slot<BOOL>(device, 80, uint32_t(97750000), uint32_t(20000000), compensation,
                              uint32_t(4)));
  EXPECT_EQ(compensation[3], 0.0f);
  uint32_t state = 7;
  EXPECT_TRUE(call_slot<BOOL>(device, 84, &state));  // GetDeviceState
  EXPECT_EQ(state, 0u);
  EXPECT_TRUE(call_slot<BOOL>(device, 4));  // Close
  EXPECT_FALSE(call_slot<BOOL>(device, 5));
  EXPECT_TRUE(call_slot<BOOL>(device, 0));  // Release
}

// An empty system is no error: the count is 0 before and after Enumerate, which still succeeds.
// Index 0 is then already out of range and gives 87, ERROR_INVALID_PARAMETER.
TEST(ClientInterface, EnumeratorFindsNoCardUnderWine) {
  void* out = nullptr;
  ASSERT_TRUE(HALVEX_EXPORT(CreateInstance)(halvex_id_device_enumerator, &out));
  auto* enumerator = static_cast<IHalvexDeviceEnumerator*>(out);
  EXPECT_EQ(enumerator->GetCount(), 0u);
  device_info info;
  SetLastError(0);
  EXPECT_FALSE(enumerator->GetDeviceInfo(0, &info));
  EXPECT_EQ(GetLastError(), 87u);
  EXPECT_TRUE(enumerator->Enumerate());
  EXPECT_EQ(enumerator->GetCount(), 0u);
  enumerator->Release();
}

TEST(ClientInterface, DemoReceiverDescribesItself) {
  IHalvexDevice* device = client::new_device();
  ASSERT_NE(device, nullptr);
  ASSERT_TRUE(device->Open(nullptr));
  device_info info;
  // Filled with a pattern first, so a zero found below was written by GetDeviceInfo.
  memset(&info, 0xAB, sizeof(info));
  ASSERT_TRUE(device->GetDeviceInfo(&info));
  EXPECT_EQ(info.path[0], 0);
  EXPECT_EQ(info.demo_mark, 0xFF);
  EXPECT_STREQ(info.serial, "DEMO  ");
  EXPECT_EQ(info.revision, 0);
  EXPECT_EQ(info.hardware_revision, 0);
  EXPECT_EQ(info.model, 0);
  EXPECT_EQ(info.flags, 0u);
  const ddc_type_info am = {2000000, 1600000, 32, 940000, 25000, 20000, 8};
  const ddc_type_info fm = {25000000, 20750000, 16, 97750000, 312500, 250000, 16};
  EXPECT_EQ(memcmp(&info.type[0], &am, sizeof(am)), 0);
  EXPECT_EQ(memcmp(&info.type[1], &fm, sizeof(fm)), 0);
  BOOL connected = FALSE;
  EXPECT_TRUE(device->IsDeviceConnected(&connected));
  EXPECT_EQ(connected, TRUE);
  int32_t frequency = 0;
  uint32_t am_ddc = 0, fm_ddc = 0;
  ASSERT_TRUE(device->CreateDDC1(0, &am_ddc));
  ASSERT_TRUE(device->CreateDDC1(1, &fm_ddc));
  EXPECT_TRUE(device->GetDDC2Frequency(am_ddc, &frequency));
  EXPECT_EQ(frequency, 940000);
  EXPECT_TRUE(device->GetDDC2Frequency(fm_ddc, &frequency));
  // The AM range reports its centre of 940000 as it is, while the FM range reports 17750000 for a
  // centre of 97750000, which is 80000000 less.
  EXPECT_EQ(frequency, 17750000);
  // Released while open and with both DDCs still present: no Close or DeleteDDC has to come first.
  EXPECT_TRUE(device->Release());
}

// StartDDC's block size as the callback sees it: rounded up to 64 samples on the AM range,
// to 1,024 on the FM range, 0 becoming the multiple itself.
TEST(ClientInterface, WidebandBlocksArriveWithRoundedSizes) {
  struct rounding_case {
    uint32_t type, requested, delivered, bits;
  };
  // 100 goes up to 2 * 64 = 128, 16000 is 250 * 64 and stays, and 1025 is one past a multiple and
  // goes up to 2 * 1024 = 2048.
  const rounding_case cases[] = {
      {0, 0, 64, 32}, {0, 100, 128, 32}, {0, 16000, 16000, 32},
      {1, 0, 1024, 16}, {1, 1025, 2048, 16},
  };
  IHalvexDevice* device = client::new_device();
  ASSERT_NE(device, nullptr);
  client::counting_callback callback;
  device->SetCallback(&callback);
  EXPECT_EQ(device->GetCallback(), &callback);
  ASSERT_TRUE(device->Open(nullptr));
  ASSERT_TRUE(device->SetPower(TRUE));
  for (const rounding_case& c : cases) {
    uint32_t ddc = 0;
    // Each pass deletes its DDC at the end, since a second DDC1 of the same type would be refused.
    ASSERT_TRUE(device->CreateDDC1(c.type, &ddc));
    // Reset while no stream runs, so the count belongs to this case alone.
    callback.blocks = 0;
    ASSERT_TRUE(device->StartDDC(ddc, c.requested));
    EXPECT_TRUE(client::wait_for([&] { return callback.blocks >= 3; })) << c.requested;
    EXPECT_TRUE(device->StopDDC(ddc));
    EXPECT_EQ(callback.last_samples, c.delivered) << c.type << " " << c.requested;
    EXPECT_EQ(callback.last_bits, c.bits);
    EXPECT_EQ(callback.last_ddc, ddc);
    EXPECT_EQ(callback.last_sender, device);
    // The count is taken after StopDDC has returned; a block delivered in the 50 ms that follow
    // would raise it.
    const uint64_t after_stop = callback.blocks;
    Sleep(50);
    EXPECT_EQ(callback.blocks, after_stop) << "a stopped DDC delivers nothing";
    EXPECT_TRUE(device->DeleteDDC(ddc));
  }
  EXPECT_TRUE(device->Close());
  EXPECT_TRUE(device->Release());
}

// ---- The plain exports only -------------------------------------------------------------------

struct export_stream {
  // These are written on the stream's thread and polled on the test's, hence atomic.
  std::atomic<uint64_t> blocks{0};
  std::atomic<uint32_t> samples{0};
  std::atomic<uint32_t> bits{0};
  // Starts at a value that no handle in this test has, so a delivered handle 0 can be told from no
  // delivery.
  std::atomic<uint32_t> ddc{0xFFFFFFFF};
};

void HALVEXAPI_CALL on_ddc1(uint32_t ddc, const void*, uint32_t samples, uint32_t bits, void* user) {
  auto* s = static_cast<export_stream*>(user);
  s->ddc = ddc;
  s->samples = samples;
  s->bits = bits;
  // Raised last: once the test sees the count, the other fields have been stored.
  ++s->blocks;
}

TEST(ClientExports, DemoReceiverThroughHandles) {
  // Both outputs start with wrong values, so the null list and the count of 0 must have been
  // written.
  device_info* list = reinterpret_cast<device_info*>(1);
  uint32_t count = 99;
  ASSERT_TRUE(HALVEX_EXPORT(GetDeviceList)(&list, &count));
  EXPECT_EQ(list, nullptr);
  EXPECT_EQ(count, 0u);
  HALVEX_EXPORT(FreeDeviceList)(nullptr);

  // Handles count up from 0x800. The values expected here need a process with no other device
  // open, so a handle left open by an earlier test would break this one.
  const uint32_t first = HALVEX_EXPORT(OpenDevice)(nullptr);
  const uint32_t second = HALVEX_EXPORT(OpenDevice)(nullptr);
  EXPECT_EQ(first, 0x800u);
  EXPECT_EQ(second, 0x801u);
  EXPECT_TRUE(HALVEX_EXPORT(CloseDevice)(first));
  const uint32_t again = HALVEX_EXPORT(OpenDevice)(nullptr);
  EXPECT_EQ(again, 0x800u) << "the lowest free handle is reused";

  device_info info;
  ASSERT_TRUE(HALVEX_EXPORT(GetDeviceInfo)(second, &info));
  EXPECT_STREQ(info.serial, "DEMO  ");
  export_stream stream;
  const device_callbacks callbacks = {on_ddc1, nullptr, nullptr, nullptr, nullptr};
  // The address of stream comes back to on_ddc1 as the user pointer, so stream must outlive the
  // delivery.
  ASSERT_TRUE(HALVEX_EXPORT(SetCallbacks)(second, &callbacks, &stream));
  ASSERT_TRUE(HALVEX_EXPORT(SetPower)(second, TRUE));
  BOOL power = FALSE;
  ASSERT_TRUE(HALVEX_EXPORT(GetPower)(second, &power));
  EXPECT_EQ(power, TRUE);
  uint32_t ddc = 0;
  ASSERT_TRUE(HALVEX_EXPORT(CreateDDC1)(second, 0, &ddc));
  ASSERT_TRUE(HALVEX_EXPORT(StartDDC)(second, ddc, 4096));
  EXPECT_TRUE(client::wait_for([&] { return stream.blocks >= 5; }));
  EXPECT_EQ(stream.samples, 4096u);
  EXPECT_EQ(stream.bits, 32u);
  EXPECT_EQ(stream.ddc, ddc);
  // Null callbacks silence the stream while it runs.
  ASSERT_TRUE(HALVEX_EXPORT(SetCallbacks)(second, nullptr, &stream));
  // Taken once SetCallbacks has returned: the test demands that no block reaches the old callback
  // after that point.
  const uint64_t silenced = stream.blocks;
  Sleep(50);
  EXPECT_EQ(stream.blocks, silenced);
  EXPECT_TRUE(HALVEX_EXPORT(StopDDC)(second, ddc));
  EXPECT_TRUE(HALVEX_EXPORT(CloseDevice)(second));
  EXPECT_TRUE(HALVEX_EXPORT(CloseDevice)(again));
}

}  // namespace
