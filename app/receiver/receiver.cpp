/*
 * Runs one receiver card: opens it through the API library, keeps its power, attenuator,
 * preamplifier and volume, and stores them under the card's serial number. LoadReceiverApi has to
 * succeed before Open can. Most setters change a field and call an Apply method, which writes to
 * the card, reads back what it took and notifies the listener. Stream callbacks are passed on by
 * channel number through a table of atomic pointers, while the level timer and the messages posted
 * for channels and recorders arrive at a hidden window.
 */
#include "receiver.h"

#include <math.h>
#include <shlwapi.h>
#include <stdio.h>

#include "controls/ctb_registry.h"
#include "receiver/library_binding.h"
#include "receiver/receiver_channel.h"
#include "receiver/receiver_range.h"
#include "receiver/registry_values.h"
#include "services/app_context.h"

namespace {

using CreateInstanceFn = BOOL(__stdcall*)(uint32_t, void**);

// Both stay null until the library and its entry have been found, so a non-null api_entry alone
// shows that the API can be used.
HMODULE api_module = nullptr;
CreateInstanceFn api_entry = nullptr;

const char kWindowClass[] = "__Halvex_RCV__";
const wchar_t kReceiversKey[] = L"Software\\Corvalen\\Halvex\\Receivers";

// Ties the window to its receiver. The object's address comes in with WM_CREATE, so messages sent
// before that find no pointer and get only the default handling. WindowProc's result is not used:
// all messages go on to DefWindowProcA.
LRESULT CALLBACK ReceiverWndProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == WM_CREATE) {
    const CREATESTRUCTA* cs = reinterpret_cast<const CREATESTRUCTA*>(lp);
    CtbReceiver* self = static_cast<CtbReceiver*>(cs->lpCreateParams);
    SetWindowLongPtrA(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
    // The handle is stored here, during CreateWindowExA, which is why CreateHiddenWindow only
    // reports success or failure.
    if (self) self->window = hwnd;
  } else if (msg == WM_NCDESTROY) {
    // The last message a window gets; with the pointer cleared nothing more can reach the object
    // through it.
    SetWindowLongPtrA(hwnd, GWLP_USERDATA, 0);
  } else {
    CtbReceiver* self = reinterpret_cast<CtbReceiver*>(GetWindowLongPtrA(hwnd, GWLP_USERDATA));
    if (self) self->WindowProc(msg, wp, lp);
  }
  return DefWindowProcA(hwnd, msg, wp, lp);
}

}  // namespace

int LoadReceiverApi() { return BindCreateInstance("HalvexAPI.dll", api_module, api_entry); }

ReceiverApiCreateInstanceFn ReceiverApiEntry() { return api_entry; }

CtbReceiver::CtbReceiver() = default;

CtbReceiver::~CtbReceiver() { Close(); }

void CtbReceiver::Notify(uint32_t code) {
  if (listener) listener->OnReceiverEvent(this, code, 0);
}

bool CtbReceiver::CreateHiddenWindow() {
  HINSTANCE instance = GetModuleHandleA(nullptr);
  WNDCLASSEXA wc = {};
  wc.cbSize = sizeof(wc);
  if (GetClassInfoExA(instance, kWindowClass, &wc)) {
    // A class that already has this procedure is used again. One of the same name with another
    // procedure would send messages elsewhere, so it is removed and registered anew.
    if (wc.lpfnWndProc == ReceiverWndProc) goto create;
    UnregisterClassA(kWindowClass, instance);
  }
  wc = {};
  wc.cbSize = sizeof(wc);
  wc.lpfnWndProc = ReceiverWndProc;
  wc.hInstance = instance;
  wc.lpszClassName = kWindowClass;
  if (!RegisterClassExA(&wc)) return false;
create:
  // A popup without WS_VISIBLE and without size: it exists only to receive the timer and posted
  // messages. The last argument is what ReceiverWndProc finds in lpCreateParams.
  return CreateWindowExA(WS_EX_TOOLWINDOW, kWindowClass, "", WS_POPUP, 0, 0, 0, 0, nullptr,
                         nullptr, instance, this) != nullptr;
}

