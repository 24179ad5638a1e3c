#include "player.h"
#include "reader.h"
#include "writer.h"
namespace mlv {
TFileWriter* NewMvwWriter(TMlvWaveFileWriter*) { return nullptr; }
TFileWriter* NewCvwWriter(TMlvWaveFileWriter*) { return nullptr; }
TFileReader* NewMvwReader(TMlvWaveFileReader*) { return nullptr; }
TFileReader* NewCvwReader(TMlvWaveFileReader*) { return nullptr; }
IMlvWavePlayer* NewPlayer() { return nullptr; }
}
