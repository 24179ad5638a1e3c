// The wave player object (type 30211).
#pragma once
#include "mlvwave.h"

namespace mlv {
IMlvWavePlayer* NewPlayer();
}