// Closes a device that is already open before it tries the new one, so a failed Open leaves none
// open. A null serial is passed on to the API and marks the receiver as a demo.
bool CtbReceiver::Open(const char* serial) {
  if (!api_entry) return false;
  Close();
  void* out = nullptr;
  if (!api_entry(halvex_id_device, &out) || !out) {
    device = nullptr;
    return false;
  }
  IHalvexDevice* d = static_cast<IHalvexDevice*>(out);
  if (!d->Open(serial)) {
    // The instance exists although the device did not open, so it still has to be released here.
    d->Release();
    device = nullptr;
    return false;
  }
  device = d;
  demo = serial == nullptr;
  device->GetDeviceInfo(&info);
  BOOL on = FALSE;
  device->GetPower(&on);
  // The field takes the state the card is in now; Open itself does not switch the power.
  power = on ? 1 : 0;
  device->SetCallback(this);
  CreateHiddenWindow();
  tableSize = info.type[0].max_ddc2 + info.type[1].max_ddc2 + 2;
  table = new std::atomic<IDeviceCallback*>[tableSize];
  for (uint32_t i = 0; i < tableSize; ++i) table[i] = nullptr;
  if (window) SetTimer(window, kRcvTimerADC, kRcvTimerPeriod, nullptr);
  // Created last, so that the device, the window and the callback table are in place when the
  // ranges receive this object.
  ranges[0] = new CtbReceiverRange(this, 0);
  ranges[1] = new CtbReceiverRange(this, 1);
  return true;
}

// Takes everything down in the reverse order of need. Power goes off while the ranges still exist,
// because ApplyPower stops their channels. The callback table goes only after the device is
// closed, since the stream callbacks look up their targets in it. Without a device it returns at
// once, so a repeated call, as from the destructor, does nothing.
void CtbReceiver::Close() {
  if (!device) return;
  if (window) KillTimer(window, kRcvTimerADC);
  if (power) {
    power = 0;
    ApplyPower();
  }
  delete ranges[0];
  delete ranges[1];
  ranges[0] = ranges[1] = nullptr;
  device->SetCallback(nullptr);
  device->Close();
  device->Release();
  device = nullptr;
  delete[] table;
  table = nullptr;
  tableSize = 0;
  if (window) DestroyWindow(window);
  window = nullptr;
}

bool CtbReceiver::GetDeviceInfo(device_info* out) {
  if (!device || !out) return false;
  *out = info;
  return true;
}

// Connects a channel number with the object that gets its streams; null disconnects it. Numbers
// outside the table are ignored, as they are when looked up.
void CtbReceiver::SetCallbackEntry(uint32_t ddc, IDeviceCallback* target) {
  if (table && ddc < tableSize) table[ddc] = target;
}

IDeviceCallback* CtbReceiver::CallbackEntry(uint32_t ddc) const {
  // The acquire load pairs with the store in SetCallbackEntry: a data thread that sees a new
  // target also sees what was written to it before it was entered.
  return table && ddc < tableSize ? table[ddc].load(std::memory_order_acquire) : nullptr;
}

void CtbReceiver::OnDDC1Stream(IHalvexDevice*, uint32_t ddc, const void* buffer,
                               uint32_t samples, uint32_t bits) {
  if (IDeviceCallback* t = CallbackEntry(ddc)) t->OnDDC1Stream(buffer, samples, bits);
}

void CtbReceiver::OnDDC2Stream(IHalvexDevice*, uint32_t ddc, const float* buffer,
                               uint32_t samples) {
  if (IDeviceCallback* t = CallbackEntry(ddc)) t->OnDDC2Stream(buffer, samples);
}

void CtbReceiver::OnDDC2ProcessedStream(IHalvexDevice*, uint32_t ddc, const float* buffer,
                                        uint32_t samples, float peak, float rms) {
  if (IDeviceCallback* t = CallbackEntry(ddc)) t->OnDDC2ProcessedStream(buffer, samples, peak, rms);
}

