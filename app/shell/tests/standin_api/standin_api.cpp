// A stand-in for HalvexAPI.dll with scripted cards, for the start-up and selection tests:
// "standin_cards.txt" beside it lists one card per line ("SERIAL", "SERIAL fail" for a
// card that refuses to open, "SERIAL nopower" for one that opens but cannot be powered;
// "DEMO fail" makes the demo receiver refuse too), read again at every enumeration. An
// opened card is the real
// library's demo receiver under the card's serial number; everything else goes to the real
// library, loaded as "HalvexAPI_real.dll" from the same folder. Each enumeration appends
// its time (GetTickCount) and the serials it found to "standin_enumerations.txt", so a test
// knows when the program looked.
#include <windows.h>
#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

#include "HalvexAPI.h"

namespace {

using CreateInstanceFn = BOOL(__stdcall*)(uint32_t, void**);

// Serves the program a receiver library whose cards come from a text file, while the receiver
// behind an opened card is the real library's demo device. CreateInstance is the way in: it hands
// out an enumerator, which reads the file and logs each look, or a device that wraps an object
// made by the real library. The two meet in the paths PathOf forms: the enumerator reports them
// and Open looks them up in a fresh reading of the file. DllMain has to store this handle first,
// because Folder finds the files through it.
HMODULE self_module = nullptr;

// Asks for the path of this library, not of the program; a null handle would give the program's
// folder instead. The + 1 keeps the backslash, so "C:\t\HalvexAPI.dll" becomes "C:\t\" and a file
// name can be added directly.
std::string Folder() {
  char path[MAX_PATH];
  GetModuleFileNameA(self_module, path, MAX_PATH);
  std::string p(path);
  return p.substr(0, p.rfind('\\') + 1);
}

CreateInstanceFn RealEntry() {
  // The static is filled once, at the first request for a device, and a failure is kept as null
  // for the life of the process. Loading waits until then because LoadLibrary must not be called
  // from DllMain.
  static CreateInstanceFn entry = [] {
    // The full path keeps Windows from searching other folders for the library. It is not freed,
    // since the entry point stays in use.
    HMODULE real = LoadLibraryA((Folder() + "HalvexAPI_real.dll").c_str());
    return real ? reinterpret_cast<CreateInstanceFn>(
                      reinterpret_cast<void*>(GetProcAddress(real, "CreateInstance")))
                : nullptr;
  }();
  return entry;
}

// With both flags false the card opens and powers up normally. In StandInDevice an empty serial
// means that no listed card has been opened.
struct Card {
  std::string serial;
  bool fails = false;
  bool no_power = false;
};

// Works as the script of the test: callers read the file anew, so a test can add, remove or break
// a card while the program runs.
std::vector<Card> ReadCards() {
  std::vector<Card> cards;
  FILE* f = fopen((Folder() + "standin_cards.txt").c_str(), "r");
  // A missing file counts as an empty list, which the program sees as no card connected.
  if (f == nullptr) return cards;
  char line[128];
  while (fgets(line, sizeof(line), f) != nullptr) {
    // One byte more than the 15 characters sscanf may store, for the terminator.
    char serial[16] = {}, word[16] = {};
    int n = sscanf(line, "%15s %15s", serial, word);
    // "AB12 fail" gives n = 2 and sets fails; "AB12" gives n = 1 and a normal card, as does an
    // unknown second word. A blank line yields no field and is skipped.
    if (n >= 1) cards.push_back({serial, n == 2 && strcmp(word, "fail") == 0, n == 2 && strcmp(word, "nopower") == 0});
  }
  fclose(f);
  return cards;
}

// Opened for appending and closed again each time, so a test can read the log between two looks. A
// line is the time and the serials, such as "81234 AB12 CD34", or just the time when there are no
// cards. If the file cannot be opened, the entry is dropped and the enumeration goes on.
void LogEnumeration(const std::vector<Card>& cards) {
  FILE* log = fopen((Folder() + "standin_enumerations.txt").c_str(), "a");
  if (log == nullptr) return;
  fprintf(log, "%lu", static_cast<unsigned long>(GetTickCount()));
  for (const Card& c : cards) fprintf(log, " %s", c.serial.c_str());
  fprintf(log, "\n");
  fclose(log);
}

// The card AB12 becomes "\\?\standin#dravik#AB12". Describe reports this text and Open compares
// with it, so the form may change here without touching either.
std::string PathOf(const std::string& serial) { return "\\\\?\\standin#dravik#" + serial; }

void Describe(const Card& card, device_info* info) {
  // Zeroes the fields not set below and also ends the path, whose last byte strncpy never reaches.
  memset(info, 0, sizeof(*info));
  strncpy(info->path, PathOf(card.serial).c_str(), sizeof(info->path) - 1);
  // Takes at most eight characters, though ReadCards accepts 15: a longer serial is cut here but
  // stays whole in the path.
  strncpy(info->serial, card.serial.c_str(), 8);
}

// Holds the list as it was at the last Enumerate, so count and indexes stay steady while the file
// changes. Release deletes the object, which therefore has to come from new and must not be used
// afterwards.
class StandInEnumerator final : public IHalvexDeviceEnumerator {
 public:
  void Release() override { delete this; }
  BOOL Enumerate() override {
    // Replaces the whole list, so an index from an earlier enumeration may now mean another card.
    // Finding none is still a success, with a count of 0.
    cards_ = ReadCards();
    LogEnumeration(cards_);
    SetLastError(0);
    return TRUE;
  }
  uint32_t GetCount() override { return uint32_t(cards_.size()); }
  BOOL GetDeviceInfo(uint32_t index, device_info* info) override {
    // The index has no sign, so one comparison covers the range; with an empty list even 0 is
    // refused.
    if (index >= cards_.size() || info == nullptr) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return FALSE;
    }
    Describe(cards_[index], info);
    SetLastError(0);
    return TRUE;
  }

