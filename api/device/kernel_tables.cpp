// The kernel cells filled while the library loads. The order is fixed: every later step
// reads cpu_features, which the first one writes.
#include "demod/demod_kernels.h"
#include "device/library.h"
#include "dsp/fir_filter.h"
#include "dsp/fm_level_kernels.h"
#include "dsp/vector_ops.h"

void init_kernel_tables() {
  // 1. Processor features, then the vector routine table.
  init_vector_ops();
  // 2. The FIR kernel selector pair.
  fir_kernel_table_init();
  // 3. The FM discriminator and level-meter kernels.
  select_fm_level_kernels();
  // 4. The demodulator kernels.
  select_demodulator_kernels();
}
