// Speed of the render kernel, and of the whole frame the performance monitor times (the ray map drawn by
// OpenGL, the mapping, the kernel, the unmapping, as lumarith render and view run it), beside a peer: an
// emission-absorption ray marcher built on OpenVDB's own tools (VolumeRayIntersector to skip empty space over
// a float grid of the same values, BoxSampler for trilinear samples), on the same volume, image, camera,
// transfer function (a linear grey ramp to opacity 0.5 per voxel) and one-voxel step, in the same run, all in
// turn, round after round: on one thread each and on all cores each. Best and median of the rounds; each
// comparison (ours against the peer, the kernel's scaling against the arithmetic's) runs its two sides
// next to each other in a round and is judged on the median of the rounds' paired ratios, which a drift of
// the shared machine's speed between rounds leaves alone.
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
#include <apps/lumarith/render/LmRenderPipeline.h>
#include <apps/lumarith/render/LmTransferFunctionText.h>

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
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <string>
#include <unistd.h>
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

// Times of renders run in turn, round after round, so that a burst of load on a shared machine slows every
// one of them alike. Each round runs them in pOrder, which puts the two of each comparison side by side.
std::vector<std::vector<double>> roundMilliseconds(unsigned int pRepeat,
                                                   const std::vector<std::function<void()>>& pRenders,
                                                   const std::vector<size_t>& pOrder)
{
    std::vector<std::vector<double>> times(pRenders.size());
    for (unsigned int round = 0; round < pRepeat; ++round)
        for (const size_t i : pOrder)
            times[i].push_back(milliseconds(pRenders[i]));
    return times;
}

double best(const std::vector<double>& pTimes)
{
    return *std::min_element(pTimes.begin(), pTimes.end());
}

double median(std::vector<double> pTimes)
{
    std::sort(pTimes.begin(), pTimes.end());
    const size_t n = pTimes.size();
    return n % 2 == 1 ? pTimes[n / 2] : 0.5 * (pTimes[n / 2 - 1] + pTimes[n / 2]);
}

// Round by round, pOver[r] / pUnder[r]: a ratio of figures of the same round, made side by side, which a
// drift of the machine's speed between rounds leaves alone.
std::vector<double> roundRatios(const std::vector<double>& pOver, const std::vector<double>& pUnder)
{
    std::vector<double> ratios;
    for (size_t r = 0; r < pOver.size(); ++r)
        ratios.push_back(pOver[r] / pUnder[r]);
    return ratios;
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
        // The intersector marches the leaf nodes of a topology, each from its first voxel on; a trilinear
        // sample blends the voxel at or below it and the next, so a sample up to one voxel before a leaf's
        // first voxels blends them in from the leaf before it, which may hold no active voxel and be skipped.
        // The intersector marches the grid's topology with a voxel made active before each active voxel on a
        // leaf's low faces, edges and corners, in the leaves there; the samples read the grid itself.
        _reach = _grid->deepCopy();
        openvdb::FloatGrid::Accessor reach = _reach->getAccessor();
        const int last = openvdb::FloatTree::LeafNodeType::DIM - 1;
        for (auto voxel = _grid->cbeginValueOn(); voxel; ++voxel)
        {
            const openvdb::Coord at = voxel.getCoord();
            const bool first[3] = {(at.x() & last) == 0, (at.y() & last) == 0, (at.z() & last) == 0};
            for (int e = 1; e < 8; ++e)
                if ((!(e & 1) || first[0]) && (!(e & 2) || first[1]) && (!(e & 4) || first[2]))
                    reach.setValueOn(at.offsetBy(-(e & 1), -((e >> 1) & 1), -((e >> 2) & 1)));
        }
    }

    bool isValid() const { return _valid; }
    uint64_t memoryBytes() const { return _grid->memUsage(); }
    uint64_t reachBytes() const { return _reach->memUsage(); }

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
        const Intersector master(*_reach);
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
    openvdb::FloatGrid::Ptr _reach; // the topology the intersector marches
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
    const unsigned int repeat = std::max(1, argc > 4 ? std::atoi(argv[4]) : 5);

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
    // The linear ramp: grey from black to white, opacity from 0 to 0.5 per voxel.
    const std::vector<LmControlPoint> ramp = {{0.0f, make_float4(0.0f, 0.0f, 0.0f, 0.0f)},
                                              {1.0f, make_float4(1.0f, 1.0f, 1.0f, 0.5f)}};
    // The library starts before the model takes device memory, as the command starts it; the pipeline binds
    // the table to the kernel's texture for both measurements.
    LmRenderPipeline pipeline;
    std::string error;
    bool started = false;
    {
        // The library's console lines (devices, the transfer function's binding) are not the figures.
        const int quiet = open("/dev/null", O_WRONLY | O_CLOEXEC);
        LmLibraryOutput redirect(quiet);
        started = pipeline.start(size, size, ramp, error);
        redirect.restore();
        close(quiet);
    }
    if (!started)
    {
        std::fprintf(stderr, "renderbench: %s\n", error.c_str());
        return 1;
    }
    LmDeviceModel model;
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
    LmTransferFunctionText::tabulate(ramp, table.data(), cTransferEntries);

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

    // The shells of the empty nodes beside the bricks are the load's own: their memory is what they cost.
    // So is the reach of empty space from each node.
    const uint64_t shellBytes = model.shellBytes(), reachBytes = model.emptyDistanceBytes();
    const double rest = static_cast<double>(model.deviceBytes() - shellBytes - reachBytes);
    std::printf(
        "model %s: resolution %u, %llu bricks in the finest level, %s of device memory, of which "
        "%llu shells of empty nodes beside bricks %s (+%.1f%%) and the reach of empty space from each "
        "node %s (+%.1f%%)\n",
        modelPath.c_str(), report.resolution, static_cast<unsigned long long>(model.brickCount()),
        formatBytes(model.deviceBytes()).c_str(), static_cast<unsigned long long>(model.shellCount()),
        formatBytes(shellBytes).c_str(), 100.0 * shellBytes / rest, formatBytes(reachBytes).c_str(),
        100.0 * reachBytes / rest);
    std::printf(
        "image %u x %u, default camera, linear grey ramp to opacity 0.5 per voxel, %llu samples (one per "
        "voxel along each ray inside the model), %u rounds\n",
        size, size, static_cast<unsigned long long>(samples), repeat);