void CtbReceiver::OnAudioStream(IHalvexDevice*, uint32_t ddc, uint32_t stage,
                                const float* buffer, uint32_t frames) {
  if (IDeviceCallback* t = CallbackEntry(ddc)) t->OnAudioStream(stage, buffer, frames);
}

uint32_t CtbReceiver::OnAudioPlaybackStream(IHalvexDevice*, uint32_t ddc, float* buffer,
                                            uint32_t frames) {
  IDeviceCallback* t = CallbackEntry(ddc);
  // A channel without a target supplies no frames, so the answer is 0.
  return t ? t->OnAudioPlaybackStream(buffer, frames) : 0;
}

void CtbReceiver::SetPower(bool on) {
  if (!device) return;
  const uint32_t v = on ? 1 : 0;
  if (v == power) return;
  power = v;
  ApplyPower();
}

// Takes the wanted state from the power field and replaces it with the one the card reports. When
// the card stays off, the method returns with powerError set, and neither a notification is sent
// nor a range started.
void CtbReceiver::ApplyPower() {
  if (!device) return;
  if (power) {
    powerError = 0;
    // GetLastError is read right after the failed call, before GetPower can change it.
    if (!device->SetPower(TRUE)) powerError = GetLastError();
    BOOL on = FALSE;
    device->GetPower(&on);
    power = on ? 1 : 0;
    if (!power) {
      // The card is off although SetPower reported success. A code is set all the same, because
      // SaveSettings tells a failed start from a chosen "off" by powerError.
      if (powerError == 0) powerError = ERROR_NOT_READY;
      return;
    }
    Notify(kReceiverEventPower);
    ResetAutoAttenuator();
    // All ranges are started before any channel, and then only the channels that are enabled.
    for (CtbReceiverRange* r : ranges)
      if (r) r->Start();
    for (CtbReceiverRange* r : ranges)
      if (r)
        for (CtbReceiverChannel* c : r->channels)
          if (c->enabled) c->Start();
  } else {
    Notify(kReceiverEventPower);
    for (CtbReceiverRange* r : ranges)
      if (r)
        for (CtbReceiverChannel* c : r->channels) c->Stop();
    // Switching off runs the other way round: first the channels, then each range's DDC, and the
    // card's power last. A negative ddc1Index has no DDC to stop.
    for (CtbReceiverRange* r : ranges)
      if (r && r->ddc1Index >= 0) device->StopDDC(uint32_t(r->ddc1Index));
    device->SetPower(FALSE);
  }
}

void CtbReceiver::SetAttenuatorEnabled(bool on) {
  if (!device) return;
  const uint32_t v = on ? 1 : 0;
  if (v == attenuatorEnabled) return;
  attenuatorEnabled = v;
  ApplyAttenuator();
}

bool CtbReceiver::SetAttenuatorLevel(uint32_t db) {
  if (!device) return false;
  if (db > kMaxAttenuator) {
    Notify(kReceiverEventAttenuator);  // the panel shows the unchanged level again
    return false;
  }
  if (db == attenuatorLevel) return true;
  attenuatorLevel = db;
  ApplyAttenuator();
  return true;
}

bool CtbReceiver::SetAttenuatorAuto(bool on) {
  if (!device) return false;
  const uint32_t v = on ? 1 : 0;
  if (v == attenuatorAuto) return true;
  // Peaks and clip counts gathered earlier must not cause a step right after the mode changes.
  ResetAutoAttenuator();
  attenuatorAuto = v;
  ApplyAttenuator();
  return true;
}

bool CtbReceiver::SetPreamp(bool on) {
  if (!device) return false;
  const uint32_t v = on ? 1 : 0;
  if (v != preamp) {
    preamp = v;
    ApplyPreamp();
  }
  return true;
}

