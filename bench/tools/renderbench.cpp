// Speed of the render kernel beside a peer: an emission-absorption ray marcher built on OpenVDB's own tools
// (VolumeRayIntersector to skip empty space over a float grid of the same values, BoxSampler for trilinear
// samples), on the same volume, image, camera, transfer function and one-voxel step, in the same run, the two
// in turn, round after round: on one thread each and on all cores each.
//   renderbench MODEL.xml VOLUME.raw [SIZE] [REPEAT] [THREADS]
// THREADS is the thread count of the second row (default: all cores).
// VOLUME.raw is the R³ uchar volume the model was voxelized from (x fastest). Without OpenVDB the peer
// columns are left out and the program says so.

#include <apps/lumarith/model/LmConsole.h>
#include <apps/lumarith/model/LmFileIO.h>
#include <apps/lumarith/model/LmModelCheck.h>
#include <apps/lumarith/render/LmDeviceModel.h>
#include <apps/lumarith/render/LmHostGrid.h>
#include <apps/lumarith/render/LmRayCaster.h>
#include <apps/lumarith/render/LmRenderCamera.h>
#include <apps/lumarith/render/LmRenderKernel.h>
#include <apps/lumarith/render/LmTransferFunctionText.h>

#include <Lumarith/SlUtils/LmTransferFunction.h>

#include <cuda_runtime.h>

#ifdef LM_BENCH_WITH_OPENVDB
#include <openvdb/math/Ray.h>
#include <openvdb/openvdb.h>
#include <openvdb/tools/Interpolation.h>
#include <openvdb/tools/RayIntersector.h>
#endif

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

using namespace LmApp;

