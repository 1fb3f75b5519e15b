// lumarith render on an asymmetric volume: blobs of different sizes at known positions land where a pinhole
// camera projects them, so the image is neither mirrored nor flipped nor rolled, for the default camera, a
// camera with +y up and a rolled up direction.

#include <apps/lumarith/render/LmRenderCamera.h>

#include <tests/apps/LmCommandTest.h>
#include <tests/apps/LmPngImage.h>
#include <tests/support/LmCudaDevice.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

namespace
{

struct Blob
{
    double x, y, z, radius; // in the unit cube
};

// Three blobs of different sizes, none on a symmetry plane of the cube.
const Blob cBlobs[] = {{0.27, 0.30, 0.33, 0.13}, {0.74, 0.36, 0.66, 0.085}, {0.43, 0.78, 0.24, 0.055}};
const int cResolution = 64;
const unsigned int cImageSize = 160;
const uint8_t cBackground[3] = {51, 102, 153};

struct Vec
{
    double x, y, z;
};

Vec minus(const Vec& pA, const Vec& pB)
{
    return {pA.x - pB.x, pA.y - pB.y, pA.z - pB.z};
}
double dot(const Vec& pA, const Vec& pB)
{
    return pA.x * pB.x + pA.y * pB.y + pA.z * pB.z;
}
Vec cross(const Vec& pA, const Vec& pB)
{
    return {pA.y * pB.z - pA.z * pB.y, pA.z * pB.x - pA.x * pB.z, pA.x * pB.y - pA.y * pB.x};
}
Vec unit(const Vec& pA)
{
    const double l = std::sqrt(dot(pA, pA));
    return {pA.x / l, pA.y / l, pA.z / l};
}

// A pinhole camera looking from pEye at pTarget, pUp pointing to the top of the image, a vertical field of
// view of pFov degrees: where a point lands, in pixels from the image's left and top edges.
struct Pinhole
{
    Vec eye, right, up, forward;
    double focal; // pixels

    Pinhole(const Vec& pEye, const Vec& pTarget, const Vec& pUp, double pFov)
        : eye(pEye), forward(unit(minus(pTarget, pEye)))
    {
        right = unit(cross(forward, pUp));
        up = cross(right, forward);
        focal = 0.5 * cImageSize / std::tan(0.5 * pFov * M_PI / 180.0);
    }

    void project(const Vec& pPoint, double& pColumn, double& pRow, double& pDepth) const
    {
        const Vec v = minus(pPoint, eye);
        pDepth = dot(v, forward);
        pColumn = 0.5 * cImageSize + focal * dot(v, right) / pDepth;
        pRow = 0.5 * cImageSize - focal * dot(v, up) / pDepth;
    }
};

class LumarithRenderOrientationGLTest : public LmTest::LmCommandTest
{
protected:
    std::string blobModel()
    {
        std::string volume(size_t(cResolution) * cResolution * cResolution, '\0');
        for (int z = 0; z < cResolution; ++z)
            for (int y = 0; y < cResolution; ++y)
                for (int x = 0; x < cResolution; ++x)
                {
                    double value = 0.0;
                    for (const Blob& b : cBlobs)
                    {
                        const Vec d = {(x + 0.5) / cResolution - b.x, (y + 0.5) / cResolution - b.y,
                                       (z + 0.5) / cResolution - b.z};
                        value = std::max(value, 1.0 - std::sqrt(dot(d, d)) / b.radius);
                    }
                    volume[(size_t(z) * cResolution + y) * cResolution + x] =
                        char(std::lround(255.0 * value));
                }
        const std::string raw = file("blobs_64x64x64_uint8.raw");
        EXPECT_TRUE(LmTest::writeFile(raw, volume));
        const LmTest::LmCommandOutcome result =
            run({"voxelize", raw, "--output", file("model"), "--name", "b"});
        EXPECT_EQ(result.status, 0) << result.err;
        return file("model/b.xml");
    }

    // The image's pixels that are not the background, row 0 at the top.
    std::vector<bool> renderCoverage(const std::string& pModel, const std::vector<std::string>& pCamera)
    {
        const std::string transfer = file("opaque.tf");
        EXPECT_TRUE(LmTest::writeFile(transfer, "0 1 1 1 0\n0.002 1 1 1 1\n1 1 1 1 1\n"));
        std::vector<std::string> args = {"render",
                                         pModel,
                                         "--output",
                                         file("image.png"),
                                         "--transfer",
                                         transfer,
                                         "--size",
                                         std::to_string(cImageSize),
                                         std::to_string(cImageSize),
                                         "--background",
                                         "0.2",
                                         "0.4",
                                         "0.6"};
        args.insert(args.end(), pCamera.begin(), pCamera.end());
        const LmTest::LmCommandOutcome result = run(args);
        EXPECT_EQ(result.status, 0) << result.err;
        const LmTest::LmPngImage image = LmTest::readPng(file("image.png"));
        const std::vector<uint8_t>& rgba = image.rgba;
        EXPECT_EQ(image.width, cImageSize);
        std::vector<bool> covered(size_t(cImageSize) * cImageSize, false);
        for (size_t i = 0; i < covered.size() && 4 * i < rgba.size(); ++i)
            covered[i] = std::memcmp(&rgba[4 * i], cBackground, 3) != 0;
        return covered;
    }

