// A DEM of more than 2^32 cells, each dimension well within an int: element
// offsets and march strides must be computed in 64 bits, by the reference
// kernel and by the kernel that ships. The arrays are
// sparse anonymous mappings, so only the pages the kernel touches (one row
// and its neighbours) ever take memory.
#include <gtest/gtest.h>
#include <sys/mman.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "geomorphon_fast.h"
#include "geomorphon_worker.h"
#include "kernel_input.h"
#include "landform_tables.h"
#include "run_setup.h"

namespace {

class SparseMatrix {
 public:
  SparseMatrix(std::size_t nrow, std::size_t ncol) : nrow_(nrow), ncol_(ncol), bytes_(nrow * ncol * sizeof(double)) {
    void* p = mmap(nullptr, bytes_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    data_ = p == MAP_FAILED ? nullptr : static_cast<double*>(p);
  }
  ~SparseMatrix() {
    if (data_ != nullptr) munmap(data_, bytes_);
  }
  SparseMatrix(const SparseMatrix&) = delete;
  SparseMatrix& operator=(const SparseMatrix&) = delete;

  bool ok() const { return data_ != nullptr; }
  MatrixView view() const { return MatrixView(data_, nrow_, ncol_); }
  // element (i, j) addressed independently of the view under test
  double& at(std::size_t i, std::size_t j) { return data_[i + j * nrow_]; }

 private:
  std::size_t nrow_;
  std::size_t ncol_;
  std::size_t bytes_;
  double* data_;
};

// Both kernels, the fast one over a range that it takes in batches. Few
// columns and many rows keep the pages that a range of rows touches few.
TEST(LargeOffsets, CellsBeyondTwoToThe32AreClassifiedInPlace) {
  constexpr std::size_t nrows = 450000000;
  constexpr std::size_t ncols = 12;  // 5.4e9 cells
  static_assert(nrows * ncols > (std::size_t{1} << 32), "offsets must not fit 32 bits");
  SparseMatrix dem(nrows, ncols);
  if (!dem.ok()) GTEST_SKIP() << "no address space for a sparse 43 GB mapping";

  // a peak and a pit in the last columns, on a row near the bottom
  const std::size_t row = nrows - 4;
  dem.at(row, ncols - 3) = 10;
  dem.at(row, 3) = -10;
  const RunSettings settings = setup_run(3, 0, 1, 0, "anglev1", false, 1, 1);
  OutputRequest outputs;
  outputs.forms_type = 10;

  std::vector<double> by_reference;
  for (const bool fast : {false, true}) {
    SCOPED_TRACE(fast ? "fast kernel" : "reference kernel");
    // the fast kernel writes all four outputs, the reference only forms
    SparseMatrix forms(nrows, ncols);
    SparseMatrix others[3] = {SparseMatrix(fast ? nrows : 1, fast ? ncols : 1),
                              SparseMatrix(fast ? nrows : 1, fast ? ncols : 1),
                              SparseMatrix(fast ? nrows : 1, fast ? ncols : 1)};
    if (!forms.ok() || !others[0].ok() || !others[1].ok() || !others[2].ok()) {
      GTEST_SKIP() << "no address space for the sparse outputs";
    }
    const KernelInput input(dem.view(), forms.view(), others[0].view(), others[1].view(),
                            others[2].view(), settings, 1, 1, 0, outputs, std::nan(""));
    const std::size_t begin = row - 8, end = row + 1;
    if (fast) {
      FastGeomorphonWorker worker(input);
      worker(begin, end);
    } else {
      GeomorphonWorker worker(input);
      worker(begin, end);
    }

    EXPECT_EQ(forms.at(row, ncols - 3), G_PK);
    EXPECT_EQ(forms.at(row, 3), G_PT);
    EXPECT_EQ(forms.at(row, 6), G_FL);
    // every cell of the rows as the reference kernel has them
    std::vector<double> cells;
    for (std::size_t r = begin; r < end; ++r) {
      for (std::size_t c = 0; c < ncols; ++c) cells.push_back(forms.at(r, c));
    }
    if (fast) {
      EXPECT_EQ(std::memcmp(cells.data(), by_reference.data(), cells.size() * sizeof(double)), 0);
    } else {
      by_reference = cells;
    }
    EXPECT_TRUE(std::isnan(forms.at(row, ncols - 1)));
    // nothing outside the rows was written
    EXPECT_EQ(forms.at(begin - 1, ncols - 3), 0.0);
    EXPECT_EQ(forms.at(end, ncols - 3), 0.0);
  }
}

}  // namespace
