// The vector row kernel built for AVX2 (chosen at run time where the processor has it).
#include "app/PanoramaRendererVector.h"

namespace vindral {

namespace panorama_detail {

void StepRowsAvx2(const TickPlan& plan, int32_t first, int32_t count) {
  StepRows(plan, first, count);
}

VectorKernelParts Avx2Parts() {
  return {SampleRows, AdvanceOffsets};
}

} // namespace panorama_detail

} // namespace vindral
