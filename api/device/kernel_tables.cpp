// The kernel cells filled while the library loads. The order is fixed: every later step
// reads cpu_features, which the first one writes.
#include "device/library.h"
#include "dsp/vector_ops.h"

void init_kernel_tables() {
  // 1. Processor features, then the vector routine table.
  init_vector_ops();
  // 2. The FIR kernel selector pair.
  // 3. The FM discriminator and level-meter kernels.
  // 4. The demodulator kernels.
}
