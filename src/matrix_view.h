// A non-owning view of a column-major matrix of doubles, such as the storage
// of an R numeric matrix. Element (i, j) is data[i + j * nrow], computed in
// 64-bit arithmetic. It has the layout of RcppParallel's RMatrix (data, row
// count, column count) without that header's deprecated iterator base.
#ifndef QUORVALE_MATRIX_VIEW_H
#define QUORVALE_MATRIX_VIEW_H

#include <cstddef>

class MatrixView {
 public:
  MatrixView(double* data, std::size_t nrow, std::size_t ncol)
      : data_(data), nrow_(nrow), ncol_(ncol) {}

  double& operator()(std::size_t i, std::size_t j) { return data_[i + j * nrow_]; }
  const double& operator()(std::size_t i, std::size_t j) const { return data_[i + j * nrow_]; }

  double* begin() const { return data_; }
  std::size_t nrow() const { return nrow_; }
  std::size_t ncol() const { return ncol_; }
  std::size_t length() const { return nrow_ * ncol_; }

 private:
  double* data_;
  std::size_t nrow_;
  std::size_t ncol_;
};

#endif