// While the attenuator is disabled the card gets 0 dB but attenuatorLevel keeps its value, so
// enabling it again brings back the old setting. When enabled, the level is read back, as the card
// may choose another. The spectrum compensation of both ranges follows in either case.
void CtbReceiver::ApplyAttenuator() {
  if (!device) return;
  if (attenuatorEnabled) {
    device->SetAttenuator(attenuatorLevel);
    uint32_t level = attenuatorLevel;
    if (device->GetAttenuator(&level)) attenuatorLevel = level;
  } else {
    device->SetAttenuator(0);
  }
  for (CtbReceiverRange* r : ranges)
    if (r) r->UpdateSpectrumCompensation();
  Notify(kReceiverEventAttenuator);
}

void CtbReceiver::ApplyPreamp() {
  if (!device) return;
  device->SetPreamplifier(preamp ? TRUE : FALSE);
  BOOL on = FALSE;
  // If the state cannot be read back, the requested one stays.
  if (device->GetPreamplifier(&on)) preamp = on ? 1 : 0;
  for (CtbReceiverRange* r : ranges)
    if (r) r->UpdateSpectrumCompensation();
  Notify(kReceiverEventPreamp);
}

void CtbReceiver::SetVolume(uint32_t volume) {
  // Clamped before the comparison, so asking for 40 when the volume is already 31 changes nothing.
  if (volume > 31) volume = 31;
  if (volume == masterVolume) return;
  masterVolume = volume;
  for (CtbReceiverRange* r : ranges)
    if (r) r->ApplyVolume();
}

// Starts the automatic control afresh: eight readings below full scale before a step down, and two
// clipping readings ignored before they begin to count.
void CtbReceiver::ResetAutoAttenuator() {
  clipCount = 0;
  quietTicks = 8;
  clipGrace = 2;
  peakMaximum = 0;
}

void CtbReceiver::ProcessADCLevel() {
  if (!device) return;
  int16_t level = 0;
  if (!device->GetADCLevel(&level)) {
    OutputDebugStringA("CtbReceiver::ProcessADCLevel:failed to get ADCLevel\n");
    return;
  }
  OnADCPeak(uint16_t(level));
}

void CtbReceiver::OnADCPeak(uint16_t peak) {
  // Adding 16383, about half the divisor, rounds to the nearest percent: a peak of 163 gives 0 and
  // 164 gives 1.
  const uint32_t percent = (uint32_t(peak) * 100 + 16383) / 32767;
  if (percent != adcPercent) {
    adcPercent = percent;
    Notify(kReceiverEventADCLevel);
  }
  const uint8_t clip = peak >= kADCFullScale ? 1 : 0;
  if (clip != clipping) {
    clipping = clip;
    Notify(kReceiverEventClipping);
  }
  // Level and clipping are reported in manual mode too; only the steps below need the automatic
  // one.
  if (!attenuatorAuto) return;
  if (peak < kADCFullScale) {
    clipCount = 0;
    if (peak > peakMaximum) peakMaximum = peak;
    // Seven of eight readings end here. The eighth passes the highest peak since the last step to
    // StepAttenuator, so one quiet moment between loud ones does not lower the attenuation.
    if (--quietTicks > 0) return;
    StepAttenuator(peakMaximum);
    quietTicks = 8;
    peakMaximum = 0;
  } else {
    if (clipGrace != 0) {
      --clipGrace;
      return;
    }
    // After a reset the first two clipping readings use up the grace and the next two are counted,
    // so the fourth in a row raises the attenuation. A reading below full scale sets the count
    // back to 0 but does not renew the grace.
    if (++clipCount >= 2) {
      StepAttenuator(peak);
      ResetAutoAttenuator();
    }
  }
}