#ifdef LM_BENCH_WITH_OPENVDB
    VdbPeer vdb(volumePath, report.resolution);
    if (!vdb.isValid())
    {
        std::fprintf(stderr, "renderbench: %s: cannot read a %u^3 uchar volume\n", volumePath.c_str(),
                     report.resolution);
        return 1;
    }
    std::printf("peer: OpenVDB float grid of the same values, %s, and the topology the "
                "intersector marches, %s\n",
                formatBytes(vdb.memoryBytes()).c_str(), formatBytes(vdb.reachBytes()).c_str());
#else
    (void)volumePath;
    std::printf("peer: not built (OpenVDB, Debian libopenvdb-dev, is not installed); ours alone\n");
#endif
    const unsigned int all =
        argc > 5 ? static_cast<unsigned int>(std::atoi(argv[5])) : LmHostGrid::threadCount(0);
    const unsigned int rows[2] = {1u, all};
    // Per thread count: the kernel alone, the whole monitored frame, the peer's render loop.
    std::vector<std::function<void()>> renders;
    std::vector<uint8_t> frame;
    bool framed = true;
    std::vector<LmRenderPipeline::FrameTimes> splits[2];
    for (unsigned int row = 0; row < 2; ++row)
    {
        const unsigned int threads = rows[row];
        renders.push_back([&, threads]() { LmRenderKernel::launch(parameters, threads, fault); });
        renders.push_back(
            [&, threads, row]()
            {
                framed = pipeline.renderFrame(camera, model.scene(), parameters.background, threads, error) &&
                         framed;
                splits[row].push_back(pipeline.frameTimes());
            });
#ifdef LM_BENCH_WITH_OPENVDB
        renders.push_back(
            [&, threads]()
            {
                vdb.render({parameters.eye, parameters.background, size, size, rays.data(), peer.data()},
                           table.data(), threads);
            });
#endif
    }
    const size_t perRow = renders.size() / 2;
    // What the machine itself gives: blocks of arithmetic alone, no memory, on the same pool in the same
    // rounds. A virtual or shared machine's cores seldom scale linearly even on this.
    std::vector<uint64_t> sink(cArithmeticBlocks);
    for (const bool independent : {false, true})
        for (unsigned int threads : rows)
            renders.push_back([&, threads, independent]() { arithmetic(threads, independent, sink); });
    // A warm-up frame: the first one compiles the ray map's shader and makes the mapping's arrays.
    framed = pipeline.renderFrame(camera, model.scene(), parameters.background, all, error);
    // Each comparison's two runs side by side in a round: the kernel on one thread, the arithmetic on one,
    // then both on all cores; the whole frame and the peer's loop on one thread, then on all cores.
    const size_t machineRows = renders.size() - 4;
    std::vector<size_t> order = {0, machineRows + 2, perRow, machineRows + 3};
    for (unsigned int row = 0; row < 2; ++row)
        for (size_t i = 1; i < perRow; ++i)
            order.push_back(row * perRow + i);
    order.push_back(machineRows);
    order.push_back(machineRows + 1);
    const std::vector<std::vector<double>> times = roundMilliseconds(repeat, renders, order);
    if (fault != cudaSuccess || !framed)
    {
        std::fprintf(stderr, "renderbench: %s\n",
                     !framed ? error.c_str()
                             : (std::string("the kernel failed: ") + cudaGetErrorString(fault)).c_str());
        return 1;
    }
    framed = pipeline.readImage(frame, error);

    std::printf("%-34s %8s %10s %10s %12s\n", "milliseconds", "threads", "best", "median", "Msamples/s");
    const char* const names[3] = {"kernel alone", "whole frame (ray map ... unmap)", "peer, render loop"};
    for (unsigned int row = 0; row < 2; ++row)
        for (size_t i = 0; i < perRow; ++i)
        {
            const std::vector<double>& t = times[row * perRow + i];
            std::printf("%-34s %8u %10.1f %10.1f %12.1f\n", names[i], rows[row], best(t), median(t),
                        samples / median(t) / 1e3);
        }
    std::printf(
        "split of the whole frame, median (best) ms: ray map draw issued, mapping (the draw finishing, "
        "the copies), kernel, unmapping:\n");
    for (unsigned int row = 0; row < 2; ++row)
    {
        std::vector<double> parts[4];
        for (const LmRenderPipeline::FrameTimes& split : splits[row])
        {
            parts[0].push_back(split.rayMap);
            parts[1].push_back(split.map);
            parts[2].push_back(split.kernel);
            parts[3].push_back(split.unmap);
        }
        std::printf("%8u threads:", rows[row]);
        for (const std::vector<double>& part : parts)
            std::printf(" %8.2f (%.2f)", median(part), best(part));
        std::printf("\n");
    }
