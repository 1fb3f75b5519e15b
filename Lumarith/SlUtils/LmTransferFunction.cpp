#include <Lumarith/SlUtils/LmTransferFunction.h>

#include <Lumarith/SlCore/LmErrorChecks.h>

// Texture references and cudaMemcpyToArray, which newer toolkits replaced, come through LmCudaCompat.h.
#include <LmCudaCompat.h>

#include <cassert>
#include <iostream>
#include <new>

namespace SlUtils
{

namespace
{

// Every call that touches the device copy and its texture binding sits in this block, so that
// another way of reaching the table from kernels replaces these few functions only.

cudaArray_t allocateDeviceTable(const cudaChannelFormatDesc& pFormat, unsigned int pResolution)
{
    cudaArray_t array = nullptr;
    LM_CUDA_SAFE_CALL(cudaMallocArray(&array, &pFormat, pResolution, 1, 0));
    return array;
}

void uploadDeviceTable(cudaArray_t pArray, const float4* pData, unsigned int pResolution)
{
    // The result is not examined: a failed copy leaves the previous device table in place.
    cudaMemcpyToArray(pArray, 0, 0, pData, size_t(pResolution) * sizeof(float4), cudaMemcpyHostToDevice);
}

void bindDeviceTable(const void* pSymbol, cudaArray_t pArray, const cudaChannelFormatDesc& pFormat,
                     bool pNormalizedAccess, cudaTextureFilterMode pFilterMode,
                     cudaTextureAddressMode pAddressMode)
{
    const textureReference* reference = nullptr;
    LM_CUDA_SAFE_CALL(cudaGetTextureReference(&reference, pSymbol));
    // The runtime hands the reference out as const, but its sampling state is the caller's to set.
    textureReference* settings = const_cast<textureReference*>(reference);
    settings->normalized = pNormalizedAccess ? 1 : 0;
    settings->filterMode = pFilterMode;
    settings->addressMode[0] = pAddressMode;
    settings->addressMode[1] = pAddressMode;
    settings->addressMode[2] = pAddressMode;
    LM_CUDA_SAFE_CALL(cudaBindTextureToArray(reference, pArray, &pFormat));
}

void freeDeviceTable(cudaArray_t pArray)
{
    LM_CUDA_SAFE_CALL(cudaFreeArray(pArray));
}

} // namespace

LmTransferFunction::LmTransferFunction()
    : _data(nullptr), _resolution(0), _dataArray(nullptr), _channelFormatDesc()
{
}

LmTransferFunction::~LmTransferFunction()
{
    release();
}

bool LmTransferFunction::create(unsigned int pResolution)
{
    assert(pResolution != 0);
    release();
    // Whatever the size asked for, a failure leaves the empty object of a new one and says so;
    // nothing is thrown to the caller.
    _data = new (std::nothrow) float4[pResolution];
    if (_data == nullptr)
    {
        std::cerr << "LmTransferFunction::create : cannot allocate a table of " << pResolution << " entries ("
                  << size_t(pResolution) * sizeof(float4) << " bytes)" << std::endl;
        return false;
    }
    _resolution = pResolution;
    _channelFormatDesc = cudaCreateChannelDesc(32, 32, 32, 32, cudaChannelFormatKindFloat);
    _dataArray = allocateDeviceTable(_channelFormatDesc, pResolution);
    return true;
}

void LmTransferFunction::updateDeviceMemory()
{
    uploadDeviceTable(_dataArray, _data, _resolution);
}

void LmTransferFunction::bindToTextureReference(const void* pSymbol, const char* pReferenceName,
                                                bool pNormalizedAccess, cudaTextureFilterMode pFilterMode,
                                                cudaTextureAddressMode pAddressMode)
{
    std::cout << "bindToTextureReference : " << (pReferenceName != nullptr ? pReferenceName : "")
              << std::endl;
    bindDeviceTable(pSymbol, _dataArray, _channelFormatDesc, pNormalizedAccess, pFilterMode, pAddressMode);
}

void LmTransferFunction::setFilename(const std::string& pFilename)
{
    _filename = pFilename;
}

void LmTransferFunction::release()
{
    delete[] _data;
    _data = nullptr;
    _resolution = 0;
    cudaArray_t array = _dataArray;
    _dataArray = nullptr;
    // A working runtime accepts a null array; not asking at all keeps an object that never made one
    // from failing where the runtime cannot even start (a machine without a GPU driver).
    if (array != nullptr)
    {
        freeDeviceTable(array);
    }
}

} // namespace SlUtils