// Moves by 3 dB: up when the peak is at full scale, down when it lies below -10 dB of it, and not
// at all in between.
void CtbReceiver::StepAttenuator(uint16_t peak) {
  if (!attenuatorAuto) return;
  if (peak >= kADCFullScale) {
    if (attenuatorEnabled) {
      const uint32_t next = attenuatorLevel + 3;
      // At the top of the range the level stays, and the card is not written again.
      if (next > kMaxAttenuator) return;
      attenuatorLevel = next;
    } else {
      // Switching on from the disabled state starts at the smallest step, whatever level was
      // stored before.
      attenuatorLevel = 3;
      attenuatorEnabled = 1;
    }
    ApplyAttenuator();
    return;
  }
  if (!attenuatorEnabled) return;
  // A peak of 0 is below every threshold.
  const double dbfs = peak ? 20.0 * log10(double(peak) / kADCFullScale) : -1000.0;
  // -10 dB is about 32% of full scale. Taking away 3 dB then leaves the peak below about -7 dB, so
  // a step down does not lead straight back to clipping.
  if (dbfs >= -10.0) return;
  // At 3 dB or less the attenuator is switched off instead of being set to 0, and the level field
  // keeps its value.
  if (attenuatorLevel <= 3)
    attenuatorEnabled = 0;
  else
    attenuatorLevel -= 3;
  ApplyAttenuator();
}

// Gives each card its own key, named by its serial number. The conversion may fill 15 characters,
// so the last place of the array stays 0. The result is terminated by hand because _snwprintf does
// not do it when the text fills the buffer.
void CtbReceiver::KeyPath(wchar_t* out, size_t size) const {
  wchar_t serial[16] = {};
  MultiByteToWideChar(CP_ACP, 0, info.serial, -1, serial, 15);
  _snwprintf(out, size, L"%ls\\%ls", kReceiversKey, serial);
  out[size - 1] = 0;
}

void CtbReceiver::SaveSettings() {
  if (!device) return;
  wchar_t path[128];
  KeyPath(path, 128);
  CtbRegKey key;
  if (!key.Open(HKEY_CURRENT_USER, path, true)) return;
  // A power-on that failed leaves the operator's choice stored: the next start tries again.
  WriteRegDword(key.Handle(), L"Power", power || powerError ? 1 : 0);
  WriteRegDword(key.Handle(), L"Preamp", preamp ? 1 : 0);
  WriteRegDword(key.Handle(), L"AttenuatorEnabled", attenuatorEnabled ? 1 : 0);
  WriteRegDword(key.Handle(), L"AttenuatorLevel", attenuatorLevel);
  WriteRegDword(key.Handle(), L"AttenuatorAuto", attenuatorAuto ? 1 : 0);
  for (CtbReceiverRange* r : ranges)
    if (r) r->SaveSettings(key.Handle());
}

// Loads everything but the power, which goes to the caller through stored_power and is not applied
// here. With nothing stored the defaults are power on, preamplifier off, and the attenuator off at
// 3 dB.
bool CtbReceiver::LoadSettings(uint32_t* stored_power) {
  if (!device || !stored_power) return false;
  // The card is switched off first, so that channels are not streaming while their settings
  // change.
  if (power) {
    power = 0;
    ApplyPower();
  }
  wchar_t path[128];
  KeyPath(path, 128);
  CtbRegKey key;
  key.Open(HKEY_CURRENT_USER, path, false, KEY_READ);
  HKEY k = key.Handle();
  *stored_power = RegDwordOr(k, L"Power", 1) != 0 ? 1 : 0;
  const uint32_t loaded_preamp = RegDwordOr(k, L"Preamp", 0) != 0 ? 1 : 0;
  attenuatorEnabled = RegDwordOr(k, L"AttenuatorEnabled", 0) != 0 ? 1 : 0;
  attenuatorLevel = RegDwordOr(k, L"AttenuatorLevel", 3);
  if (attenuatorLevel > kMaxAttenuator) attenuatorLevel = kMaxAttenuator;
  attenuatorAuto = RegDwordOr(k, L"AttenuatorAuto", 0) != 0 ? 1 : 0;
  // The ranges read beneath k, so the key may be closed only after this loop.
  for (CtbReceiverRange* r : ranges)
    if (r) r->LoadSettings(k);
  key.Close();
  // The card takes the loaded preamplifier at once, so the field and the card agree.
  preamp = loaded_preamp;
  // Both calls come after the ranges are loaded, because they also update the ranges' spectrum
  // compensation. They notify the listener as well, so it sees the loaded values.
  ApplyPreamp();
  ApplyAttenuator();
  return false;
}

