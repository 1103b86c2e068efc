// The vector row kernel built for the base x86-64 set (SSE2), so it runs on every processor this
// program runs on.
#include "app/PanoramaRendererVector.h"

namespace vindral {

namespace panorama_detail {

void StepRowsVector(const TickPlan& plan, int32_t first, int32_t count) {
  StepRows(plan, first, count);
}

VectorKernelParts VectorParts() {
  return {SampleRows, AdvanceOffsets};
}

} // namespace panorama_detail

} // namespace vindral
