#include "Implementation/LmCudaHostGLPixelTransfer.h"

namespace
{

const unsigned int cPackNames[] = {GL_PACK_SWAP_BYTES,   GL_PACK_LSB_FIRST, GL_PACK_ROW_LENGTH,
                                   GL_PACK_IMAGE_HEIGHT, GL_PACK_SKIP_ROWS, GL_PACK_SKIP_PIXELS,
                                   GL_PACK_SKIP_IMAGES,  GL_PACK_ALIGNMENT};
const unsigned int cUnpackNames[] = {GL_UNPACK_SWAP_BYTES,   GL_UNPACK_LSB_FIRST, GL_UNPACK_ROW_LENGTH,
                                     GL_UNPACK_IMAGE_HEIGHT, GL_UNPACK_SKIP_ROWS, GL_UNPACK_SKIP_PIXELS,
                                     GL_UNPACK_SKIP_IMAGES,  GL_UNPACK_ALIGNMENT};
// Tightly packed rows: every value 0 except the alignment, 1 instead of the default 4.
const GLint cStoreDefaults[] = {0, 0, 0, 0, 0, 0, 0, 1};

const unsigned int cTransferNames[] = {GL_RED_SCALE,   GL_GREEN_SCALE, GL_BLUE_SCALE,
                                       GL_ALPHA_SCALE, GL_RED_BIAS,    GL_GREEN_BIAS,
                                       GL_BLUE_BIAS,   GL_ALPHA_BIAS,  GL_MAP_COLOR};
const GLfloat cTransferDefaults[] = {1.0f, 1.0f, 1.0f, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f};

} // namespace

namespace LmCudaHost
{

LmCudaHostGLPixelTransfer::LmCudaHostGLPixelTransfer(const LmCudaHostGLFunctions& pGL, Direction pDirection)
    : _gl(pGL), _storeNames(pDirection == Direction::ePack ? cPackNames : cUnpackNames),
      _bufferTarget(pDirection == Direction::ePack ? GL_PIXEL_PACK_BUFFER : GL_PIXEL_UNPACK_BUFFER)
{
    _gl.getIntegerv(_bufferTarget == GL_PIXEL_PACK_BUFFER ? GL_PIXEL_PACK_BUFFER_BINDING
                                                          : GL_PIXEL_UNPACK_BUFFER_BINDING,
                    &_buffer);
    if (_buffer != 0)
    {
        _gl.bindBuffer(_bufferTarget, 0);
    }
    for (int i = 0; i < cStoreCount; ++i)
    {
        _gl.getIntegerv(_storeNames[i], &_store[i]);
        if (_store[i] != cStoreDefaults[i])
        {
            _gl.pixelStorei(_storeNames[i], cStoreDefaults[i]);
        }
    }
    if (!_gl.compatibilityProfile)
    {
        return;
    }
    for (int i = 0; i < cTransferCount; ++i)
    {
        _gl.getFloatv(cTransferNames[i], &_transfer[i]);
        if (_transfer[i] != cTransferDefaults[i])
        {
            _gl.pixelTransferf(cTransferNames[i], cTransferDefaults[i]);
        }
    }
}

LmCudaHostGLPixelTransfer::~LmCudaHostGLPixelTransfer()
{
    if (_gl.compatibilityProfile)
    {
        for (int i = 0; i < cTransferCount; ++i)
        {
            if (_transfer[i] != cTransferDefaults[i])
            {
                _gl.pixelTransferf(cTransferNames[i], _transfer[i]);
            }
        }
    }
    for (int i = 0; i < cStoreCount; ++i)
    {
        if (_store[i] != cStoreDefaults[i])
        {
            _gl.pixelStorei(_storeNames[i], _store[i]);
        }
    }
    if (_buffer != 0)
    {
        _gl.bindBuffer(_bufferTarget, GLuint(_buffer));
    }
}

} // namespace LmCudaHost
