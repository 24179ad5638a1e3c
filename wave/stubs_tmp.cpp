/*
 * Supplies a player factory that creates nothing and returns null.
 */
#include "player.h"
#include "reader.h"
#include "writer.h"
namespace mlv {
IMlvWavePlayer* NewPlayer() { return nullptr; }
}
