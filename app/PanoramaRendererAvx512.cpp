// The vector row kernel built for AVX-512F (chosen at run time where the processor has it).
#include "app/PanoramaRendererVector.h"

namespace vindral {

namespace panorama_detail {

void StepRowsAvx512(const TickPlan& plan, int32_t first, int32_t count) {
  StepRows(plan, first, count);
}

VectorKernelParts Avx512Parts() {
  return {SampleRows, AdvanceOffsets};
}

} // namespace panorama_detail

} // namespace vindral
