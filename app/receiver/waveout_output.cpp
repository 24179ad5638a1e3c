/*
 * Plays stereo float blocks through the Windows waveOut API and translates between device indexes
 * and names. A device object creates dispatchers and keeps a list of the live ones; each
 * dispatcher owns one open handle and a fixed set of prepared buffers. Write copies a block into a
 * free buffer and queues it, and the sound system's callback brings the buffer back through a
 * small link object. The dispatcher's lock guards the free list, the queue count and the prebuffer
 * countdown. waveOutReset is called without that lock, because the callbacks it causes take it.
 * Write does nothing until Open has succeeded, and Configure closes the device, so Open must
 * follow it.
 */
#include "waveout_output.h"

#include <initguid.h>
#include <mmdeviceapi.h>
#include <functiondiscoverykeys_devpkey.h>
#include <setupapi.h>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>

#include "receiver/thread_join.h"

#include "receiver/critical_hold.h"

namespace {

constexpr UINT kQueryEndpointIdSize = 2066;  // DRV_QUERYFUNCTIONINSTANCEIDSIZE
constexpr UINT kQueryEndpointId = 2065;      // DRV_QUERYFUNCTIONINSTANCEID
const char kVirtualCard[] = "Corvalen Virtual Sound Card";
const GUID kVirtualCardInterface = {0xB029D310, 0x284D, 0x4F05,
                                    {0x9A, 0xFF, 0xD9, 0x93, 0x70, 0x7A, 0xED, 0xC4}};
const char* const kVirtualCardSides[2] = {"%s\\b029d310-284d-4f05-9aff-d993707aedc4",
                                          "%s\\0d13c528-a6fc-47f1-8fee-c5dd46f1fbb1"};

// Converts to the ANSI code page. Null gives an empty string, and text too long for the buffer is
// cut, with the last byte forced to zero so that the result still ends.
std::string Narrow(const wchar_t* text) {
  char buffer[1024] = {};
  if (!text || WideCharToMultiByte(CP_ACP, 0, text, -1, buffer, sizeof(buffer), nullptr, nullptr) <= 0)
    buffer[sizeof(buffer) - 1] = 0;
  return buffer;
}

// The endpoint's friendly name through Core Audio; empty when there is none.
std::string EndpointName(int index) {
  ULONG bytes = 0;
  // The size is asked for first, in bytes rather than characters. A driver without an endpoint id
  // ends the search here, and callers fall back on ProductName.
  if (waveOutMessage(reinterpret_cast<HWAVEOUT>(static_cast<UINT_PTR>(index)), kQueryEndpointIdSize,
                     reinterpret_cast<DWORD_PTR>(&bytes), 0) != MMSYSERR_NOERROR ||
      bytes == 0)
    return std::string();
  // One extra zeroed element keeps the id terminated whatever the driver writes within the given
  // size.
  std::vector<wchar_t> id(bytes / sizeof(wchar_t) + 1, L'\0');
  if (waveOutMessage(reinterpret_cast<HWAVEOUT>(static_cast<UINT_PTR>(index)), kQueryEndpointId,
                     reinterpret_cast<DWORD_PTR>(id.data()), bytes) != MMSYSERR_NOERROR)
    return std::string();
  std::string name;
  IMMDeviceEnumerator* enumerator = nullptr;
  // COM must be initialised on the calling thread; otherwise this fails and the name comes back
  // empty.
  if (FAILED(CoCreateInstance(__uuidof(MMDeviceEnumerator), nullptr, CLSCTX_ALL,
                              __uuidof(IMMDeviceEnumerator), reinterpret_cast<void**>(&enumerator))))
    return name;
  IMMDevice* endpoint = nullptr;
  if (SUCCEEDED(enumerator->GetDevice(id.data(), &endpoint))) {
    IPropertyStore* store = nullptr;
    if (SUCCEEDED(endpoint->OpenPropertyStore(STGM_READ, &store))) {
      PROPVARIANT value;
      PropVariantInit(&value);
      if (SUCCEEDED(store->GetValue(PKEY_Device_FriendlyName, &value)) && value.vt == VT_LPWSTR)
        name = Narrow(value.pwszVal);
      PropVariantClear(&value);
      store->Release();
    }
    endpoint->Release();
  }
  enumerator->Release();
  return name;
}

// The fallback name. The API's fixed field holds 31 characters at most, so longer names arrive
// cut.
std::string ProductName(int index) {
  WAVEOUTCAPSA caps = {};
  if (waveOutGetDevCapsA(UINT_PTR(index), &caps, sizeof(caps)) != MMSYSERR_NOERROR) return std::string();
  return caps.szPname;
}


// A query only: no device is opened, which is why no handle is passed. Index -1 becomes
// WAVE_MAPPER in the cast.
bool FormatAccepted(int index, bool pcm16, uint32_t rate) {
  WAVEFORMATEX f = WaveOutFormat(pcm16, rate);
  return waveOutOpen(nullptr, UINT(index), &f, 0, 0, WAVE_FORMAT_QUERY) == MMSYSERR_NOERROR;
}

}  // namespace

