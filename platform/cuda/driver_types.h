#pragma once
// Error codes, handles and records of the CUDA runtime as emulated on the host.

#include <cstddef>

enum cudaError
{
    cudaSuccess = 0,
    cudaErrorInvalidValue,
    cudaErrorMemoryAllocation,
    cudaErrorInitializationError,
    cudaErrorNoDevice,
    cudaErrorInvalidDevice,
    cudaErrorInvalidDevicePointer,
    cudaErrorInvalidResourceHandle,
    cudaErrorInvalidMemcpyDirection,
    cudaErrorInvalidChannelDescriptor,
    cudaErrorInvalidTexture,
    cudaErrorInvalidTextureBinding,
    cudaErrorInvalidSymbol,
    cudaErrorNotReady,
    cudaErrorNotMapped,
    cudaErrorAlreadyMapped,
    cudaErrorNotMappedAsPointer,
    cudaErrorNotMappedAsArray,
    cudaErrorInvalidGraphicsContext,
    cudaErrorNotSupported,
    cudaErrorUnknown
};
typedef enum cudaError cudaError_t;

enum cudaComputeMode
{
    cudaComputeModeDefault = 0,
    cudaComputeModeExclusive = 1,
    cudaComputeModeProhibited = 2,
    cudaComputeModeExclusiveProcess = 3
};

enum cudaMemcpyKind
{
    cudaMemcpyHostToHost = 0,
    cudaMemcpyHostToDevice = 1,
    cudaMemcpyDeviceToHost = 2,
    cudaMemcpyDeviceToDevice = 3,
    cudaMemcpyDefault = 4
};

enum cudaChannelFormatKind
{
    cudaChannelFormatKindSigned = 0,
    cudaChannelFormatKindUnsigned = 1,
    cudaChannelFormatKindFloat = 2,
    cudaChannelFormatKindNone = 3
};

// Bits per channel (0 for an absent channel) and the kind they share.
struct cudaChannelFormatDesc
{
    int x;
    int y;
    int z;
    int w;
    enum cudaChannelFormatKind f;
};

struct cudaExtent
{
    size_t width;
    size_t height;
    size_t depth;
};

// The fields an application reads to choose and check a device.
struct cudaDeviceProp
{
    char name[256];
    size_t totalGlobalMem;
    int warpSize;
    int maxThreadsPerBlock;
    int clockRate; // kHz
    int major;
    int minor;
    int multiProcessorCount;
    int computeMode; // a cudaComputeMode value
};

enum cudaGraphicsRegisterFlags
{
    cudaGraphicsRegisterFlagsNone = 0,
    cudaGraphicsRegisterFlagsReadOnly = 1,
    cudaGraphicsRegisterFlagsWriteDiscard = 2,
    cudaGraphicsRegisterFlagsSurfaceLoadStore = 4,
    cudaGraphicsRegisterFlagsTextureGather = 8
};

// Flags of cudaMallocArray and of the arrays that graphics mappings hand out.
#define cudaArrayDefault 0x00
#define cudaArrayLayered 0x01
#define cudaArraySurfaceLoadStore 0x02
#define cudaArrayCubemap 0x04
#define cudaArrayTextureGather 0x08

// Opaque objects of the runtime, known to applications only by their handles.
struct cudaArray;
typedef struct cudaArray* cudaArray_t;
typedef const struct cudaArray* cudaArray_const_t;

struct LmCudaHostEvent;
typedef struct LmCudaHostEvent* cudaEvent_t;

// The host emulation runs everything on the default stream 0; no other stream exists.
struct LmCudaHostStream;
typedef struct LmCudaHostStream* cudaStream_t;

struct cudaGraphicsResource;
typedef struct cudaGraphicsResource* cudaGraphicsResource_t;

struct cudaMipmappedArray;
typedef struct cudaMipmappedArray* cudaMipmappedArray_t;
typedef const struct cudaMipmappedArray* cudaMipmappedArray_const_t;

// What a texture or surface object reads: the host emulation makes objects on arrays.
enum cudaResourceType
{
    cudaResourceTypeArray = 0x00,
    cudaResourceTypeMipmappedArray = 0x01,
    cudaResourceTypeLinear = 0x02,
    cudaResourceTypePitch2D = 0x03
};

struct cudaResourceDesc
{
    enum cudaResourceType resType;
    union
    {
        struct
        {
            cudaArray_t array;
        } array;
        struct
        {
            cudaMipmappedArray_t mipmap;
        } mipmap;
        struct
        {
            void* devPtr;
            struct cudaChannelFormatDesc desc;
            size_t sizeInBytes;
        } linear;
        struct
        {
            void* devPtr;
            struct cudaChannelFormatDesc desc;
            size_t width;
            size_t height;
            size_t pitchInBytes;
        } pitch2D;
    } res;
};

// Views reinterpret a resource's format or range; the host emulation offers none.
struct cudaResourceViewDesc;