 private:
  std::vector<Card> cards_;
};

// Wraps one device of the real library and changes just what tells a scripted card from the demo
// receiver: whether it opens, what it is called and whether it can be powered. Other calls go to
// inner with their arguments unchanged.
class StandInDevice final : public IHalvexDevice {
 public:
  explicit StandInDevice(IHalvexDevice* real) : inner(real) {}

  BOOL Release() override {
    // The result is kept in a local, because after the delete no member may be touched.
    BOOL r = inner->Release();
    delete this;
    return r;
  }
  // The program's own callback object goes to inner, so what the real library reports reaches the
  // program without passing through this class.
  void SetCallback(IHalvexDeviceCallback* callback) override { inner->SetCallback(callback); }
  IHalvexDeviceCallback* GetCallback() override { return inner->GetCallback(); }
  BOOL Open(const char* serial_or_path) override {
    // Null asks for the demo receiver. It opens unless the file has the line "DEMO fail", in which
    // case inner is not touched.
    if (serial_or_path == nullptr) {
      for (const Card& card : ReadCards())
        if (card.fails && card.serial == "DEMO") {
          SetLastError(ERROR_BUSY);
          return FALSE;
        }
      return inner->Open(nullptr);
    }
    for (const Card& card : ReadCards()) {
      // Either form of name will do: the path has to match exactly, the serial in any case. For
      // the card AB12, "ab12" opens it but "\\?\standin#dravik#ab12" does not. If two lines have
      // the same serial, the first decides.
      if (PathOf(card.serial) != serial_or_path && _stricmp(card.serial.c_str(), serial_or_path) != 0)
        continue;
      if (card.fails) {
        SetLastError(ERROR_BUSY);  // opened by another program
        return FALSE;
      }
      // Whatever card was asked for, the real library opens its demo receiver; the name is not
      // passed on. If that fails, its last error is left as it is.
      if (!inner->Open(nullptr)) return FALSE;
      // Copied after the open has succeeded, since GetDeviceInfo and SetPower go by it. It is a
      // snapshot: a changed "nopower" in the file counts from the next Open.
      card_ = card;
      return TRUE;
    }
    // No line matches, as when a card was unplugged between the enumeration and the open.
    SetLastError(ERROR_FILE_NOT_FOUND);
    return FALSE;
  }
  BOOL GetDeviceInfo(device_info* info) override {
    if (!inner->GetDeviceInfo(info)) return FALSE;
    // An empty serial means no listed card was opened, so the demo receiver's own description
    // stands.
    if (!card_.serial.empty()) {
      // Filled in a separate structure because Describe zeroes everything; copying path and serial
      // from it keeps the remaining fields the real library gave.
      device_info mine;
      Describe(card_, &mine);
      memcpy(info->path, mine.path, sizeof(info->path));
      info->demo_mark = 0;
      memcpy(info->serial, mine.serial, sizeof(info->serial));
    }
    return TRUE;
  }
  // Follows the Microsoft compilers' convention for deleting destructors: bit 0 asks for the
  // memory to be freed as well. The pointer returned is then a mere address and must not be used.
  IHalvexDevice* DeletingDestructor(uint32_t flags) override {
    if (flags & 1) delete this;
    return this;
  }
  BOOL Close() override { return inner->Close(); }
  BOOL IsOpen() override { return inner->IsOpen(); }
  BOOL IsDeviceConnected(BOOL* connected) override { return inner->IsDeviceConnected(connected); }
  BOOL SetPower(BOOL on) override {
    // Refuses just the switching on, and before inner is asked, so the receiver stays off.
    // Switching off goes through. The card has opened normally by then, which lets a test tell
    // this failure from "fail".
    if (on && card_.no_power) {
      SetLastError(ERROR_BUSY);  // held by another program
      return FALSE;
    }
    return inner->SetPower(on);
  }
  // From here on each method hands its call to inner and returns the answer as it is. The override
  // on each makes the build fail if its signature no longer matches the interface.
  BOOL GetPower(BOOL* on) override { return inner->GetPower(on); }
  BOOL SetExternalReference(BOOL on) override { return inner->SetExternalReference(on); }
  BOOL GetExternalReference(BOOL* on) override { return inner->GetExternalReference(on); }
  BOOL SetBuiltInTest(BOOL on) override { return inner->SetBuiltInTest(on); }
  BOOL GetBuiltInTest(BOOL* on) override { return inner->GetBuiltInTest(on); }
  BOOL SetAttenuator(uint32_t attenuation_db) override { return inner->SetAttenuator(attenuation_db); }
  BOOL GetAttenuator(uint32_t* attenuation_db) override { return inner->GetAttenuator(attenuation_db); }
  BOOL SetPreamplifier(BOOL on) override { return inner->SetPreamplifier(on); }
  BOOL GetPreamplifier(BOOL* on) override { return inner->GetPreamplifier(on); }
  BOOL GetADCLevel(int16_t* level) override { return inner->GetADCLevel(level); }
  BOOL SetADCNoiseBlanker(BOOL on) override { return inner->SetADCNoiseBlanker(on); }
  BOOL GetADCNoiseBlanker(BOOL* on) override { return inner->GetADCNoiseBlanker(on); }
  BOOL SetADCNoiseBlankerThreshold(uint16_t threshold) override { return inner->SetADCNoiseBlankerThreshold(threshold); }
  BOOL GetADCNoiseBlankerThreshold(uint16_t* threshold) override { return inner->GetADCNoiseBlankerThreshold(threshold); }
  // The number inner writes to ddc1 goes straight to the caller and comes back unchanged in later
  // calls, so no table of numbers is needed here. The same holds for CreateDDC2.
  BOOL CreateDDC1(uint32_t type, uint32_t* ddc1) override { return inner->CreateDDC1(type, ddc1); }
  BOOL CreateDDC2(uint32_t ddc1, uint32_t* ddc2) override { return inner->CreateDDC2(ddc1, ddc2); }
  BOOL DeleteDDC(uint32_t ddc) override { return inner->DeleteDDC(ddc); }
  BOOL GetDDC(uint32_t ddc, uint32_t* type, uint32_t* sample_rate, uint32_t* bandwidth, uint32_t* bits_per_sample) override { return inner->GetDDC(ddc, type, sample_rate, bandwidth, bits_per_sample); }
  BOOL StartDDC(uint32_t ddc, uint32_t samples_per_buffer) override { return inner->StartDDC(ddc, samples_per_buffer); }
  BOOL StopDDC(uint32_t ddc) override { return inner->StopDDC(ddc); }
  BOOL SetDDC2Frequency(uint32_t ddc2, int32_t frequency) override { return inner->SetDDC2Frequency(ddc2, frequency); }
  BOOL GetDDC2Frequency(uint32_t ddc, int32_t* frequency) override { return inner->GetDDC2Frequency(ddc, frequency); }
  BOOL SetDDC2NoiseBlanker(uint32_t ddc2, BOOL on) override { return inner->SetDDC2NoiseBlanker(ddc2, on); }
  BOOL GetDDC2NoiseBlanker(uint32_t ddc2, BOOL* on) override { return inner->GetDDC2NoiseBlanker(ddc2, on); }
  BOOL SetDDC2NoiseBlankerThreshold(uint32_t ddc2, double threshold) override { return inner->SetDDC2NoiseBlankerThreshold(ddc2, threshold); }
  BOOL GetDDC2NoiseBlankerThreshold(uint32_t ddc2, double* threshold) override { return inner->GetDDC2NoiseBlankerThreshold(ddc2, threshold); }
  BOOL GetDDC2NoiseBlankerExcessValue(uint32_t ddc2, double* value) override { return inner->GetDDC2NoiseBlankerExcessValue(ddc2, value); }
  BOOL SetNotchFilter(uint32_t ddc2, uint32_t notch, BOOL on) override { return inner->SetNotchFilter(ddc2, notch, on); }
  BOOL GetNotchFilter(uint32_t ddc2, uint32_t notch, BOOL* on) override { return inner->GetNotchFilter(ddc2, notch, on); }
  BOOL SetNotchFilterFrequency(uint32_t ddc2, uint32_t notch, int32_t frequency) override { return inner->SetNotchFilterFrequency(ddc2, notch, frequency); }
  BOOL GetNotchFilterFrequency(uint32_t ddc2, uint32_t notch, int32_t* frequency) override { return inner->GetNotchFilterFrequency(ddc2, notch, frequency); }
  BOOL SetNotchFilterBandwidth(uint32_t ddc2, uint32_t notch, uint32_t bandwidth) override { return inner->SetNotchFilterBandwidth(ddc2, notch, bandwidth); }
  BOOL GetNotchFilterBandwidth(uint32_t ddc2, uint32_t notch, uint32_t* bandwidth) override { return inner->GetNotchFilterBandwidth(ddc2, notch, bandwidth); }
  BOOL SetNotchFilterLength(uint32_t ddc2, uint32_t notch, uint32_t length) override { return inner->SetNotchFilterLength(ddc2, notch, length); }
  BOOL GetNotchFilterLength(uint32_t ddc2, uint32_t notch, uint32_t* length) override { return inner->GetNotchFilterLength(ddc2, notch, length); }
  BOOL SetAGC(uint32_t ddc2, BOOL on) override { return inner->SetAGC(ddc2, on); }
  BOOL GetAGC(uint32_t ddc2, BOOL* on) override { return inner->GetAGC(ddc2, on); }
  BOOL SetAGCParams(uint32_t ddc2, double attack, double decay, double reference) override { return inner->SetAGCParams(ddc2, attack, decay, reference); }
  BOOL GetAGCParams(uint32_t ddc2, double* attack, double* decay, double* reference) override { return inner->GetAGCParams(ddc2, attack, decay, reference); }
  BOOL SetMaxAGCGain(uint32_t ddc2, double max_gain) override { return inner->SetMaxAGCGain(ddc2, max_gain); }
  BOOL GetMaxAGCGain(uint32_t ddc2, double* max_gain) override { return inner->GetMaxAGCGain(ddc2, max_gain); }
  BOOL SetGain(uint32_t ddc2, double gain) override { return inner->SetGain(ddc2, gain); }
  BOOL GetGain(uint32_t ddc2, double* gain) override { return inner->GetGain(ddc2, gain); }
  BOOL GetCurrentGain(uint32_t ddc2, double* gain) override { return inner->GetCurrentGain(ddc2, gain); }
  BOOL GetSignalLevel(uint32_t ddc2, float* peak, float* rms) override { return inner->GetSignalLevel(ddc2, peak, rms); }
  BOOL SetDemodulatorFrequency(uint32_t ddc2, int32_t frequency) override { return inner->SetDemodulatorFrequency(ddc2, frequency); }
  BOOL GetDemodulatorFrequency(uint32_t ddc2, int32_t* frequency) override { return inner->GetDemodulatorFrequency(ddc2, frequency); }
  BOOL SetDemodulatorFilterBandwidth(uint32_t ddc2, uint32_t bandwidth) override { return inner->SetDemodulatorFilterBandwidth(ddc2, bandwidth); }
  BOOL GetDemodulatorFilterBandwidth(uint32_t ddc2, uint32_t* bandwidth) override { return inner->GetDemodulatorFilterBandwidth(ddc2, bandwidth); }
  BOOL SetDemodulatorFilterLength(uint32_t ddc2, uint32_t length) override { return inner->SetDemodulatorFilterLength(ddc2, length); }
  BOOL GetDemodulatorFilterLength(uint32_t ddc2, uint32_t* length) override { return inner->GetDemodulatorFilterLength(ddc2, length); }
  // Buffer and size pass through unread, so the meaning of a code is settled by the real library
  // alone.
  BOOL SetDemodulatorParam(uint32_t ddc2, uint32_t code, const void* buffer, uint32_t size) override { return inner->SetDemodulatorParam(ddc2, code, buffer, size); }
  BOOL GetDemodulatorParam(uint32_t ddc2, uint32_t code, void* buffer, uint32_t size) override { return inner->GetDemodulatorParam(ddc2, code, buffer, size); }
  BOOL GetDemodulatorState(uint32_t ddc2, uint32_t code, void* buffer, uint32_t size) override { return inner->GetDemodulatorState(ddc2, code, buffer, size); }
  BOOL StartAudio(uint32_t ddc2, uint32_t samples_per_buffer) override { return inner->StartAudio(ddc2, samples_per_buffer); }
  BOOL StopAudio(uint32_t ddc2) override { return inner->StopAudio(ddc2); }
  BOOL StartAudioPlayback(uint32_t ddc2, uint32_t samples_per_buffer) override { return inner->StartAudioPlayback(ddc2, samples_per_buffer); }
  BOOL PauseAudioPlayback(uint32_t ddc2) override { return inner->PauseAudioPlayback(ddc2); }
  BOOL ResumeAudioPlayback(uint32_t ddc2) override { return inner->ResumeAudioPlayback(ddc2); }
  BOOL SetAudioFilter(uint32_t ddc2, BOOL on) override { return inner->SetAudioFilter(ddc2, on); }
  BOOL GetAudioFilter(uint32_t ddc2, BOOL* on) override { return inner->GetAudioFilter(ddc2, on); }
  BOOL SetAudioFilterParams(uint32_t ddc2, uint32_t low_cut, uint32_t high_cut, double slope) override { return inner->SetAudioFilterParams(ddc2, low_cut, high_cut, slope); }
  BOOL GetAudioFilterParams(uint32_t ddc2, uint32_t* low_cut, uint32_t* high_cut, double* slope) override { return inner->GetAudioFilterParams(ddc2, low_cut, high_cut, slope); }
  BOOL SetAudioFilterLength(uint32_t ddc2, uint32_t length) override { return inner->SetAudioFilterLength(ddc2, length); }
  BOOL GetAudioFilterLength(uint32_t ddc2, uint32_t* length) override { return inner->GetAudioFilterLength(ddc2, length); }
  BOOL SetAudioGain(uint32_t ddc2, double gain) override { return inner->SetAudioGain(ddc2, gain); }
  BOOL GetAudioGain(uint32_t ddc2, double* gain) override { return inner->GetAudioGain(ddc2, gain); }
  BOOL SetVolume(uint32_t ddc2, uint8_t volume) override { return inner->SetVolume(ddc2, volume); }
  BOOL GetVolume(uint32_t ddc2, uint8_t* volume) override { return inner->GetVolume(ddc2, volume); }
  BOOL SetMute(uint32_t ddc2, BOOL on) override { return inner->SetMute(ddc2, on); }
  BOOL GetMute(uint32_t ddc2, BOOL* on) override { return inner->GetMute(ddc2, on); }
  BOOL GetSpectrumCompensation(uint32_t center_frequency, uint32_t width, float* buffer, uint32_t count) override { return inner->GetSpectrumCompensation(center_frequency, width, buffer, count); }
  BOOL SetDAC(uint32_t ddc2, BOOL on) override { return inner->SetDAC(ddc2, on); }
  BOOL GetDAC(uint32_t ddc2, BOOL* on) override { return inner->GetDAC(ddc2, on); }
  BOOL GetTemperature(uint32_t* temperature) override { return inner->GetTemperature(temperature); }
  BOOL GetDeviceState(uint32_t* state) override { return inner->GetDeviceState(state); }
  BOOL GetAPIVersion(uint64_t* version) override { return inner->GetAPIVersion(version); }
  BOOL GetInterfaceVersion(uint32_t* version) override { return inner->GetInterfaceVersion(version); }