// Scales by 32767 and clamps, so 1.0 gives 32767, -1.0 gives -32767 and 1.5 gives 32767. NaN fails
// both range comparisons and is caught by v != v, which makes it silence instead of an undefined
// conversion. count is in samples, not frames.
void FloatToPcm16(int16_t* out, const float* in, uint32_t count) {
  for (uint32_t i = 0; i < count; ++i) {
    const float v = rintf(in[i] * 32767.0f);
    out[i] = int16_t(v >= 32767.0f ? 32767 : v <= -32768.0f ? -32768 : v != v ? 0 : int(v));
  }
}

// The block align and byte rate must agree with the other fields or drivers refuse the format. At
// 48000 Hz, float gives 8 bytes a frame and 384000 bytes a second; 16-bit gives 4 and 192000.
WAVEFORMATEX WaveOutFormat(bool pcm16, uint32_t rate) {
  WAVEFORMATEX f = {};
  f.wFormatTag = pcm16 ? WAVE_FORMAT_PCM : 3;  // 3: IEEE float
  f.nChannels = 2;
  f.wBitsPerSample = pcm16 ? 16 : 32;
  f.nBlockAlign = pcm16 ? 4 : 8;
  f.nSamplesPerSec = rate;
  f.nAvgBytesPerSec = rate * f.nBlockAlign;
  return f;
}

std::string GetWaveOutDeviceName(int index) {
  if (index == -1) return "Wave Mapper";
  std::string name = EndpointName(index);
  if (name.empty()) name = ProductName(index);
  if (name.empty()) name = "Wave Mapper";
  return name;
}

// Tries names in the same order as GetWaveOutDeviceName, so a name from there finds its device
// again, ignoring case. Of several devices with one name the first wins. An unknown name gives -1,
// the same as the mapper, so callers cannot tell the two apart. The "WaveOut: " prefix of a
// device's name is not stripped here.
int FindWaveOutDevice(const char* name) {
  if (!name || _stricmp(name, "Wave Mapper") == 0) return -1;
  const UINT n = waveOutGetNumDevs();
  for (UINT i = 0; i < n; ++i) {
    std::string candidate = EndpointName(int(i));
    if (candidate.empty()) candidate = ProductName(int(i));
    if (_stricmp(candidate.c_str(), name) == 0) return int(i);
  }
  return -1;
}

// Ids and devices.

TAudioOutputDevice* TWaveOutDeviceId::CreateDevice() { return new TWaveOutDevice(index); }

bool TWaveOutDeviceId::Equals(const TAudioOutputDeviceId* other) const {
  // The kind is compared before the cast, which is valid only for an id of this same type.
  if (!other || other->kind != kind) return false;
  return static_cast<const TWaveOutDeviceId*>(other)->index == index;
}

