#pragma once
// A sized target that takes every byte and keeps none, for the benchmarks: a decode without its
// output's memory or a disk, as the command-line tool writes a file.

#include "wrbmp.h"

#include <benchmark/benchmark.h>

#include <cstdint>

namespace vindral {

class DiscardingTarget : public BmpSizedTarget {
public:
  int64_t Read(void*, int64_t) override { return 0; }
  int64_t Write(const void* buffer, int64_t count) override {
    benchmark::DoNotOptimize(buffer);
    return count;
  }
  int64_t Size() const override { return size_; }
  int64_t Position() const override { return 0; }
  void SetPosition(int64_t) override {}
  void SetSize(int64_t size) override { size_ = size; }

private:
  int64_t size_ = 0; // the size the writer gave it
};

} // namespace vindral