 private:
  // Taken over in the constructor and given back in Release.
  IHalvexDevice* inner;
  Card card_;
};

}  // namespace

extern "C" BOOL WINAPI DllMain(HINSTANCE module, DWORD reason, void*) {
  // Runs before the program can call CreateInstance, so Folder has its handle in time. Notices
  // about threads need no work.
  if (reason == DLL_PROCESS_ATTACH) self_module = module;
  return TRUE;
}

// The one exported way to an object, under the same name RealEntry looks up in the real library.
// On failure *out is left unwritten, so a caller has to go by the result.
extern "C" BOOL HALVEXAPI_CALL CreateInstance(uint32_t id, void** out) {
  if (out == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (id == halvex_id_device_enumerator) {
    // The pointer leaves as void*, which loses its type. It is turned into the interface pointer
    // first, because that is what the caller will cast it back to; the device below is handled
    // alike.
    auto* e = new StandInEnumerator;
    // Fills the list at once, so GetCount works without a call to Enumerate. It also writes a log
    // line: creating an enumerator and then calling Enumerate leaves two lines.
    e->Enumerate();
    *out = static_cast<IHalvexDeviceEnumerator*>(e);
    return TRUE;
  }
  if (id == halvex_id_device) {
    CreateInstanceFn real = RealEntry();
    void* device = nullptr;
    // Fails when the real library or its entry point is missing, or when it refuses; the wrapper
    // is made after that, so it always has an inner device to forward to.
    if (real == nullptr || !real(halvex_id_device, &device)) return FALSE;
    *out = static_cast<IHalvexDevice*>(new StandInDevice(static_cast<IHalvexDevice*>(device)));
    return TRUE;
  }
  SetLastError(ERROR_INVALID_PARAMETER);
  return FALSE;
}