TWaveOutDevice::TWaveOutDevice(int device_index) : index(device_index) {
  name = "WaveOut: " + GetWaveOutDeviceName(device_index);
}

TWaveOutDevice::~TWaveOutDevice() = default;

bool TWaveOutDevice::SupportsRate(uint32_t rate) {
  return FormatAccepted(index, false, rate) || FormatAccepted(index, true, rate);
}

// A stream's current rate counts before the dispatcher's own copy, which was taken when the
// dispatcher was made or configured.
bool TWaveOutDevice::SupportsStreams() {
  for (TWaveOutDispatcher* d : dispatchers)
    if (!SupportsRate(d->stream ? d->stream->sampleRate : d->sampleRate)) return false;
  return true;
}

TAudioOutputDispatcher* TWaveOutDevice::CreateDispatcher(TAudioOutputStream* stream) {
  return new TWaveOutDispatcher(this, stream);
}

void TWaveOutDevice::Register(TWaveOutDispatcher* d) { dispatchers.push_back(d); }

void TWaveOutDevice::Unregister(TWaveOutDispatcher* d) {
  dispatchers.erase(std::remove(dispatchers.begin(), dispatchers.end(), d), dispatchers.end());
}

// Dispatcher.

TWaveOutDispatcher::TWaveOutDispatcher(TWaveOutDevice* owner, TAudioOutputStream* s)
    : stream(s), device(owner), index(owner ? owner->index : -1) {
  // Without a stream the block size starts at 0, so Configure has to supply one before blocks can
  // carry sound.
  sampleRate = s ? s->sampleRate : 48000;
  blockFrames = s ? s->blockFrames : 0;
  bufferCount = s ? s->bufferCount : 5;
  prebuffer = s ? s->prebuffer : 3;
  maxQueued = s ? s->maxQueued : 5;
  InitializeCriticalSection(&lock);
  if (device) device->Register(this);
}

TWaveOutDispatcher::~TWaveOutDispatcher() {
  // Closing comes first: callbacks may still arrive until it is done, and they use the lock
  // deleted below.
  Close();
  if (device) device->Unregister(this);
  DeleteCriticalSection(&lock);
}

int32_t TWaveOutDispatcher::Queued() {
  CriticalHold hold(lock);
  return queued;
}

// The settings are stored even when the result is false; that result only tells whether the device
// takes the rate in float or 16-bit form.
bool TWaveOutDispatcher::Configure(uint32_t rate, uint32_t frames, uint32_t buffers,
                                   uint32_t pre, uint32_t maximum) {
  Close();
  sampleRate = rate;
  blockFrames = frames;
  bufferCount = std::min(buffers, kMaxBuffers);
  prebuffer = pre;
  maxQueued = maximum;
  return FormatAccepted(index, false, rate) || FormatAccepted(index, true, rate);
}

void TWaveOutDispatcher::OpenSideFiles() {
  WAVEOUTCAPSA caps = {};
  if (waveOutGetDevCapsA(UINT_PTR(index), &caps, sizeof(caps)) != MMSYSERR_NOERROR) return;
  if (_strnicmp(caps.szPname, kVirtualCard, strlen(kVirtualCard)) != 0 &&
      !strstr(caps.szPname, "Corvalen Virtual"))
    return;
  HDEVINFO set = SetupDiGetClassDevsA(&kVirtualCardInterface, nullptr, nullptr,
                                      DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
  if (set == INVALID_HANDLE_VALUE) return;
  SP_DEVICE_INTERFACE_DATA data = {};
  data.cbSize = sizeof(data);
  if (SetupDiEnumDeviceInterfaces(set, nullptr, &kVirtualCardInterface, 0, &data)) {
    DWORD need = 0;
    // This call is expected to fail; it is made only to learn the size needed.
    SetupDiGetDeviceInterfaceDetailA(set, &data, nullptr, 0, &need, nullptr);
    std::vector<uint8_t> buffer(need + sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A));
    auto* detail = reinterpret_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_A*>(buffer.data());
    // The API wants the size of the fixed structure here, not that of the whole buffer.
    detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A);
    if (need && SetupDiGetDeviceInterfaceDetailA(set, &data, detail, need, nullptr, nullptr)) {
      for (int i = 0; i < 2; ++i) {
        char path[1024];
        snprintf(path, sizeof(path), kVirtualCardSides[i], detail->DevicePath);
        side[i] = CreateFileA(path, GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
      }
      // When the second path cannot be opened, the first is given up as well.
      if (side[1] == INVALID_HANDLE_VALUE) CloseSideFiles();
    }
  }
  SetupDiDestroyDeviceInfoList(set);
}