namespace
{

const unsigned int cTransferEntries = 1024;
const float cOpaque = 1.0f - 1.0f / 512.0f;

double milliseconds(const std::function<void()>& pRun)
{
    const auto start = std::chrono::steady_clock::now();
    pRun();
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

// Best times of renders run in turn, round after round, so that a burst of load on a shared machine slows
// every one of them alike; the one-thread and all-core figures of a scaling come from the same rounds.
std::vector<double> bestMilliseconds(unsigned int pRepeat, const std::vector<std::function<void()>>& pRenders)
{
    std::vector<double> best(pRenders.size(), 1e300);
    for (unsigned int round = 0; round < pRepeat; ++round)
        for (size_t i = 0; i < pRenders.size(); ++i)
            best[i] = std::min(best[i], milliseconds(pRenders[i]));
    return best;
}

// Blocks of arithmetic alone, about 200 ms on one core in all, each block's result kept: one chain of
// dependent multiply-adds, which leaves most of a core's units idle, or six independent integer chains,
// which keep its ALUs as busy as the render kernel does. Where the cores of a virtual machine are threads
// of shared physical cores, the second scales far less than the first.
const unsigned int cArithmeticBlocks = 1024;
void arithmetic(unsigned int pThreads, bool pIndependent, std::vector<uint64_t>& pSink)
{
    LmHostGrid::launch(cArithmeticBlocks, pThreads,
                       [&](unsigned int pBlock, unsigned int)
                       {
                           if (!pIndependent)
                           {
                               float x = static_cast<float>(pBlock);
                               for (unsigned int i = 0; i < 120000; ++i)
                                   x = x * 1.0000001f + 0.5f;
                               pSink[pBlock] = static_cast<uint64_t>(x);
                               return;
                           }
                           uint64_t a = pBlock, b = a + 1, c = a + 2, d = a + 3, e = a + 4, f = a + 5;
                           for (unsigned int i = 0; i < 200000; ++i)
                           {
                               a = (a ^ (a >> 3)) + 7;
                               b = (b ^ (b >> 5)) + 11;
                               c = (c ^ (c >> 7)) + 13;
                               d = (d ^ (d >> 9)) + 17;
                               e = (e ^ (e >> 11)) + 19;
                               f = (f ^ (f >> 13)) + 23;
                               // Keeps the chains scalar, one instruction stream per chain.
                               asm volatile("" : "+r"(a), "+r"(b), "+r"(c), "+r"(d), "+r"(e), "+r"(f));
                           }
                           pSink[pBlock] = a ^ b ^ c ^ d ^ e ^ f;
                       });
}

#ifdef LM_BENCH_WITH_OPENVDB
// The peer: the same samples (one voxel apart from the ray's entry into the unit cube), the same table, the
// same compositing and early stop, with OpenVDB's tree, intersector and sampler doing the work.
class VdbPeer
{
public:
    VdbPeer(const std::string& pVolume, unsigned int pResolution) : _resolution(pResolution)
    {
        openvdb::initialize();
        _grid = openvdb::FloatGrid::create(0.0f);
        _grid->setTransform(openvdb::math::Transform::createLinearTransform(1.0 / pResolution));
        // Index (i, j, k) is the voxel centred at ((i, j, k) + 0.5) / R, as in the model's unit cube.
        _grid->transform().postTranslate(openvdb::Vec3d(0.5 / pResolution));
        _grid->setGridClass(openvdb::GRID_FOG_VOLUME);
        std::ifstream in(pVolume, std::ios::binary);
        std::vector<unsigned char> slice(size_t(pResolution) * pResolution);
        openvdb::FloatGrid::Accessor accessor = _grid->getAccessor();
        for (unsigned int z = 0; z < pResolution && in; ++z)
        {
            in.read(reinterpret_cast<char*>(slice.data()), static_cast<std::streamsize>(slice.size()));
            for (unsigned int y = 0; y < pResolution; ++y)
                for (unsigned int x = 0; x < pResolution; ++x)
                    if (const unsigned char value = slice[size_t(y) * pResolution + x])
                        accessor.setValue(openvdb::Coord(x, y, z), value / 255.0f);
        }
        _valid = static_cast<bool>(in);
    }

    bool isValid() const { return _valid; }
    uint64_t memoryBytes() const { return _grid->memUsage(); }

    // Host arrays of rays and pixels, row 0 at the bottom, as the kernel sees them through its texture and
    // surface.
    struct Frame
    {
        LmVec3 eye;
        float4 background;
        unsigned int width;
        unsigned int height;
        const float4* rays;
        uchar4* colour;
    };

    void render(const Frame& pParameters, const float4* pTable, unsigned int pThreads)
    {
        const unsigned int threads = LmHostGrid::threadCount(pThreads);
        typedef openvdb::tools::VolumeRayIntersector<openvdb::FloatGrid> Intersector;
        // Copies share the topology tree of the first one, which must outlive them.
        const Intersector master(*_grid);
        std::vector<Intersector> intersectors(threads, master);
        std::vector<openvdb::FloatGrid::ConstAccessor> accessors(threads, _grid->getConstAccessor());
        const unsigned int width = pParameters.width, height = pParameters.height, block = 16;
        const unsigned int blocksX = (width + block - 1) / block, blocksY = (height + block - 1) / block;
        LmHostGrid::launch(
            blocksX * blocksY, threads,
            [&](unsigned int pBlock, unsigned int pThread)
            {
                const unsigned int x0 = pBlock % blocksX * block, y0 = pBlock / blocksX * block;
                for (unsigned int y = y0; y < std::min(y0 + block, height); ++y)
                    for (unsigned int x = x0; x < std::min(x0 + block, width); ++x)
                        pixel(pParameters, pTable, intersectors[pThread], accessors[pThread], x, y);
            });
    }

private:
    template <typename Intersector>
    void pixel(const Frame& pParameters, const float4* pTable, Intersector& pIntersector,
               openvdb::FloatGrid::ConstAccessor& pAccessor, unsigned int pX, unsigned int pY) const
    {
        const size_t index = size_t(pY) * pParameters.width + pX;
        const float4 ray = pParameters.rays[index];
        const openvdb::Vec3d eye(pParameters.eye.x, pParameters.eye.y, pParameters.eye.z);
        const openvdb::Vec3d direction(ray.x, ray.y, ray.z);
        float4 sum = make_float4(0, 0, 0, 0);
        double near = 0.0, far = 1e300;
        for (int axis = 0; axis < 3; ++axis)
        {
            const double t0 = (0.0 - eye[axis]) / direction[axis], t1 = (1.0 - eye[axis]) / direction[axis];
            near = std::max(near, std::min(t0, t1));
            far = std::min(far, std::max(t0, t1));
        }
        const double step = 1.0 / _resolution;
        openvdb::math::Ray<double> worldRay(eye, direction);
        if (near < far && pIntersector.setWorldRay(worldRay))
        {
            double t0, t1;
            long long k = 0;
            while (sum.w < cOpaque && pIntersector.march(t0, t1))
            {
                const double w0 = pIntersector.getWorldTime(t0), w1 = pIntersector.getWorldTime(t1);
                k = std::max(k, static_cast<long long>(std::ceil((w0 - near) / step - 0.5)));
                for (double t; (t = near + (k + 0.5) * step) < std::min(w1, far) && sum.w < cOpaque; ++k)
                {
                    float value = 0.0f;
                    openvdb::tools::BoxSampler::sample(pAccessor, _grid->worldToIndex(eye + t * direction),
                                                       value);
                    const float x = std::min(std::max(value, 0.0f), 1.0f) * (cTransferEntries - 1);
                    const unsigned int i = std::min(static_cast<unsigned int>(x), cTransferEntries - 2);
                    const float f = x - i;
                    const float4 a = pTable[i], b = pTable[i + 1];
                    const float alpha = a.w + f * (b.w - a.w);
                    if (alpha > 0.0f)
                    {
                        const float weight = (1.0f - sum.w) * alpha;
                        sum.x += weight * (a.x + f * (b.x - a.x));
                        sum.y += weight * (a.y + f * (b.y - a.y));
                        sum.z += weight * (a.z + f * (b.z - a.z));
                        sum.w += weight;
                    }
                }
            }
        }
        const float4& background = pParameters.background;
        const float rest = 1.0f - sum.w;
        pParameters.colour[index] = make_uchar4(LmRenderKernel::toByte(sum.x + rest * background.x),
                                                LmRenderKernel::toByte(sum.y + rest * background.y),
                                                LmRenderKernel::toByte(sum.z + rest * background.z), 255);
    }

    unsigned int _resolution;
    openvdb::FloatGrid::Ptr _grid;
    bool _valid = false;
};
#endif

} // namespace

int main(int argc, char** argv)
{
    if (argc < 3)
    {
        std::fprintf(stderr, "usage: renderbench MODEL.xml VOLUME.raw [SIZE] [REPEAT] [THREADS]\n");
        return 2;
    }
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    const std::string modelPath = argv[1], volumePath = argv[2];
    const unsigned int size = argc > 3 ? static_cast<unsigned int>(std::atoi(argv[3])) : 512;
    const unsigned int repeat = argc > 4 ? static_cast<unsigned int>(std::atoi(argv[4])) : 3;

    LmModelCheck check(modelPath);
    if (!check.readDescription(false))
        return 1;
    {
        LmProgressBar progress;
        check.checkFiles(progress);
    }
    if (!check.faults().empty())
    {
        std::fprintf(stderr, "renderbench: %s is inconsistent (see lumarith inspect)\n", modelPath.c_str());
        return 1;
    }
    const LmModelReport& report = check.report();
    const unsigned int finest = static_cast<unsigned int>(report.levels.size()) - 1;
    LmDeviceModel model;
    std::string error;
    if (!model.load(report, finest, error))
    {
        std::fprintf(stderr, "renderbench: %s\n", error.c_str());
        return 1;
    }

    const LmVec3 target = {0.5f, 0.5f, 0.5f};
    const float fov = 40.0f;
    const LmRenderCamera camera(
        LmRenderCamera::framingEye(target, LmRenderCamera::defaultViewDirection(), fov, size, size), target,
        {0.0f, 0.0f, 1.0f}, fov, size, size);
    std::vector<float4> table(cTransferEntries);
    LmTransferFunctionText::tabulate(LmTransferFunctionText::defaultRamp(), table.data(), cTransferEntries);
    SlUtils::LmTransferFunction transfer;
    transfer.create(cTransferEntries);
    std::copy(table.begin(), table.end(), transfer.editData());
    transfer.updateDeviceMemory();
    transfer.bindToTextureReference(LmRenderKernel::transferTexture(), LmRenderKernel::transferTextureName(),
                                    true, cudaFilterModeLinear, cudaAddressModeClamp);

    const size_t pixels = size_t(size) * size;
    std::vector<float4> rays(pixels);
    std::vector<uchar4> ours(pixels), peer(pixels);
    LmRenderKernelParameters parameters;
    parameters.scene = model.scene();
    parameters.eye = camera.eye();
    parameters.background = make_float4(0.08f, 0.08f, 0.1f, 1.0f);
    parameters.width = size;
    parameters.height = size;
    parameters.transferEntries = cTransferEntries;
    uint64_t samples = 0;
    for (unsigned int y = 0; y < size; ++y)
        for (unsigned int x = 0; x < size; ++x)
        {
            const LmVec3 direction = camera.rayDirection(x, y);
            rays[size_t(y) * size + x] = make_float4(direction.x, direction.y, direction.z, 0.0f);
            samples += countSteps(parameters.scene, camera.eye(), direction);
        }
    // The ray map and the colour target as the command maps them: CUDA arrays behind a texture and a surface.
    cudaArray_t rayArray = nullptr, colourArray = nullptr;
    const cudaChannelFormatDesc rayFormat = cudaCreateChannelDesc(32, 32, 32, 32, cudaChannelFormatKindFloat);
    const cudaChannelFormatDesc colourFormat =
        cudaCreateChannelDesc(8, 8, 8, 8, cudaChannelFormatKindUnsigned);
    cudaResourceDesc resource = {};
    resource.resType = cudaResourceTypeArray;
    cudaTextureDesc sampling = {};
    sampling.addressMode[0] = sampling.addressMode[1] = cudaAddressModeClamp;
    sampling.filterMode = cudaFilterModePoint;
    if (cudaMallocArray(&rayArray, &rayFormat, size, size) != cudaSuccess ||
        cudaMallocArray(&colourArray, &colourFormat, size, size, cudaArraySurfaceLoadStore) != cudaSuccess ||
        cudaMemcpy2DToArray(rayArray, 0, 0, rays.data(), size * sizeof(float4), size * sizeof(float4), size,
                            cudaMemcpyHostToDevice) != cudaSuccess)
    {
        std::fprintf(stderr, "renderbench: cannot allocate the frame's arrays\n");
        return 1;
    }
    resource.res.array.array = rayArray;
    cudaCreateTextureObject(&parameters.rays, &resource, &sampling, nullptr);
    resource.res.array.array = colourArray;
    cudaCreateSurfaceObject(&parameters.colour, &resource);
    cudaError_t fault = cudaSuccess;

    std::printf("model %s: resolution %u, %llu bricks in the finest level, %s of device memory\n",
                modelPath.c_str(), report.resolution, static_cast<unsigned long long>(model.brickCount()),
                formatBytes(model.deviceBytes()).c_str());
    std::printf(
        "image %u x %u, default camera and transfer function, %llu samples (one per voxel along each ray "
        "inside the model), best of %u\n",
        size, size, static_cast<unsigned long long>(samples), repeat);
#ifdef LM_BENCH_WITH_OPENVDB
    VdbPeer vdb(volumePath, report.resolution);
    if (!vdb.isValid())
    {
        std::fprintf(stderr, "renderbench: %s: cannot read a %u^3 uchar volume\n", volumePath.c_str(),
                     report.resolution);
        return 1;
    }
    std::printf("peer: OpenVDB float grid of the same values, %s\n", formatBytes(vdb.memoryBytes()).c_str());
    std::printf("%8s %10s %10s %8s %14s %14s\n", "threads", "ours ms", "peer ms", "ratio", "ours Msamp/s",
                "peer Msamp/s");
#else
    (void)volumePath;
    std::printf("peer: not built (OpenVDB, Debian libopenvdb-dev, is not installed); this kernel alone\n");
    std::printf("%8s %10s %14s\n", "threads", "ours ms", "ours Msamp/s");
#endif
    const unsigned int all =
        argc > 5 ? static_cast<unsigned int>(std::atoi(argv[5])) : LmHostGrid::threadCount(0);
    const unsigned int rows[2] = {1u, all};
    std::vector<std::function<void()>> renders;
    for (unsigned int threads : rows)
    {
        renders.push_back([&, threads]() { LmRenderKernel::launch(parameters, threads, fault); });
#ifdef LM_BENCH_WITH_OPENVDB
        renders.push_back(
            [&, threads]()
            {
                vdb.render({parameters.eye, parameters.background, size, size, rays.data(), peer.data()},
                           table.data(), threads);
            });
#endif
    }
    // What the machine itself gives: blocks of arithmetic alone, no memory, on the same pool in the same
    // rounds. A virtual or shared machine's cores seldom scale linearly even on this.
    std::vector<uint64_t> sink(cArithmeticBlocks);
    for (const bool independent : {false, true})
        for (unsigned int threads : rows)
            renders.push_back([&, threads, independent]() { arithmetic(threads, independent, sink); });
    const std::vector<double> best = bestMilliseconds(repeat, renders);
    const size_t perRow = (renders.size() - 4) / 2;
    for (size_t row = 0; row < 2; ++row)
    {
        const double oursMs = best[row * perRow];
#ifdef LM_BENCH_WITH_OPENVDB
        const double peerMs = best[row * perRow + 1];
        std::printf("%8u %10.1f %10.1f %7.2fx %14.1f %14.1f\n", rows[row], oursMs, peerMs, peerMs / oursMs,
                    samples / oursMs / 1e3, samples / peerMs / 1e3);
#else
        std::printf("%8u %10.1f %14.1f\n", rows[row], oursMs, samples / oursMs / 1e3);
#endif
    }
    const double oursOne = best[0], oursAll = best[perRow];
#ifdef LM_BENCH_WITH_OPENVDB
    const double ratioOne = best[1] / best[0];
#endif
    if (fault != cudaSuccess)
    {
        std::fprintf(stderr, "renderbench: the kernel failed: %s\n", cudaGetErrorString(fault));
        return 1;
    }
    cudaMemcpy2DFromArray(ours.data(), size * sizeof(uchar4), colourArray, 0, 0, size * sizeof(uchar4), size,
                          cudaMemcpyDeviceToHost);
    const double scaling = oursOne / oursAll;
    std::printf("scaling 1 -> %u threads: %.2fx (linear %u); within 1.25x of linear: %s\n", all, scaling, all,
                scaling * 1.25 >= all ? "met" : "MISSED");
    const double* machine = &best[best.size() - 4];
    std::printf(
        "the machine, arithmetic alone on the same pool: one dependent chain scales %.2fx (%.1f -> %.1f "
        "ms), independent integer chains %.2fx (%.1f -> %.1f ms)\n",
        machine[0] / machine[1], machine[0], machine[1], machine[2] / machine[3], machine[2], machine[3]);
#ifdef LM_BENCH_WITH_OPENVDB
    std::printf("at least 3x faster than the peer on one thread: %s (%.2fx)\n",
                ratioOne >= 3.0 ? "met" : "MISSED", ratioOne);
    unsigned int worst = 0;
    size_t differing = 0;
    for (size_t i = 0; i < pixels; ++i)
    {
        const unsigned int d = std::max({std::abs(ours[i].x - peer[i].x), std::abs(ours[i].y - peer[i].y),
                                         std::abs(ours[i].z - peer[i].z)});
        worst = std::max(worst, d);
        differing += d > 1;
    }
    std::printf("images: %zu of %zu pixels differ by more than 1, largest difference %u of 255\n", differing,
                pixels, worst);
#endif
    return 0;
}
