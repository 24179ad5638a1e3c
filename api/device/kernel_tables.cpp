// The kernel cells filled while the library loads. The order is fixed: every later step
// reads cpu_features, which the first one writes.
#include "device/library.h"
#include "dsp/cpu_features.h"

void init_kernel_tables() {
  // 1. Processor features (and, with them, the vector routine table).
  detect_cpu_features();
  // 2. The FIR kernel selector pair.
  // 3. The FM discriminator and level-meter kernels.
  // 4. The demodulator kernels.
}
