#pragma once
// The few Accelerate vDSP vector operations the drivers use, on doubles, as
// plain loops. Strides are in elements.
#include <cstddef>

extern "C" {

typedef long vDSP_Stride;
typedef unsigned long vDSP_Length;

// *C = mean of the N elements of A; 0 for N = 0.
void vDSP_meanvD(const double* A, vDSP_Stride IA, double* C, vDSP_Length N);
// C[n] = A[n] + *B.
void vDSP_vsaddD(const double* A, vDSP_Stride IA, const double* B, double* C, vDSP_Stride IC, vDSP_Length N);
// *C = sum of A[n] * B[n].
void vDSP_dotprD(const double* A, vDSP_Stride IA, const double* B, vDSP_Stride IB, double* C, vDSP_Length N);
// *C = sum of A[n] squared.
void vDSP_svesqD(const double* A, vDSP_Stride IA, double* C, vDSP_Length N);
// C[n] = *A.
void vDSP_vfillD(const double* A, double* C, vDSP_Stride IC, vDSP_Length N);

} // extern "C"