#ifdef LM_BENCH_WITH_OPENVDB
    for (unsigned int row = 0; row < 2; ++row)
    {
        const std::vector<double>& whole = times[row * perRow + 1];
        const std::vector<double>& loop = times[row * perRow + 2];
        const std::vector<double> ratios = roundRatios(loop, whole);
        const double ratio = median(ratios);
        std::printf("whole frame vs the peer's loop, %u thread%s: %.2fx, the median of the rounds' ratios "
                    "(%.2fx to %.2fx); of the medians %.2fx, of the best %.2fx; at least 3x: %s\n",
                    rows[row], rows[row] == 1 ? "" : "s", ratio,
                    *std::min_element(ratios.begin(), ratios.end()),
                    *std::max_element(ratios.begin(), ratios.end()), median(loop) / median(whole),
                    best(loop) / best(whole), ratio >= 3.0 ? "met" : "MISSED");
    }
#endif
    const std::vector<double>* machine = &times[machineRows];
    const std::vector<double> kernelScalings = roundRatios(times[0], times[perRow]);
    const std::vector<double> integerScalings = roundRatios(machine[2], machine[3]);
    const std::vector<double> shares = roundRatios(kernelScalings, integerScalings);
    const double share = median(shares);
    std::printf(
        "the machine, arithmetic alone on the same pool: one dependent chain scales %.2fx (%.1f -> %.1f "
        "ms), independent integer chains %.2fx (%.1f -> %.1f ms), the median of the rounds\n",
        median(roundRatios(machine[0], machine[1])), median(machine[0]), median(machine[1]),
        median(integerScalings), median(machine[2]), median(machine[3]));
    std::printf(
        "kernel scaling 1 -> %u threads: %.2fx; in each round against the integer chains beside it, "
        "a median of %.0f%% (%.0f%% to %.0f%%); of the medians %.0f%%; at least 90%%: %s\n",
        all, median(kernelScalings), 100.0 * share, 100.0 * *std::min_element(shares.begin(), shares.end()),
        100.0 * *std::max_element(shares.begin(), shares.end()),
        100.0 * (median(times[0]) / median(times[perRow])) / (median(machine[2]) / median(machine[3])),
        share >= 0.9 ? "met" : "MISSED");
    cudaMemcpy2DFromArray(ours.data(), size * sizeof(uchar4), colourArray, 0, 0, size * sizeof(uchar4), size,
                          cudaMemcpyDeviceToHost);
    // The whole frame's image comes from the ray map that OpenGL drew; rows bottom-up as the kernel's.
    size_t differingFrame = 0;
    for (unsigned int y = 0; framed && y < size; ++y)
        for (unsigned int x = 0; x < size; ++x)
        {
            const uchar4& a = ours[size_t(y) * size + x];
            const uint8_t* b = &frame[(size_t(size - 1 - y) * size + x) * 4];
            differingFrame += a.x != b[0] || a.y != b[1] || a.z != b[2];
        }
    std::printf("whole frame's image against the kernel's alone: %zu of %zu pixels differ\n", differingFrame,
                pixels);
#ifdef LM_BENCH_WITH_OPENVDB
    unsigned int worst = 0;
    size_t differing = 0;
    for (size_t i = 0; i < pixels; ++i)
    {
        const unsigned int d = std::max({std::abs(ours[i].x - peer[i].x), std::abs(ours[i].y - peer[i].y),
                                         std::abs(ours[i].z - peer[i].z)});
        worst = std::max(worst, d);
        differing += d > 1;
    }
    std::printf(
        "images against the peer's: %zu of %zu pixels differ by more than 1, largest difference %u of 255\n",
        differing, pixels, worst);
#endif
    cudaDestroyTextureObject(parameters.rays);
    cudaDestroySurfaceObject(parameters.colour);
    cudaFreeArray(rayArray);
    cudaFreeArray(colourArray);
    return 0;
}
