#pragma once
// Converts a volume file of any format the voxelizer reads (NIfTI, NRRD, TIFF stack, OpenVDB grid, or raw)
// into a model, as the RAW reader converts a raw file: the format is found from the file, the volume's size,
// type and voxel spacing from its header, and its voxels are streamed slab by slab through the format's own
// library.

#include <Lumarith/LumarithExport.h>
#include <Lumarith/SlVoxelizer/LmRAWFileReader.h>
#include <Lumarith/SlVoxelizer/LmVolumeFileFormat.h>
#include <Lumarith/SlVoxelizer/LmVolumeOptions.h>

#include <memory>
#include <string>

namespace SlVoxelizer
{

class LmVolumeSource;

class LUMARITH_EXPORT LmVolumeFileReader : public LmRAWFileReader
{
public:
    LmVolumeFileReader();
    ~LmVolumeFileReader() override;

    void setOptions(const LmVolumeOptions& pOptions) { _options = pOptions; }
    const LmVolumeOptions& getOptions() const { return _options; }

    // Finds the format of the input file and reads its header: the volume size, data type and data resolution
    // are set from it. A file of no other format is raw: its volume size and data type must be set before.
    // False, with the reason printed on stderr, or handed back in pProblem when one is given.
    bool open(std::string* pProblem = nullptr);
    // Opens the input first, unless open() was called since the last read.
    bool read() override;

    // Of the file open() read.
    LmVolumeFileFormat::Format getFormat() const { return _format; }
    const double* getVoxelSpacing() const { return _spacing; }
    // How the file stores its voxels ("int16", "scaled uint8", "float grid 'density'"); the model's type for
    // a raw file.
    const std::string& getStoredType() const { return _storedType; }
    // What open() found missing in the options for a file of several volumes or grids.
    LmVolumeOptions::Choice getMissingChoice() const { return _missing; }

    // Once given, a place where read() writes why the data could not be read, instead of printing it.
    void reportProblemsTo(std::string* pProblem) { _problemReport = pProblem; }

protected:
    std::unique_ptr<LmVolumeSource> openSource() override;

private:
    bool refuse(const std::string& pProblem, std::string* pReport);

    LmVolumeOptions _options;
    LmVolumeFileFormat::Format _format;
    double _spacing[3];
    std::string _storedType;
    LmVolumeOptions::Choice _missing;
    std::string* _problemReport;
    // The source open() made, until the conversion takes it.
    std::unique_ptr<LmVolumeSource> _source;
    bool _opened;
};

} // namespace SlVoxelizer