void TWaveOutDispatcher::CloseSideFiles() {
  for (HANDLE& h : side) {
    if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
    h = INVALID_HANDLE_VALUE;
  }
}

bool TWaveOutDispatcher::Open() {
  if (open) return true;
  OpenSideFiles();
  queued = 0;
  paused = stream && stream->paused;
  muted = stream && stream->muted;
  pcm16 = false;
  WAVEFORMATEX f = WaveOutFormat(false, sampleRate);
  // Callbacks get this link instead of the dispatcher, so that Close can detach the dispatcher
  // from callbacks that come late.
  link = new TWaveOutLink;
  link->target = this;
  if (waveOutOpen(&handle, UINT(index), &f, reinterpret_cast<DWORD_PTR>(WaveOutProc),
                  reinterpret_cast<DWORD_PTR>(link), CALLBACK_FUNCTION) != MMSYSERR_NOERROR) {
    // Float was refused; 16-bit is the second choice, and Write then converts each block.
    pcm16 = true;
    f = WaveOutFormat(true, sampleRate);
    if (waveOutOpen(&handle, UINT(index), &f, reinterpret_cast<DWORD_PTR>(WaveOutProc),
                    reinterpret_cast<DWORD_PTR>(link), CALLBACK_FUNCTION) != MMSYSERR_NOERROR) {
      handle = nullptr;
      delete link;
      link = nullptr;
      CloseSideFiles();
      return false;
    }
  }
  // Manual reset and signalled from the start, since nothing is queued: closing a device that
  // never got a block does not wait.
  drained = CreateEventW(nullptr, TRUE, TRUE, nullptr);
  if (!drained || !AllocateBuffers()) {
    FreeBuffers();
    waveOutClose(handle);
    handle = nullptr;
    delete link;
    link = nullptr;
    if (drained) CloseHandle(drained);
    drained = nullptr;
    CloseSideFiles();
    return false;
  }
  if (paused) {
    waveOutPause(handle);
  } else {
    countdown = int32_t(prebuffer);
    // The device is held until Write has queued the prebuffer; with a prebuffer of 0 it runs at
    // once.
    if (countdown != 0) waveOutPause(handle);
  }
  open = true;
  return true;
}

bool TWaveOutDispatcher::AllocateBuffers() {
  const uint32_t data_bytes = blockFrames * (pcm16 ? 4 : 8);
  for (uint32_t i = 0; i < bufferCount; ++i) {
    // Header and samples share one allocation, so freeing the header frees both. Zeroed memory
    // also gives waveOutPrepareHeader the cleared flags it requires. A float block of 2432 frames
    // takes 19456 bytes after the header.
    uint8_t* memory = static_cast<uint8_t*>(calloc(1, sizeof(WAVEHDR) + data_bytes));
    if (!memory) return false;
    WAVEHDR* h = reinterpret_cast<WAVEHDR*>(memory);
    h->lpData = reinterpret_cast<LPSTR>(memory + sizeof(WAVEHDR));
    h->dwBufferLength = data_bytes;
    if (waveOutPrepareHeader(handle, h, sizeof(WAVEHDR)) != MMSYSERR_NOERROR) {
      free(memory);
      // Buffers made so far stay in the list, and Open releases them through FreeBuffers.
      return false;
    }
    allBuffers.push_back(h);
    freeBuffers.Push(h);
  }
  return true;
}