void CtbReceiver::DeleteSettings() {
  if (!device) return;
  CtbRegKey key;
  if (!key.Open(HKEY_CURRENT_USER, kReceiversKey, false)) return;
  wchar_t serial[16] = {};
  MultiByteToWideChar(CP_ACP, 0, info.serial, -1, serial, 15);
  // SHDeleteKeyW also removes what lies beneath the key, where the ranges and channels keep their
  // settings.
  SHDeleteKeyW(key.Handle(), serial);
}

LRESULT CtbReceiver::WindowProc(UINT msg, WPARAM wp, LPARAM lp) {
  // Messages from the data threads name a channel or a recorder; one that has been
  // deleted since the message was sent is skipped.
  auto live_channel = [this](WPARAM p) -> CtbReceiverChannel* {
    // The pointer from the message is only compared with the channels that exist now and is not
    // followed, so an address that matches none does no harm.
    for (CtbReceiverRange* r : ranges)
      if (r)
        for (CtbReceiverChannel* c : r->channels)
          if (reinterpret_cast<WPARAM>(c) == p) return c;
    return nullptr;
  };
  auto recorder_owner = [this](WPARAM p) -> CtbReceiverChannel* {
    for (CtbReceiverRange* r : ranges)
      if (r)
        for (CtbReceiverChannel* c : r->channels)
          if (reinterpret_cast<WPARAM>(c->Recorder()) == p) return c;
    return nullptr;
  };
  switch (msg) {
    case WM_TIMER:
      if (wp == kRcvTimerADC) ProcessADCLevel();
      break;
    case kRcvMsgPreRecord:
      if (CtbReceiverChannel* c = recorder_owner(wp))
        if (IRecorderCallback* l = c->recorder.Listener())
          l->OnRecorderEvent(&c->recorder, kRecorderEventPreRecord, uintptr_t(lp), 0);
      break;
    case kRcvMsgSquelch:
      if (CtbReceiverChannel* c = live_channel(wp)) c->OnSquelchStateChanged(uint32_t(lp), false);
      break;
    case kRcvMsgFileName:
      if (CtbReceiverChannel* c = recorder_owner(wp))
        if (IRecorderCallback* l = c->recorder.Listener()) {
          // The listener gets a local copy, because the writer's threads may change the recorder's
          // name meanwhile. The pointer is good only during the call.
          wchar_t name[260];
          c->recorder.CopyFileName(name, 260);
          l->OnRecorderEvent(&c->recorder, kRecorderEventFileName, uintptr_t(name), 0);
        }
      break;
    case kRcvMsgStopRecording:
      if (CtbReceiverChannel* c = recorder_owner(wp)) {
        // Read before StopRecording, so that a stop message arriving after the recording has
        // already ended is not reported.
        const bool was_recording = c->recording != 0;
        c->StopRecording(uintptr_t(lp));
        // A writer that failed stopped the recording: the operator is told why. A size or
        // time limit stops it quietly (no code).
        if (was_recording && lp != 0)
          if (IRecorderCallback* l = c->recorder.Listener())
            l->OnRecorderEvent(&c->recorder, kRecorderEventStopped, uintptr_t(lp), 0);
      }
      break;
    default:
      break;
  }
  return 0;
}

// Gives the band's edges as the centre minus and plus half the bandwidth: a centre of 100 MHz with
// 20 MHz gives 90 to 110 MHz. Halving is done in whole numbers, so an odd bandwidth loses 1 Hz.
// When there is no receiver or no such range, low and high are left untouched.
bool ReceiverRangeBand(int range, uint64_t* low, uint64_t* high) {
  CtbReceiver* receiver = AppContext.receiver;
  if (receiver == nullptr || range < 0 || range > 1 || receiver->ranges[range] == nullptr) return false;
  const CtbReceiverRange* r = receiver->ranges[range];
  *low = uint64_t(r->centerFrequency) - r->bandwidth / 2;
  *high = uint64_t(r->centerFrequency) + r->bandwidth / 2;
  return true;
}
