/*
 * Runs simple strided loops over doubles, reducing them to one value or writing a result vector.
 */
#include "platform/coreaudio/vDSP.h"

extern "C" {

void vDSP_meanvD(const double* A, vDSP_Stride IA, double* C, vDSP_Length N)
{
    double sum = 0.0;
    // The index is made signed before the multiplication, so a negative stride steps backwards
    // from A.
    for (vDSP_Length n = 0; n < N; ++n)
        sum += A[vDSP_Stride(n) * IA];
    *C = N ? sum / double(N) : 0.0;
}

void vDSP_vsaddD(const double* A, vDSP_Stride IA, const double* B, double* C, vDSP_Stride IC, vDSP_Length N)
{
    // Read once before the loop, so output that overlaps *B does not change the addend; B must be
    // readable even for N = 0.
    const double b = *B;
    for (vDSP_Length n = 0; n < N; ++n)
        C[vDSP_Stride(n) * IC] = A[vDSP_Stride(n) * IA] + b;
}

void vDSP_dotprD(const double* A, vDSP_Stride IA, const double* B, vDSP_Stride IB, double* C, vDSP_Length N)
{
    double sum = 0.0;
    for (vDSP_Length n = 0; n < N; ++n)
        sum += A[vDSP_Stride(n) * IA] * B[vDSP_Stride(n) * IB];
    *C = sum;
}

void vDSP_svesqD(const double* A, vDSP_Stride IA, double* C, vDSP_Length N)
{
    // The vector times itself, with the same stride on both sides; N = 0 gives 0.
    vDSP_dotprD(A, IA, A, IA, C, N);
}

void vDSP_vfillD(const double* A, double* C, vDSP_Stride IC, vDSP_Length N)
{
    const double a = *A;
    for (vDSP_Length n = 0; n < N; ++n)
        C[vDSP_Stride(n) * IC] = a;
}

} // extern "C"
