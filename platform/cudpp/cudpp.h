#pragma once
// Data-parallel primitives on device arrays: stream compaction and radix sort of 32-bit unsigned
// values, through a library handle and plans made for one configuration and element count.
// Every call returns a CUDPPResult; nothing throws across this interface.

#include <LmCudppHostExport.h>

#include <cstddef>
#include <cstdint>

enum CUDPPResult
{
    CUDPP_SUCCESS = 0,
    CUDPP_ERROR_INVALID_HANDLE,         // unknown library or plan handle, or no place to write a new one
    CUDPP_ERROR_ILLEGAL_CONFIGURATION,  // configuration, element count or arrays the plan cannot serve
    CUDPP_ERROR_INVALID_PLAN,           // a plan of another algorithm, or one whose device storage is gone
    CUDPP_ERROR_INSUFFICIENT_RESOURCES, // no device, or not enough device memory
    CUDPP_ERROR_UNKNOWN = 9999
};

enum CUDPPOption
{
    CUDPP_OPTION_FORWARD = 0x1,
    CUDPP_OPTION_BACKWARD = 0x2,
    CUDPP_OPTION_EXCLUSIVE = 0x4,
    CUDPP_OPTION_INCLUSIVE = 0x8,
    CUDPP_OPTION_CTA_LOCAL = 0x10,
    CUDPP_OPTION_KEYS_ONLY = 0x20,
    CUDPP_OPTION_KEY_VALUE_PAIRS = 0x40
};

enum CUDPPDatatype
{
    CUDPP_CHAR = 0,
    CUDPP_UCHAR,
    CUDPP_SHORT,
    CUDPP_USHORT,
    CUDPP_INT,
    CUDPP_UINT,
    CUDPP_FLOAT,
    CUDPP_DOUBLE,
    CUDPP_LONGLONG,
    CUDPP_ULONGLONG,
    CUDPP_DATATYPE_INVALID
};

enum CUDPPOperator
{
    CUDPP_ADD = 0,
    CUDPP_MULTIPLY,
    CUDPP_MIN,
    CUDPP_MAX,
    CUDPP_OPERATOR_INVALID
};

enum CUDPPAlgorithm
{
    CUDPP_SCAN = 0,
    CUDPP_SEGMENTED_SCAN,
    CUDPP_COMPACT,
    CUDPP_REDUCE,
    CUDPP_SORT_RADIX,
    CUDPP_ALGORITHM_INVALID
};

struct CUDPPConfiguration
{
    CUDPPAlgorithm algorithm;
    CUDPPOperator op;
    CUDPPDatatype datatype;
    unsigned int options; // CUDPPOption bits
};

// Names a library instance or a plan; 0 names none.
typedef std::uint64_t CUDPPHandle;

// What a failed cudppPlan leaves in its handle.
#define CUDPP_INVALID_HANDLE 0xC0DABAD1

extern "C"
{

    // Fails with CUDPP_ERROR_INSUFFICIENT_RESOURCES when the CUDA runtime has no usable device.
    LMCUDPPHOST_EXPORT CUDPPResult cudppCreate(CUDPPHandle* theCudpp);
    // Destroys the library instance only: its plans stay until cudppDestroyPlan. Handle 0 is accepted.
    LMCUDPPHOST_EXPORT CUDPPResult cudppDestroy(CUDPPHandle theCudpp);

    // Supported: CUDPP_COMPACT and CUDPP_SORT_RADIX of CUDPP_UINT, forward, one row of numElements > 0.
    // A radix sort plan sorts key-value pairs unless CUDPP_OPTION_KEYS_ONLY is set. A plan keeps its
    // state in device memory, so it fails without a device and stops working after cudaDeviceReset.
    // On failure *planHandle is CUDPP_INVALID_HANDLE.
    LMCUDPPHOST_EXPORT CUDPPResult cudppPlan(const CUDPPHandle cudppHandle, CUDPPHandle* planHandle,
                                             CUDPPConfiguration config, size_t numElements, size_t numRows,
                                             size_t rowPitch);
    LMCUDPPHOST_EXPORT CUDPPResult cudppDestroyPlan(const CUDPPHandle planHandle);

    // Writes the elements of d_in whose flag in d_isValid is non-zero, in input order, to d_out and
    // their number to *d_numValidElements. All four are device pointers; null, short, overlapping or
    // host arrays give CUDPP_ERROR_ILLEGAL_CONFIGURATION.
    LMCUDPPHOST_EXPORT CUDPPResult cudppCompact(const CUDPPHandle planHandle, void* d_out,
                                                size_t* d_numValidElements, const void* d_in,
                                                const unsigned int* d_isValid, size_t numElements);

    // Sorts d_keys ascending in place, stably, and permutes d_values with them.
    LMCUDPPHOST_EXPORT CUDPPResult cudppRadixSort(const CUDPPHandle planHandle, void* d_keys, void* d_values,
                                                  size_t numElements);

} // extern "C"
