// The operations common to every use of the decompression object that need only its memory
// manager: table allocation, destruction and abort.

#include "JdThreads.h"

namespace vindral {

QuantTable* AllocQuantTable(DecompressInfo* info) {
  auto* table =
      static_cast<QuantTable*>(info->Mem->AllocSmall(info, PoolPermanent, sizeof(QuantTable)));
  table->SentTable = false;
  return table;
}

HuffTable* AllocHuffTable(DecompressInfo* info) {
  auto* table =
      static_cast<HuffTable*>(info->Mem->AllocSmall(info, PoolPermanent, sizeof(HuffTable)));
  table->SentTable = false;
  return table;
}

// Releases every pool and the manager itself, once the image's decode threads have stopped;
// harmless on an object already destroyed.
void DestroyDecompress(DecompressInfo* info) {
  if (info->Mem != nullptr) {
    StopDecodeThreads(info);
    info->Mem->SelfDestruct(info);
  }
  info->Mem = nullptr;
  info->GlobalState = 0;
}

// Abandons the current image: its decode threads stop and the image pool goes, the permanent
// pool (tables, marker reader, input controller) stays. An object already destroyed has nothing to
// release and stays so.
void AbortDecompress(DecompressInfo* info) {
  if (info->Mem == nullptr) return;
  StopDecodeThreads(info);
  info->Mem->FreePool(info, PoolImage);
  info->GlobalState = info->IsDecompressor ? StateStart : StateCompressorIdle;
}

} // namespace vindral
