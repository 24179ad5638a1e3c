/*
 * Routes the audio streams of the application to one chosen wave output device. The manager owns
 * the device, a reference to its id and the streams, while each stream owns a dispatcher that the
 * current device made for it. Calls on a stream are forwarded to its dispatcher under the stream's
 * lock, which lets SetDevice exchange dispatchers while the stream pointers stay valid. A stream
 * without a dispatcher drops its audio.
 */
#include "audio_output.h"

#include <algorithm>

#include "controls/ctb_registry.h"
#include "receiver/registry_values.h"
#include "receiver/waveout_output.h"

TAudioOutputStream::TAudioOutputStream(TAudioOutputManager* owner, const char* stream_name)
    : manager(owner), name(stream_name ? stream_name : "") {
  InitializeCriticalSection(&lock);
}

TAudioOutputStream::~TAudioOutputStream() {
  Lock();
  delete dispatcher;
  dispatcher = nullptr;
  Unlock();
  DeleteCriticalSection(&lock);
}

void TAudioOutputStream::Configure(uint32_t frames, uint32_t, uint32_t pre, uint32_t maximum) {
  const uint32_t max_blocks = maximum == 0 ? 1 : std::min(maximum, kMaxBlocks);
  uint32_t pre_blocks = std::min(pre, kMaxBlocks);
  // A prebuffer above the queue limit could never fill: 8 blocks with a maximum of 5 become 4.
  if (pre_blocks > max_blocks) pre_blocks = max_blocks - 1;
  // Unchanged settings leave the dispatcher alone. The first call gets past this check, as
  // bufferCount starts at 5, not kMaxBlocks.
  if (sampleRate == 48000 && blockFrames == frames && bufferCount == kMaxBlocks &&
      prebuffer == pre_blocks && maxQueued == max_blocks)
    return;
  sampleRate = 48000;
  blockFrames = frames;
  bufferCount = kMaxBlocks;
  prebuffer = pre_blocks;
  maxQueued = max_blocks;
  Lock();
  if (dispatcher) dispatcher->Configure(48000, frames, kMaxBlocks, pre_blocks, max_blocks);
  Unlock();
}

bool TAudioOutputStream::Open() {
  Lock();
  const bool ok = dispatcher && dispatcher->Open();
  Unlock();
  return ok;
}

void TAudioOutputStream::Close() {
  Lock();
  if (dispatcher) dispatcher->Close();
  Unlock();
}

void TAudioOutputStream::Write(const float* block, uint32_t frames) {
  Lock();
  if (dispatcher) dispatcher->Write(block, frames);
  Unlock();
}

void TAudioOutputStream::SetMuted(bool on) {
  Lock();
  // Kept on the stream even when there is no dispatcher to tell.
  muted = on ? 1 : 0;
  if (dispatcher) dispatcher->SetMuted(on);
  Unlock();
}

TAudioOutputManager* AudioOutputManager = nullptr;

TAudioOutputManager::TAudioOutputManager()
    : deviceId(new TWaveOutDeviceId(-1)), device(new TWaveOutDevice(-1)) {}

TAudioOutputManager::~TAudioOutputManager() {
  // Dispatchers go before the device that made them, and the streams last. Stream pointers held
  // elsewhere end here.
  for (TAudioOutputStream* s : streams) {
    s->Lock();
    delete s->dispatcher;
    s->dispatcher = nullptr;
    s->Unlock();
  }
  delete device;
  device = nullptr;
  if (deviceId) deviceId->Release();
  deviceId = nullptr;
  for (TAudioOutputStream* s : streams) delete s;
  streams.clear();
}

// The manager keeps ownership of the returned stream. Without a device it is created all the same,
// with no dispatcher.
TAudioOutputStream* TAudioOutputManager::CreateStream(const char* stream_name) {
  TAudioOutputStream* s = new TAudioOutputStream(this, stream_name);
  TAudioOutputDispatcher* d = device ? device->CreateDispatcher(s) : nullptr;
  s->Lock();
  delete s->dispatcher;
  s->dispatcher = d;
  s->Unlock();
  streams.push_back(s);
  return s;
}

bool TAudioOutputManager::SetDevice(TAudioOutputDeviceId* id) {
  if (!id) return true;
  if (deviceId && deviceId->Equals(id)) {
    // The caller's reference is used up here too, though the id is not kept.
    id->Release();
    return true;
  }
  if (deviceId) deviceId->Release();
  deviceId = id;
  // First pass: every old dispatcher is gone before its device is deleted. A Write arriving in
  // between finds null and drops its block.
  for (TAudioOutputStream* s : streams) {
    s->Lock();
    if (s->dispatcher) s->dispatcher->Close();
    delete s->dispatcher;
    s->dispatcher = nullptr;
    s->Unlock();
  }
  delete device;
  device = id->CreateDevice();
  for (TAudioOutputStream* s : streams) {
    TAudioOutputDispatcher* d = device ? device->CreateDispatcher(s) : nullptr;
    s->Lock();
    s->dispatcher = d;
    s->Unlock();
  }
  return true;
}

void LoadAudioOutputSettings(TAudioOutputManager& manager) {
  CtbRegKey key;
  // Without the key, the manager keeps the device it already has.
  if (!key.Open(HKEY_CURRENT_USER, L"Software\\Corvalen\\Halvex\\UI\\AudioOutput", false, KEY_READ))
    return;
  uint32_t mode = 0;
  ReadRegDword(key.Handle(), L"OutputMode", &mode);  // read, not used
  char name[1025];
  key.ReadString(L"Device", name, sizeof(name), "Wave Mapper");
  int index = FindWaveOutDevice(name);
  // An index past the present devices falls back to -1, the wave mapper.
  if (index >= int(waveOutGetNumDevs())) index = -1;
  // The new id starts with one reference, which SetDevice takes over.
  manager.SetDevice(new TWaveOutDeviceId(index));
}
