#include <windows.h>

#include <new>

#include "mlvwave.h"
#include "player.h"
#include "reader.h"
#include "writer.h"

namespace mlv {
HINSTANCE g_module = nullptr;
}

extern "C" int MLVWAVE_CALL CreateInstance(uint32_t type, void** out) {
  if (!out || (type != kMlvWaveTypeFileWriter && type != kMlvWaveTypeFileReader &&
               type != kMlvWaveTypePlayer)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  void* object = nullptr;
  switch (type) {
    case kMlvWaveTypeFileWriter:
      object = static_cast<IMlvWaveFileWriter*>(new (std::nothrow) mlv::TMlvWaveFileWriter());
      break;
    case kMlvWaveTypeFileReader:
      object = static_cast<IMlvWaveFileReader*>(new (std::nothrow) mlv::TMlvWaveFileReader());
      break;
    default:
      object = mlv::NewPlayer();
      break;
  }
  *out = object;
  if (!object) {
    SetLastError(ERROR_OUTOFMEMORY);
    return 0;
  }
  SetLastError(0);
  return 1;
}