    // Each blob covers the pixels around its projected centre as one patch of its projected size, whose
    // centre is the projected centre; there is nothing else in the image.
    static void expectBlobsWhereProjected(const std::vector<bool>& pCovered, const Pinhole& pCamera)
    {
        std::vector<int> patch(pCovered.size(), -1);
        size_t claimed = 0;
        for (size_t b = 0; b < sizeof cBlobs / sizeof cBlobs[0]; ++b)
        {
            SCOPED_TRACE("blob " + std::to_string(b));
            const Blob& blob = cBlobs[b];
            double column, row, depth;
            pCamera.project({blob.x, blob.y, blob.z}, column, row, depth);
            ASSERT_GT(depth, 0.0);
            const int seedX = int(column), seedY = int(row);
            ASSERT_TRUE(seedX >= 0 && seedY >= 0 && seedX < int(cImageSize) && seedY < int(cImageSize));
            ASSERT_TRUE(pCovered[size_t(seedY) * cImageSize + seedX])
                << "nothing at " << column << ", " << row;
            ASSERT_EQ(patch[size_t(seedY) * cImageSize + seedX], -1) << "the same patch as another blob";
            // The patch of covered pixels around the seed.
            std::vector<size_t> todo = {size_t(seedY) * cImageSize + seedX};
            patch[todo[0]] = int(b);
            double sumX = 0.0, sumY = 0.0, count = 0.0;
            while (!todo.empty())
            {
                const size_t at = todo.back();
                todo.pop_back();
                const int x = int(at % cImageSize), y = int(at / cImageSize);
                sumX += x + 0.5;
                sumY += y + 0.5;
                count += 1.0;
                const int next[4][2] = {{x - 1, y}, {x + 1, y}, {x, y - 1}, {x, y + 1}};
                for (const auto& n : next)
                {
                    if (n[0] < 0 || n[1] < 0 || n[0] >= int(cImageSize) || n[1] >= int(cImageSize))
                        continue;
                    const size_t index = size_t(n[1]) * cImageSize + n[0];
                    if (pCovered[index] && patch[index] == -1)
                    {
                        patch[index] = int(b);
                        todo.push_back(index);
                    }
                }
            }
            claimed += size_t(count);
            EXPECT_NEAR(sumX / count, column, 1.0);
            EXPECT_NEAR(sumY / count, row, 1.0);
            // The disc of the blob's silhouette, a little wider for the samples' reach beyond the rim.
            const double radius = pCamera.focal * blob.radius / depth;
            EXPECT_NEAR(std::sqrt(count / M_PI), radius, 0.12 * radius + 1.0);
        }
        size_t covered = 0;
        for (const bool c : pCovered)
            covered += c;
        EXPECT_EQ(covered, claimed) << "pixels that belong to no blob";
    }
};

TEST_F(LumarithRenderOrientationGLTest, BlobsLandAtTheirProjectionForEveryCamera)
{
    LM_SKIP_WITHOUT_CUDA_DEVICE(); // the command renders on the device
    const std::string model = blobModel();
    const LmApp::LmVec3 framing = LmApp::LmRenderCamera::framingEye(
        {0.5f, 0.5f, 0.5f}, LmApp::LmRenderCamera::defaultViewDirection(), 40.0f, cImageSize, cImageSize);
    const struct
    {
        const char* what;
        std::vector<std::string> args;
        Pinhole camera;
    } cases[] = {
        {"the default camera",
         {},
         Pinhole({framing.x, framing.y, framing.z}, {0.5, 0.5, 0.5}, {0, 0, 1}, 40.0)},
        {"from above, +y up",
         {"--eye", "0.5", "0.5", "2.6", "--up", "0", "1", "0", "--fov", "35"},
         Pinhole({0.5, 0.5, 2.6}, {0.5, 0.5, 0.5}, {0, 1, 0}, 35.0)},
        {"from the side, rolled by 30 degrees",
         {"--eye", "-1.8", "0.5", "0.5", "--up", "0", "0.5", "0.866", "--fov", "40"},
         Pinhole({-1.8, 0.5, 0.5}, {0.5, 0.5, 0.5}, {0, 0.5, 0.866}, 40.0)},
        {"from behind, looking at a corner",
         {"--eye", "1.9", "2.1", "1.4", "--target", "0.45", "0.5", "0.45", "--fov", "45"},
         Pinhole({1.9, 2.1, 1.4}, {0.45, 0.5, 0.45}, {0, 0, 1}, 45.0)},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        expectBlobsWhereProjected(renderCoverage(model, c.args), c.camera);
    }
    // The plain reading of the first two: with z up, the blob at larger x is to the right and the one at
    // larger z is higher; seen from above with y up, the blob at larger y is higher.
    double column[3], row[3], depth;
    for (int b = 0; b < 3; ++b)
        cases[0].camera.project({cBlobs[b].x, cBlobs[b].y, cBlobs[b].z}, column[b], row[b], depth);
    EXPECT_GT(column[1], column[0]);
    EXPECT_LT(row[1], row[0]);
    for (int b = 0; b < 3; ++b)
        cases[1].camera.project({cBlobs[b].x, cBlobs[b].y, cBlobs[b].z}, column[b], row[b], depth);
    EXPECT_LT(row[2], row[0]);
    EXPECT_GT(column[1], column[0]);
}

} // namespace