// Must run before waveOutClose, as unpreparing needs the open handle, and only when the sound
// system holds none of the buffers.
void TWaveOutDispatcher::FreeBuffers() {
  for (WAVEHDR* h : allBuffers) {
    if (handle) waveOutUnprepareHeader(handle, h, sizeof(WAVEHDR));
    free(h);
  }
  allBuffers.clear();
  freeBuffers.Clear();
}

void TWaveOutDispatcher::Close() {
  if (!open) return;
  if (stream) stream->Lock();
  open = false;  // no Write runs past this point
  if (stream) stream->Unlock();
  waveOutReset(handle);
  // The handle waited on is an event, not a thread. OnWaveOutDone sets it when the last queued
  // buffer is back, which the reset above brings about.
  if (!JoinThreadWithin(drained, kThreadStopLimitMs, "sound output (its buffers never came back)")) {
    // The sound system still holds buffers: they, the device and the link stay to the end
    // of the process, and a late callback finds no dispatcher.
    AcquireSRWLockExclusive(&link->lock);
    link->target = nullptr;
    ReleaseSRWLockExclusive(&link->lock);
    allBuffers.clear();
    freeBuffers.Clear();
  } else {
    FreeBuffers();
    waveOutClose(handle);
    delete link;
    CloseHandle(drained);
  }
  link = nullptr;
  handle = nullptr;
  drained = nullptr;
  CloseSideFiles();
}

void TWaveOutDispatcher::Write(const float* block, uint32_t frames) {
  if (!open || !block || frames == 0) return;
  EnterCriticalSection(&lock);
  if (muted) {
    LeaveCriticalSection(&lock);
    return;
  }
  // Judged before this block is added: with a limit of 5, a queue of 5 is kept and one of 6 is
  // thrown away.
  const bool reset = !(stream && stream->noDrop) && queued > int32_t(maxQueued);
  WAVEHDR* h = freeBuffers.Pop();
  // With every buffer in use the block is dropped; Write does not wait for one to return.
  if (!h) {
    LeaveCriticalSection(&lock);
    return;
  }
  // Only the frames that came: a short block plays short, with nothing from past its end.
  const uint32_t samples = std::min(frames, blockFrames) * 2;
  if (pcm16) {
    FloatToPcm16(reinterpret_cast<int16_t*>(h->lpData), block, samples);
  } else {
    memcpy(h->lpData, block, size_t(samples) * sizeof(float));
  }
  h->dwBufferLength = samples * (pcm16 ? 2 : 4);
  // Clears the done mark of the last round but keeps the prepared one, so the buffer can be queued
  // again without preparing it anew.
  h->dwFlags = WHDR_PREPARED;
  // An empty queue means a first block or an underrun, so playback is held again. With a prebuffer
  // of 3, this block and the next two take the countdown from 3 to 0, and the third restarts the
  // device. The block is counted before waveOutWrite, since its callback may come before that call
  // returns.
  if (queued++ == 0) {
    countdown = int32_t(prebuffer);
    if (countdown != 0) waveOutPause(handle);
    ResetEvent(drained);
  }
  LeaveCriticalSection(&lock);
  // The new block was taken off the free list but not yet handed to the device, so the reset does
  // not touch it.
  if (reset) {
    waveOutReset(handle);
    // The queue was thrown away: wait for the prebuffer again, as after an underrun.
    EnterCriticalSection(&lock);
    countdown = int32_t(prebuffer);
    if (countdown != 0) waveOutPause(handle);
    LeaveCriticalSection(&lock);
  }
  const MMRESULT written = waveOutWrite(handle, h, sizeof(WAVEHDR));
  EnterCriticalSection(&lock);
  // No callback comes for a refused buffer, so its return and the count are settled here.
  if (written != MMSYSERR_NOERROR) {
    freeBuffers.Push(h);
    if (--queued == 0) SetEvent(drained);
  } else if (!paused && countdown > 0) {
    if (--countdown == 0) waveOutRestart(handle);
  }
  LeaveCriticalSection(&lock);
}

