// A DEM of more than 2^32 cells, each dimension well within an int: element
// offsets and march strides must be computed in 64 bits. The arrays are
// sparse anonymous mappings, so only the pages the kernel touches (one row
// and its neighbours) ever take memory.
#include <gtest/gtest.h>
#include <sys/mman.h>

#include <cmath>
#include <cstdint>

#include "geomorphon_worker.h"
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

TEST(LargeOffsets, CellsBeyondTwoToThe32AreClassifiedInPlace) {
  constexpr std::size_t nrows = 140000;
  constexpr std::size_t ncols = 40000;  // 5.6e9 cells
  static_assert(nrows * ncols > (std::size_t{1} << 32), "offsets must not fit 32 bits");
  SparseMatrix dem(nrows, ncols);
  SparseMatrix forms(nrows, ncols);
  SparseMatrix unused(1, 1);
  if (!dem.ok() || !forms.ok()) GTEST_SKIP() << "no address space for a sparse 45 GB mapping";

  // a peak and a pit near the far corner, on the row that is classified
  const std::size_t row = nrows - 4;
  dem.at(row, ncols - 5) = 10;
  dem.at(row, ncols - 20) = -10;

  const RunSettings settings = setup_run(3, 0, 1, 0, "anglev1", false, 1, 1);
  OutputRequest outputs;
  outputs.forms_type = 10;
  GeomorphonWorker worker(dem.view(), forms.view(), unused.view(), unused.view(), unused.view(),
                          settings, 1, 1, 0, outputs, std::nan(""));
  worker(row, row + 1);

  EXPECT_EQ(forms.at(row, ncols - 5), G_PK);
  EXPECT_EQ(forms.at(row, ncols - 20), G_PT);
  EXPECT_EQ(forms.at(row, ncols / 2), G_FL);
  EXPECT_TRUE(std::isnan(forms.at(row, ncols - 1)));
  // nothing outside the row was written
  EXPECT_EQ(forms.at(row - 1, ncols - 5), 0.0);
  EXPECT_EQ(forms.at(row + 1, ncols - 5), 0.0);
}

}  // namespace
