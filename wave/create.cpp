/*
 * Creates the library's writer, reader or player from a type number and reports the outcome as the
 * last error. Refused arguments leave *out untouched; a failed creation sets it to null.
 */
#include <windows.h>

#include <new>

#include "guard.h"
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
  void* object = mlv::guarded<void*>(nullptr, [&]() -> void* {
    switch (type) {
      case kMlvWaveTypeFileWriter:
        // Cast to the interface before it becomes void*, because callers cast the void* straight
        // back to that interface.
        return static_cast<IMlvWaveFileWriter*>(new (std::nothrow) mlv::TMlvWaveFileWriter());
      case kMlvWaveTypeFileReader:
        return static_cast<IMlvWaveFileReader*>(new (std::nothrow) mlv::TMlvWaveFileReader());
      default:
        return mlv::NewPlayer();
    }
  });
  *out = object;
  if (!object) {
    SetLastError(ERROR_OUTOFMEMORY);
    return 0;
  }
  SetLastError(0);
  return 1;
}
