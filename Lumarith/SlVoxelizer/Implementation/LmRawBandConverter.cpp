#include <Lumarith/SlVoxelizer/Implementation/LmRawBandConverter.h>

#include <Lumarith/SlVoxelizer/Implementation/LmBrickSlab.h>
#include <Lumarith/SlVoxelizer/Implementation/LmCoarserSlabFilter.h>
#include <Lumarith/SlVoxelizer/Implementation/LmLevelFiles.h>
#include <Lumarith/SlVoxelizer/Implementation/LmVoxelBytes.h>
#include <Lumarith/SlVoxelizer/LmVolumeSource.h>

#include <algorithm>
#include <cstring>

namespace SlVoxelizer
{

namespace
{
const unsigned int cBrickWidth = LmLevelFormat::cDefaultBrickWidth;
constexpr size_t cSide = LmLevelFormat::getBrickSide(cBrickWidth);
const size_t cAlignment = 4096;

// ORs the bytes of every 8-voxel row segment of one node row (pRows voxel rows of pSlices slices, from
// pOffset bytes into each slice) into the word of the node it lies in; a node holds a non-zero voxel exactly
// when its word ends up non-zero. Returns the number of voxels that have a non-zero byte.
template <size_t VoxelBytes>
uint64_t markOccupied(const unsigned char* const* pSlices, size_t pSliceCount, size_t pOffset, size_t pSizeX,
                      size_t pRows, uint64_t* pOccupied)
{
    const size_t fullGroups = pSizeX / cBrickWidth;
    const size_t tailVoxels = pSizeX % cBrickWidth;
    const size_t groupBytes = cBrickWidth * VoxelBytes;
    uint64_t nonEmpty = 0;
    for (size_t k = 0; k < pSliceCount; ++k)
    {
        const unsigned char* row = pSlices[k] + pOffset;
        for (size_t y = 0; y < pRows; ++y, row += pSizeX * VoxelBytes)
        {
            for (size_t group = 0; group < fullGroups; ++group)
            {
                const uint64_t bits = orOfBytes(row + group * groupBytes, groupBytes);
                pOccupied[group] |= bits;
                if (bits != 0)
                {
                    nonEmpty += countNonZeroVoxels(row + group * groupBytes, cBrickWidth, VoxelBytes);
                }
            }
            if (tailVoxels != 0)
            {
                const unsigned char* tail = row + fullGroups * groupBytes;
                pOccupied[fullGroups] |= orOfBytes(tail, tailVoxels * VoxelBytes);
                nonEmpty += countNonZeroVoxels(tail, tailVoxels, VoxelBytes);
            }
        }
    }
    return nonEmpty;
}

// The same for bytes without a branch per segment: the zero bytes of each segment are counted in its byte
// lanes (the high bit of each byte of `zero` is set exactly where that byte is 0), summed over runs of 32
// segments, which no lane overflows, before the lanes are added up.
template <>
uint64_t markOccupied<1>(const unsigned char* const* pSlices, size_t pSliceCount, size_t pOffset,
                         size_t pSizeX, size_t pRows, uint64_t* pOccupied)
{
    const uint64_t low7 = 0x7f7f7f7f7f7f7f7full;
    const uint64_t evenBytes = 0x00ff00ff00ff00ffull;
    const size_t fullGroups = pSizeX / cBrickWidth;
    const size_t tailBytes = pSizeX % cBrickWidth;
    uint64_t nonEmpty = 0;
    for (size_t k = 0; k < pSliceCount; ++k)
    {
        const unsigned char* row = pSlices[k] + pOffset;
        for (size_t y = 0; y < pRows; ++y, row += pSizeX)
        {
            for (size_t first = 0; first < fullGroups; first += 32)
            {
                const size_t end = std::min<size_t>(fullGroups, first + 32);
                uint64_t zeroLanes = 0;
                for (size_t group = first; group < end; ++group)
                {
                    uint64_t word;
                    std::memcpy(&word, row + group * cBrickWidth, cBrickWidth);
                    pOccupied[group] |= word;
                    const uint64_t zero = ~(((word & low7) + low7) | word | low7);
                    zeroLanes += zero >> 7;
                }
                zeroLanes = (zeroLanes & evenBytes) + ((zeroLanes >> 8) & evenBytes);
                const uint64_t zeros = (zeroLanes * 0x0001000100010001ull) >> 48;
                nonEmpty += (end - first) * cBrickWidth - zeros;
            }
            if (tailBytes != 0)
            {
                const unsigned char* tail = row + fullGroups * cBrickWidth;
                pOccupied[fullGroups] |= orOfBytes(tail, tailBytes);
                nonEmpty += countNonZeroVoxels(tail, tailBytes, 1);
            }
        }
    }
    return nonEmpty;
}

// Copies the (W + 2)³ window of the band around one node, from pOffset bytes into each slice, into its
// brick: rows of the full brick width, of a size known at compile time so that they stay inline, or the
// narrower rows of a node at the volume's x ends, which start at column pFirstI.
template <size_t RowBytes>
void copyWindow(unsigned char* pBrick, const unsigned char* const* pSlices, size_t pOffset, size_t pRowBytes)
{
    for (size_t k = 0; k < cSide; ++k)
    {
        const unsigned char* rows = pSlices[k] + pOffset;
        for (size_t j = 0; j < cSide; ++j)
        {
            std::memcpy(pBrick + (k * cSide + j) * RowBytes, rows + j * pRowBytes, RowBytes);
        }
    }
}

void copyWindow(unsigned char* pBrick, const unsigned char* const* pSlices, size_t pOffset, size_t pRowBytes,
                size_t pVoxelBytes, size_t pFirstI, size_t pCopyBytes)
{
    if (pFirstI == 0 && pCopyBytes == cSide * pVoxelBytes)
    {
        switch (pVoxelBytes)
        {
        case 1:
            return copyWindow<cSide>(pBrick, pSlices, pOffset, pRowBytes);
        case 2:
            return copyWindow<cSide * 2>(pBrick, pSlices, pOffset, pRowBytes);
        case 4:
            return copyWindow<cSide * 4>(pBrick, pSlices, pOffset, pRowBytes);
        case 16:
            return copyWindow<cSide * 16>(pBrick, pSlices, pOffset, pRowBytes);
        }
    }
    for (size_t k = 0; k < cSide; ++k)
    {
        for (size_t j = 0; j < cSide; ++j)
        {
            std::memcpy(pBrick + ((k * cSide + j) * cSide + pFirstI) * pVoxelBytes,
                        pSlices[k] + pOffset + j * pRowBytes, pCopyBytes);
        }
    }
}
} // namespace

LmRawBandConverter::LmRawBandConverter(const unsigned int* pVolumeSize,
                                       LmDataTypeHandler::VoxelDataType pType, const std::string& pInputName)
    : _volumeSize{pVolumeSize[0], pVolumeSize[1], pVolumeSize[2]}, _dataType(pType),
      _inputFilename(pInputName)
{
}

uint64_t LmRawBandConverter::markOccupiedNodes(const unsigned char* const* pSlices, size_t pSliceCount,
                                               size_t pOffset, size_t pRows, uint64_t* pOccupied) const
{
    const size_t sizeX = _volumeSize[0];
    switch (LmDataTypeHandler::canalByteSize(_dataType))
    {
    case 1:
        return markOccupied<1>(pSlices, pSliceCount, pOffset, sizeX, pRows, pOccupied);
    case 2:
        return markOccupied<2>(pSlices, pSliceCount, pOffset, sizeX, pRows, pOccupied);
    case 4:
        return markOccupied<4>(pSlices, pSliceCount, pOffset, sizeX, pRows, pOccupied);
    default:
        return markOccupied<16>(pSlices, pSliceCount, pOffset, sizeX, pRows, pOccupied);
    }
}

bool LmRawBandConverter::allocateBand(Band& pBand, size_t pSliceBytes, LmLevelFiles& pFiles) const
{
    pBand.sliceBytes = pSliceBytes;
    pBand.held = false;
    const size_t bytes = cSide * pBand.sliceBytes;
    pBand.data.reset(static_cast<unsigned char*>(std::aligned_alloc(
        cAlignment, (std::max<size_t>(bytes, 1) + cAlignment - 1) / cAlignment * cAlignment)));
    if (!pBand.data)
    {
        pFiles.fail("no memory for " + std::to_string(bytes) + " bytes of '" + _inputFilename + "'");
        return false;
    }
    for (size_t s = 0; s < cSide; ++s)
    {
        pBand.slices[s] = pBand.data.get() + s * pBand.sliceBytes;
    }
    return true;
}

bool LmRawBandConverter::readBand(LmVolumeSource& pInput, Band& pBand, unsigned int pNodeZ,
                                  unsigned int pNodeY0, size_t pRows) const
{
    const size_t rowBytes = static_cast<size_t>(_volumeSize[0]) * LmDataTypeHandler::canalByteSize(_dataType);
    const size_t firstRow = static_cast<size_t>(pNodeY0) * cBrickWidth;
    // Band rows [rowBegin, rowEnd) lie inside the volume.
    const size_t rowBegin = firstRow == 0 ? 1 : 0;
    const size_t rowEnd = std::max(rowBegin, std::min(pRows, _volumeSize[1] + 1 - firstRow));
    size_t first = 0;
    if (pBand.held && pBand.nodeZ + 1 == pNodeZ && pBand.nodeY0 == pNodeY0 && pBand.rows == pRows)
    {
        std::rotate(pBand.slices, pBand.slices + cBrickWidth, pBand.slices + cSide);
        first = cSide - cBrickWidth;
    }
    pBand.held = false;
    for (size_t s = first; s < cSide; ++s)
    {
        unsigned char* slice = pBand.slices[s];
        // Volume slice z - 1.
        const size_t z = static_cast<size_t>(pNodeZ) * cBrickWidth + s;
        if (z == 0 || z > _volumeSize[2] || rowBegin == rowEnd)
        {
            std::memset(slice, 0, pRows * rowBytes);
            continue;
        }
        std::memset(slice, 0, rowBegin * rowBytes);
        std::memset(slice + rowEnd * rowBytes, 0, (pRows - rowEnd) * rowBytes);
        if (!pInput.readRows(static_cast<unsigned int>(z - 1),
                             static_cast<unsigned int>(firstRow + rowBegin - 1), rowEnd - rowBegin,
                             slice + rowBegin * rowBytes))
        {
            return false;
        }
    }
    pBand.held = true;
    pBand.nodeZ = pNodeZ;
    pBand.nodeY0 = pNodeY0;
    pBand.rows = pRows;
    return true;
}

// Gives the nodes of rows [pNodeY0, pNodeY1) of slab pNodeZ that hold a non-zero voxel their bricks in
// pBricks; bricks are numbered in z, y, x order of their nodes. Each node row is marked and copied while its
// part of the band is in cache.
bool LmRawBandConverter::convertBand(LmVolumeSource& pInput, Band& pBand, unsigned int pNodeZ,
                                     unsigned int pNodeY0, unsigned int pNodeY1, LmBrickSlab& pBricks,
                                     std::vector<uint64_t>& pOccupied, LmCoarserSlabFilter* pCoarser,
                                     bool pApart, uint64_t& pNonEmptyVoxels) const
{
    const size_t voxelBytes = LmDataTypeHandler::canalByteSize(_dataType);
    const size_t sizeX = _volumeSize[0];
    const size_t rowBytes = sizeX * voxelBytes;
    const unsigned int nodes = static_cast<unsigned int>(pOccupied.size());
    const size_t slices = slabSlices(pNodeZ);
    const size_t bandRowCount = bandRows(pNodeY0, pNodeY1);
    if (slices == 0 || bandRowCount == 0)
    {
        return true;
    }
    const size_t haloRows =
        static_cast<size_t>(pNodeY1 - pNodeY0) * cBrickWidth + 2 * LmLevelFormat::cBorderSize;
    if (!readBand(pInput, pBand, pNodeZ, pNodeY0, haloRows))
    {
        return false;
    }
    // Room for a brick in every node over the volume, the most a band can need, taken once.
    if (!pBricks.reserve(pBricks.getBrickCount() +
                         static_cast<size_t>(pNodeY1 - pNodeY0) * ((sizeX + cBrickWidth - 1) / cBrickWidth)))
    {
        return false;
    }
    for (unsigned int nodeY = pNodeY0; nodeY < pNodeY1; ++nodeY)
    {
        const size_t y0 = static_cast<size_t>(nodeY - pNodeY0) * cBrickWidth;
        if (y0 >= bandRowCount)
        {
            break;
        }
        std::fill(pOccupied.begin(), pOccupied.end(), 0);
        pNonEmptyVoxels +=
            markOccupiedNodes(pBand.slices + 1, slices, (y0 + 1) * rowBytes,
                              std::min<size_t>(cBrickWidth, bandRowCount - y0), pOccupied.data());
        for (unsigned int nodeX = 0; nodeX < nodes; ++nodeX)
        {
            if (pOccupied[nodeX] == 0)
            {
                continue;
            }
            // The window's columns x0 - 1 to x0 + 8 that lie inside the volume; the rest of a brick at the
            // volume's x ends stays zero.
            const size_t x0 = static_cast<size_t>(nodeX) * cBrickWidth;
            const size_t first = x0 > 0 ? x0 - 1 : 0;
            const size_t end = std::min(sizeX, x0 + cBrickWidth + 1);
            const bool whole = end - first == cSide;
            const int brick =
                pApart
                    ? pBricks.addBrick(nodeX, nodeY, static_cast<uint32_t>(pBricks.getBrickCount()), !whole)
                    : pBricks.allocateBrick(nodeX, nodeY, !whole);
            if (brick < 0)
            {
                return false;
            }
            copyWindow(pBricks.getBrick(brick, 0), pBand.slices, y0 * rowBytes + first * voxelBytes, rowBytes,
                       voxelBytes, first + 1 - x0, (end - first) * voxelBytes);
            if (pCoarser != nullptr && !pCoarser->addFinerBrick(pBricks, brick, nodeX, nodeY))
            {
                return false;
            }
        }
    }
    return true;
}

bool LmRawBandConverter::convertCoarserUnit(LmVolumeSource& pInput, Band& pBand, unsigned int pCoarserZ,
                                            unsigned int pBandRows, LmBrickSlab& pLower, LmBrickSlab& pUpper,
                                            std::vector<uint64_t>& pOccupied, LmCoarserSlabFilter& pFilter,
                                            LmBrickSlab& pCoarser, uint64_t& pNonEmptyVoxels) const
{
    const unsigned int nodes = static_cast<unsigned int>(pOccupied.size());
    pFilter.begin(pCoarser, pCoarserZ);
    for (unsigned int half = 0; half < 2; ++half)
    {
        if (half == 1)
        {
            pFilter.beginUpperHalf();
        }
        // The whole slab's bricks, from bands of a few node rows.
        const unsigned int nodeZ = 2 * pCoarserZ + half;
        LmBrickSlab& finest = half == 0 ? pLower : pUpper;
        finest.clear(nodeZ);
        for (unsigned int nodeY0 = 0; nodeY0 < nodes; nodeY0 += pBandRows)
        {
            if (!convertBand(pInput, pBand, nodeZ, nodeY0, std::min(nodes, nodeY0 + pBandRows), finest,
                             pOccupied, &pFilter, true, pNonEmptyVoxels))
            {
                return false;
            }
        }
    }
    return true;
}

bool LmRawBandConverter::countBand(LmVolumeSource& pInput, Band& pBand, unsigned int pNodeZ,
                                   unsigned int pNodeY0, unsigned int pNodeY1,
                                   std::vector<uint64_t>& pOccupied, uint64_t& pNodes) const
{
    const size_t slices = slabSlices(pNodeZ);
    const size_t rows = bandRows(pNodeY0, pNodeY1);
    if (slices == 0 || rows == 0)
    {
        return true;
    }
    const size_t rowBytes = static_cast<size_t>(_volumeSize[0]) * LmDataTypeHandler::canalByteSize(_dataType);
    const size_t firstRow = static_cast<size_t>(pNodeY0) * cBrickWidth;
    // The interiors take the band's slices 1 to W, from their first row on.
    pBand.held = false;
    for (size_t k = 0; k < slices; ++k)
    {
        if (!pInput.readRows(static_cast<unsigned int>(static_cast<size_t>(pNodeZ) * cBrickWidth + k),
                             static_cast<unsigned int>(firstRow), rows, pBand.slices[1 + k]))
        {
            return false;
        }
    }
    for (size_t y0 = 0; y0 < rows; y0 += cBrickWidth)
    {
        std::fill(pOccupied.begin(), pOccupied.end(), 0);
        markOccupiedNodes(pBand.slices + 1, slices, y0 * rowBytes, std::min<size_t>(cBrickWidth, rows - y0),
                          pOccupied.data());
        pNodes += static_cast<uint64_t>(
            std::count_if(pOccupied.begin(), pOccupied.end(), [](uint64_t pBits) { return pBits != 0; }));
    }
    return true;
}

size_t LmRawBandConverter::slabSlices(unsigned int pNodeZ) const
{
    const size_t firstSlice = static_cast<size_t>(pNodeZ) * cBrickWidth;
    return firstSlice < _volumeSize[2] ? std::min<size_t>(cBrickWidth, _volumeSize[2] - firstSlice) : 0;
}

size_t LmRawBandConverter::bandRows(unsigned int pNodeY0, unsigned int pNodeY1) const
{
    const size_t firstRow = static_cast<size_t>(pNodeY0) * cBrickWidth;
    return firstRow < _volumeSize[1] ? std::min<size_t>(static_cast<size_t>(pNodeY1 - pNodeY0) * cBrickWidth,
                                                        _volumeSize[1] - firstRow)
                                     : 0;
}

} // namespace SlVoxelizer