// Runs on the sound system's callback, both for buffers played to the end and for those a reset
// returns.
void TWaveOutDispatcher::OnWaveOutDone(WAVEHDR* h) {
  EnterCriticalSection(&lock);
  freeBuffers.Push(h);
  if (--queued <= 0) {
    queued = 0;
    if (drained) SetEvent(drained);
  }
  LeaveCriticalSection(&lock);
}

void CALLBACK TWaveOutDispatcher::WaveOutProc(HWAVEOUT, UINT msg, DWORD_PTR instance, DWORD_PTR p1,
                                              DWORD_PTR) {
  if (msg != WOM_DONE || !instance) return;
  auto* link = reinterpret_cast<TWaveOutLink*>(instance);
  // Held shared for the whole call, so Close, which takes it exclusively to clear the target,
  // waits until a running callback is finished with the dispatcher.
  AcquireSRWLockShared(&link->lock);
  if (link->target) link->target->OnWaveOutDone(reinterpret_cast<WAVEHDR*>(p1));
  ReleaseSRWLockShared(&link->lock);
}

void TWaveOutDispatcher::Pause() {
  if (!open) return;
  {
    CriticalHold hold(lock);
    // The flag is set before the device is paused; the other way round, a Write finishing its
    // countdown in between could restart it.
    paused = true;
  }
  waveOutPause(handle);
}

void TWaveOutDispatcher::Resume() {
  if (!open) return;
  CriticalHold hold(lock);
  paused = false;
  countdown = int32_t(prebuffer);
  if (prebuffer == 0) waveOutRestart(handle);
}

void TWaveOutDispatcher::Flush() {
  if (!open) return;
  waveOutReset(handle);
  CriticalHold hold(lock);
  if (prebuffer != 0) {
    waveOutPause(handle);
    countdown = int32_t(prebuffer);
  }
}

void TWaveOutDispatcher::SetMuted(bool m) {
  if (!open) {
    muted = m;
    return;
  }
  {
    CriticalHold hold(lock);
    muted = m;
    // Muting emptied the queue, so sound waits for a full prebuffer again.
    if (!m) {
      countdown = int32_t(prebuffer);
      if (countdown != 0) waveOutPause(handle);
    }
  }
  // The flag is already up, so blocks that reach Write from now on are dropped while the queue
  // empties.
  if (m) waveOutReset(handle);
}

uint32_t TWaveOutDispatcher::GetQueuedMilliseconds() {
  CriticalHold hold(lock);
  if (sampleRate == 0) return 0;
  // Counts every queued block as full length, including the one playing, so the result is an upper
  // bound. Three blocks of 2432 frames at 48000 Hz give 152 ms.
  return uint32_t(uint64_t(std::max(queued, 0)) * blockFrames * 1000 / sampleRate);
}

void TWaveOutDispatcher::UpdateLimits() {
  // Decided under the lock but carried out after it is released, because the returning buffers
  // need the lock in OnWaveOutDone.
  bool reset = false;
  {
    CriticalHold hold(lock);
    if (stream) {
      prebuffer = stream->prebuffer;
      maxQueued = stream->maxQueued;
    }
    if (open && !muted) {
      if (queued < int32_t(prebuffer)) {
        waveOutPause(handle);
        countdown = int32_t(prebuffer);
      }
      reset = int32_t(maxQueued) < queued && !(stream && stream->noDrop);
    }
  }
  if (reset) waveOutReset(handle);
}
