// lumarith view in real windows on a virtual X display, driven with xdotool: screenshots against render's
// images of the same camera, the pointer and the keys, resizing, closing, and the errors render gives.

#include <tests/Lumarith/SlVoxelizer/LmVolumeTestFiles.h>
#include <tests/apps/LmCommandTest.h>
#include <tests/apps/LmPngImage.h>
#include <tests/support/LmCudaDevice.h>
#include <tests/support/LmTempDir.h>
#include <tests/support/LmVirtualDisplay.h>

#include <gtest/gtest.h>

#define HAVE_ZLIB 1
#include <nifti2_io.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace
{

namespace fs = std::filesystem;
typedef LmTest::LmCommandOutcome Outcome;
typedef LmTest::LmPngImage Image;
using LmTest::readPng;

// A loaded machine may take long to start a window; nothing waits longer than this.
const std::chrono::seconds cPatience(60);

// Where the model shows: pixels that differ from the top left corner, which is the background.
struct Silhouette
{
    size_t pixels = 0;
    double x = 0.0; // centroid, pixels from the left
    double y = 0.0; // and from the top
};

Silhouette silhouette(const Image& pImage)
{
    Silhouette result;
    for (unsigned int row = 0; row < pImage.height; ++row)
        for (unsigned int x = 0; x < pImage.width; ++x)
            if (std::memcmp(&pImage.rgba[(size_t(row) * pImage.width + x) * 4], pImage.rgba.data(), 3) != 0)
            {
                ++result.pixels;
                result.x += x + 0.5;
                result.y += row + 0.5;
            }
    if (result.pixels > 0)
    {
        result.x /= result.pixels;
        result.y /= result.pixels;
    }
    return result;
}

// The smallest rectangle of pixels holding every pixel where pA and pB differ, in pixels from the top left
// corner (right and bottom exclusive); empty (right <= left) when they do not differ.
struct PixelRectangle
{
    int left = 0, top = 0, right = 0, bottom = 0;
};

PixelRectangle differingRectangle(const Image& pA, const Image& pB)
{
    PixelRectangle result{int(pA.width), int(pA.height), 0, 0};
    for (unsigned int row = 0; row < pA.height; ++row)
        for (unsigned int x = 0; x < pA.width; ++x)
        {
            const size_t at = (size_t(row) * pA.width + x) * 4;
            if (std::memcmp(&pA.rgba[at], &pB.rgba[at], 3) == 0)
                continue;
            result = {std::min(result.left, int(x)), std::min(result.top, int(row)),
                      std::max(result.right, int(x) + 1), std::max(result.bottom, int(row) + 1)};
        }
    return result;
}

// Share of the pixels whose components differ by more than pTolerance.
double differingShare(const Image& pA, const Image& pB, int pTolerance)
{
    if (pA.rgba.size() != pB.rgba.size() || pA.rgba.empty())
        return 1.0;
    size_t differing = 0;
    for (size_t i = 0; i < pA.rgba.size(); i += 4)
        for (size_t c = 0; c < 3; ++c)
            if (std::abs(int(pA.rgba[i + c]) - int(pB.rgba[i + c])) > pTolerance)
            {
                ++differing;
                break;
            }
    return double(differing) / double(pA.rgba.size() / 4);
}

// A command started without waiting for it, for tests that drive its window meanwhile.
struct Running
{
    pid_t pid = -1;
    std::string out;
    std::string err;
};

// The camera of the interactive tests, fixed so that render can draw the same picture.
const std::vector<std::string> cCamera = {"--eye", "0.5", "-1.6", "0.7", "--size", "128", "128"};

class LumarithViewGLTest : public LmTest::LmCommandTest
{
protected:
    void TearDown() override
    {
        if (_running.pid > 0)
        {
            kill(_running.pid, SIGKILL);
            waitpid(_running.pid, nullptr, 0);
        }
    }

    // A 64³ volume of pShape voxelized into DIR/pShape: levels 0 to 3.
    std::string makeModel(const std::string& pShape)
    {
        const std::string raw = file(pShape + "_64x64x64_uint8.raw");
        generate(pShape, 64, "uchar", raw);
        const Outcome result = run({"voxelize", raw, "--output", file(pShape), "--name", pShape});
        EXPECT_EQ(result.status, 0) << result.err;
        return file(pShape + "/" + pShape + ".xml");
    }

    Image renderImage(const std::string& pModel, const std::vector<std::string>& pArgs)
    {
        const std::string output = file("render-" + std::to_string(_renders++) + ".png");
        std::vector<std::string> args = {"render", pModel, "--output", output};
        args.insert(args.end(), pArgs.begin(), pArgs.end());
        const Outcome result = run(args);
        EXPECT_EQ(result.status, 0) << result.err;
        return readPng(output);
    }

    void startView(const std::vector<std::string>& pArgs)
    {
        _running.out = _io.file("view.out");
        _running.err = _io.file("view.err");
        std::vector<std::string> args = {LUMARITH_COMMAND, "view"};
        args.insert(args.end(), pArgs.begin(), pArgs.end());
        _running.pid = spawn(args, _running.out, _running.err, _dir.path());
        ASSERT_GT(_running.pid, 0);
    }

    // Starts the view of pModel with the fixed camera, pArgs before it, and waits for its window: the window
    // is named after the model.
    void openView(const std::string& pModel, const std::vector<std::string>& pArgs, std::string& pWindow)
    {
        std::vector<std::string> args = {pModel};
        args.insert(args.end(), pArgs.begin(), pArgs.end());
        args.insert(args.end(), cCamera.begin(), cCamera.end());
        ASSERT_NO_FATAL_FAILURE(startView(args));
        pWindow = findWindow(fs::path(pModel).stem().string());
        ASSERT_FALSE(pWindow.empty());
    }

    // Waits for the view to end by itself.
    Outcome finishView()
    {
        Outcome result;
        result.status = waitFor(_running.pid);
        _running.pid = -1;
        result.out = LmTest::readFile(_running.out);
        result.err = LmTest::readFile(_running.err);
        return result;
    }

    // Runs xdotool with pArgs; its output.
    std::string xdotool(const std::vector<std::string>& pArgs)
    {
        const std::string out = _io.file("xdotool.out"), err = _io.file("xdotool.err");
        std::vector<std::string> args = {LmTest::findProgram("xdotool")};
        args.insert(args.end(), pArgs.begin(), pArgs.end());
        const int status = waitFor(spawn(args, out, err, _dir.path()));
        EXPECT_EQ(status, 0) << "xdotool " << pArgs[0] << ": " << LmTest::readFile(err);
        return LmTest::readFile(out);
    }

    // The view's window, once it is mapped.
    std::string findWindow(const std::string& pName)
    {
        std::string id = xdotool({"search", "--sync", "--onlyvisible", "--name", "lumarith view: " + pName});
        return id.substr(0, id.find('\n'));
    }

    void key(const std::string& pWindow, const std::string& pKey)
    {
        xdotool({"key", "--window", pWindow, pKey});
    }
    // Esc pressed: the window is gone before a release could reach it.
    void quit(const std::string& pWindow) { xdotool({"keydown", "--window", pWindow, "Escape"}); }

    // Presses the button at pFrom, moves to pTo in steps and lets go, as a hand drags.
    void drag(const std::string& pWindow, int pButton, int pFromX, int pFromY, int pToX, int pToY)
    {
        const std::string button = std::to_string(pButton);
        xdotool({"mousemove", "--window", pWindow, std::to_string(pFromX), std::to_string(pFromY)});
        xdotool({"mousedown", button});
        for (int step = 1; step <= 4; ++step)
            xdotool({"mousemove", "--window", pWindow, std::to_string(pFromX + (pToX - pFromX) * step / 4),
                     std::to_string(pFromY + (pToY - pFromY) * step / 4)});
        xdotool({"mouseup", button});
    }

    // Has the view write a screenshot and reads it: the screenshots count up from 1 in the view's directory.
    Image screenshot(const std::string& pWindow, const std::string& pName)
    {
        char name[32];
        std::snprintf(name, sizeof name, "-view-%04u.png", ++_screenshots);
        const std::string path = file(pName + name);
        key(pWindow, "s");
        const auto deadline = std::chrono::steady_clock::now() + cPatience;
        while (!fs::exists(path) && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        EXPECT_TRUE(fs::exists(path)) << path;
        return readPng(path);
    }

    static pid_t spawn(std::vector<std::string> pArgs, const std::string& pOut, const std::string& pErr,
                       const std::string& pDirectory)
    {
        std::vector<char*> argv;
        for (std::string& arg : pArgs)
            argv.push_back(&arg[0]);
        argv.push_back(nullptr);
        const pid_t pid = fork();
        if (pid == 0)
        {
            const int out = open(pOut.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            const int err = open(pErr.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            dup2(out, 1);
            dup2(err, 2);
            if (chdir(pDirectory.c_str()) != 0)
                _exit(126);
            execv(argv[0], argv.data());
            _exit(127);
        }
        return pid;
    }

    // The exit status, or 128 + the signal; a process that outlives the patience is killed (status 137).
    static int waitFor(pid_t pPid)
    {
        const auto deadline = std::chrono::steady_clock::now() + cPatience;
        int status = 0;
        while (waitpid(pPid, &status, WNOHANG) == 0)
        {
            if (std::chrono::steady_clock::now() > deadline)
            {
                kill(pPid, SIGKILL);
                waitpid(pPid, &status, 0);
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }

    Running _running;
    unsigned int _renders = 0;
    unsigned int _screenshots = 0;
};

TEST_F(LumarithViewGLTest, ScreenshotsAreTheImagesOfRender)
{
    LM_SKIP_WITHOUT_CUDA_DEVICE(); // the command renders on the device
    LM_REQUIRE_VIRTUAL_DISPLAY();
    const std::string sphere = makeModel("sphere"), noise = makeModel("noise");
    const std::string ramp = file("ramp.tf");
    ASSERT_TRUE(LmTest::writeFile(ramp, "0 0 0 1 0\n0.3 1 0.5 0 0.2\n1 1 1 1 0.6\n"));
    const struct
    {
        std::string model;
        std::vector<std::string> args;
    } cases[] = {
        {sphere, {}},
        {noise, {"--size", "96", "64", "--level", "2", "--threads", "3"}},
        {noise,
         {"--transfer", ramp, "--background", "0.3", "0.2", "0.1", "--fov", "60", "--eye", "1.2", "1.9",
          "0.4", "--up", "0", "1", "1"}},
        {noise, {"--colormap", "viridis", "--shade"}},
        {sphere, {"--shade", "--colormap", "bone", "--size", "80", "120"}},
        // The look of the first views, before shading and the bone map became the default.
        {sphere, {"--no-shade", "--colormap", "grey"}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.model + " " + (c.args.empty() ? std::string("default") : c.args.front()));
        const std::string shot = file("shot.png");
        std::vector<std::string> args = {"view", c.model, "--frames", "2", "--screenshot", shot};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const Outcome viewed = run(args);
        ASSERT_EQ(viewed.status, 0) << viewed.err;
        EXPECT_EQ(viewed.err, "");
        EXPECT_TRUE(std::regex_match(viewed.out, std::regex("screenshot: " + shot +
                                                            "\n2 frames of level [0-9] on [0-9]+ threads?, "
                                                            "[0-9.]+ ms per frame\n")))
            << viewed.out;
        const Image view = readPng(shot), render = renderImage(c.model, c.args);
        ASSERT_GT(view.width, 0u);
        EXPECT_TRUE(view == render) << "view and render differ";
        EXPECT_GT(silhouette(view).pixels, view.rgba.size() / 4 / 20) << "the model shows";
    }
}

// A model of a volume file: view frames its volume in its proportions over its value range as render does.
TEST_F(LumarithViewGLTest, AVolumeFileModelIsViewedAsRenderDrawsIt)
{
    LM_SKIP_WITHOUT_CUDA_DEVICE(); // the command renders on the device
    LM_REQUIRE_VIRTUAL_DISPLAY();
    // 40 x 24 x 10 int16 voxels of spacing 0.5 x 0.75 x 2 (the writer's), voxelized as float.
    const LmTest::LmStoredVolume volume = LmTest::makeStoredVolume(40, 24, 10, 1, 1, 2, false, true, 5);
    ASSERT_TRUE(LmTest::writeNifti(file("scan.nii"), volume, DT_INT16, LmTest::eNifti1));
    const Outcome voxelized = run({"voxelize", file("scan.nii"), "--output", file("scan")});
    ASSERT_EQ(voxelized.status, 0) << voxelized.err;
    const std::string model = file("scan/scan.xml");
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--size", "96", "80"}, {"--size", "64", "64", "--range", "-500", "1500"}})
    {
        SCOPED_TRACE(args.size());
        const std::string shot = file("shot.png");
        std::vector<std::string> all = {"view", model, "--frames", "1", "--screenshot", shot};
        all.insert(all.end(), args.begin(), args.end());
        const Outcome viewed = run(all);
        ASSERT_EQ(viewed.status, 0) << viewed.err;
        const Image view = readPng(shot), render = renderImage(model, args);
        ASSERT_GT(view.width, 0u);
        EXPECT_TRUE(view == render) << "view and render differ";
        EXPECT_GT(silhouette(view).pixels, view.rgba.size() / 4 / 20) << "the volume shows";
    }
}

// The outline follows the edges of the volume's box, not those of the padded cube the model keeps it in: over
// a volume of one value, which fills its box, the outline reaches as far as the volume's silhouette.
TEST_F(LumarithViewGLTest, TheOutlineFramesTheVolumesBox)
{
    LM_SKIP_WITHOUT_CUDA_DEVICE(); // the command renders on the device
    LM_REQUIRE_VIRTUAL_DISPLAY();
    const std::string raw = file("slab_40x24x12_uint8.raw");
    ASSERT_TRUE(LmTest::writeFile(raw, std::string(40 * 24 * 12, char(200))));
    const Outcome voxelized = run({"voxelize", raw, "--output", file("slab"), "--name", "slab"});
    ASSERT_EQ(voxelized.status, 0) << voxelized.err;
    std::string window;
    ASSERT_NO_FATAL_FAILURE(openView(file("slab/slab.xml"), {"--no-shade", "--colormap", "grey"}, window));
    const Image plain = screenshot(window, "slab");
    key(window, "b");
    const Image outlined = screenshot(window, "slab");
    quit(window);
    EXPECT_EQ(finishView().status, 0);

    Image background = plain;
    for (size_t i = 0; i < background.rgba.size(); i += 4)
        std::memcpy(&background.rgba[i], plain.rgba.data(), 4);
    const PixelRectangle volume = differingRectangle(plain, background);
    const PixelRectangle outline = differingRectangle(outlined, plain);
    ASSERT_GT(volume.right - volume.left, 20) << "the volume shows";
    // The points are drawn a pixel or two wide, and the volume's edges fade over half a voxel.
    EXPECT_NEAR(outline.left, volume.left, 3);
    EXPECT_NEAR(outline.top, volume.top, 3);
    EXPECT_NEAR(outline.right, volume.right, 3);
    EXPECT_NEAR(outline.bottom, volume.bottom, 3);
}

TEST_F(LumarithViewGLTest, WithoutADisplayViewSaysSoInOneLine)
{
    const std::string model = makeModel("sphere");
    fs::create_directories(file("out"));
    // A display number that no server listens on.
    unsigned int unused = 3000;
    while (fs::exists("/tmp/.X11-unix/X" + std::to_string(unused)) ||
           fs::exists("/tmp/.X" + std::to_string(unused) + "-lock"))
        ++unused;
    const struct
    {
        const char* display; // null: unset
        std::string message;
    } cases[] = {
        {nullptr, "no display: DISPLAY is not set (view opens a window on an X display)"},
        {"", "no display: DISPLAY is not set (view opens a window on an X display)"},
        {":UNUSED", "no display: cannot open the X display ':UNUSED'"},
    };
    for (const auto& c : cases)
    {
        std::string display = c.display == nullptr ? "" : c.display, message = c.message;
        const std::string number = std::to_string(unused);
        for (std::string* text : {&display, &message})
            if (text->find("UNUSED") != std::string::npos)
                text->replace(text->find("UNUSED"), 6, number);
        SCOPED_TRACE(c.display == nullptr ? "unset" : display);
        if (c.display == nullptr)
            unsetenv("DISPLAY");
        else
            setenv("DISPLAY", display.c_str(), 1);
        const Outcome result = run({"view", model, "--frames", "1", "--screenshot", file("out/shot.png"),
                                    "--stats", file("out/stats.csv")});
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(result.err, "lumarith: " + message + "\n");
        EXPECT_EQ(result.out, "");
        EXPECT_TRUE(fs::is_empty(file("out"))) << "no screenshot, no statistics and no temporary file";
    }
}

TEST_F(LumarithViewGLTest, BadInputGetsWhatRenderGives)
{
    const std::string model = makeModel("sphere");
    ASSERT_TRUE(LmTest::writeFile(file("notxml.xml"), "this is not XML"));
    ASSERT_TRUE(LmTest::writeFile(file("bad.tf"), "0 0 0 0 0\n0.5 1 1 1\n"));
    const std::vector<std::vector<std::string>> cases = {
        {file("none.xml")},
        {file("notxml.xml")},
        {model, "--level", "4"},
        {model, "--size", "0", "64"},
        {model, "--fov", "180"},
        {model, "--fov", "0.005"},
        {model, "--fov", "inf"},
        {model, "--background", "0", "1.5", "0"},
        {model, "--threads", "0"},
        {model, "--eye", "0.5", "0.5", "0.5"},
        {model, "--eye", "0.5", "0.5", "3", "--up", "0", "0", "1"},
        {model, "--transfer", file("none.tf")},
        {model, "--transfer", file("bad.tf")},
        {model, "--colormap", "sepia"},
    };
    for (const std::vector<std::string>& c : cases)
    {
        SCOPED_TRACE(c.size() > 1 ? c[1] : c[0]);
        std::vector<std::string> view = {"view"}, render = {"render", "--output", file("image.png")};
        view.insert(view.end(), c.begin(), c.end());
        render.insert(render.end(), c.begin(), c.end());
        const Outcome viewed = run(view), rendered = run(render);
        EXPECT_EQ(viewed.status, 1);
        EXPECT_EQ(viewed.status, rendered.status);
        EXPECT_EQ(viewed.err, rendered.err);
        EXPECT_EQ(std::count(viewed.err.begin(), viewed.err.end(), '\n'), 1) << viewed.err;
        EXPECT_EQ(viewed.out, "");
    }
    // What render does not have: a frame count, a screenshot.
    const struct
    {
        std::vector<std::string> args;
        std::string message;
    } own[] = {
        {{"--frames", "0"}, "--frames 0 is out of range (1 or more)"},
        {{"--screenshot", model}, model + ": is a file of the model, not an output"},
        {{"--screenshot", file("same.png"), "--stats", file("same.png")},
         file("same.png") + ": is also the image, not an output"},
        // What render says of the same path as its image.
        {{"--screenshot", file("sphere")}, ""},
    };
    for (const auto& c : own)
    {
        SCOPED_TRACE(c.message);
        std::vector<std::string> args = {"view", model};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const Outcome refused = run(args);
        EXPECT_EQ(refused.status, 1);
        if (c.message.empty())
            EXPECT_EQ(refused.err, run({"render", model, "--output", c.args[1]}).err);
        else
            EXPECT_EQ(refused.err, "lumarith: " + c.message + "\n");
        EXPECT_EQ(std::count(refused.err.begin(), refused.err.end(), '\n'), 1) << refused.err;
        EXPECT_FALSE(fs::exists(file("same.png")));
    }
    // An inconsistent model gets inspect's faults.
    fs::remove(file("sphere/sphere_BR8_B1_L2_C0_uchar.bricks"));
    const Outcome missing = run({"view", model});
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(missing.err, "lumarith: " + file("sphere/sphere_BR8_B1_L2_C0_uchar.bricks") + ": missing\n");
}

TEST_F(LumarithViewGLTest, ThePointerAndTheKeysChangeThePicture)
{
    LM_SKIP_WITHOUT_CUDA_DEVICE(); // the command renders on the device
    LM_REQUIRE_VIRTUAL_DISPLAY();
    const std::string model = makeModel("sphere");
    std::string window;
    ASSERT_NO_FATAL_FAILURE(openView(model, {}, window));

    const Image first = screenshot(window, "sphere");
    EXPECT_TRUE(first == renderImage(model, cCamera)) << "the first frame is render's image";
    const Silhouette start = silhouette(first);
    ASSERT_GT(start.pixels, 1000u);

    // A right drag pans: the model follows the pointer.
    drag(window, 3, 40, 64, 60, 54);
    const Silhouette panned = silhouette(screenshot(window, "sphere"));
    EXPECT_NEAR(panned.x - start.x, 20.0, 2.0);
    EXPECT_NEAR(panned.y - start.y, -10.0, 2.0);
    // So does a shift + left drag.
    xdotool({"keydown", "shift"});
    drag(window, 1, 60, 54, 40, 64);
    xdotool({"keyup", "shift"});
    const Silhouette back = silhouette(screenshot(window, "sphere"));
    EXPECT_NEAR(back.x, start.x, 1.0);
    EXPECT_NEAR(back.y, start.y, 1.0);

    // Three wheel steps towards the model make it larger; r brings the first camera back exactly.
    for (int step = 0; step < 3; ++step)
        xdotool({"click", "4"});
    EXPECT_GT(double(silhouette(screenshot(window, "sphere")).pixels), 1.5 * double(start.pixels));
    key(window, "r");
    EXPECT_TRUE(screenshot(window, "sphere") == first);

    // - draws the next coarser level, + the finer one again; the finest is the limit.
    key(window, "minus");
    std::vector<std::string> coarser = cCamera;
    coarser.insert(coarser.end(), {"--level", "2"});
    EXPECT_TRUE(screenshot(window, "sphere") == renderImage(model, coarser));
    key(window, "plus");
    key(window, "plus");
    EXPECT_TRUE(screenshot(window, "sphere") == first);

    // The overlay and the outline are drawn over the picture until they are switched off again.
    for (const char* toggle : {"o", "b"})
    {
        SCOPED_TRACE(toggle);
        key(window, toggle);
        EXPECT_GT(differingShare(screenshot(window, "sphere"), first, 0), 0.01);
        key(window, toggle);
        EXPECT_TRUE(screenshot(window, "sphere") == first);
    }
    // p prints the monitor's report of the last frame; Esc quits.
    key(window, "p");
    quit(window);
    const Outcome result = finishView();
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.err, "");
    EXPECT_NE(result.out.find("Event cpmApplicationDefaultFrameEvent : "), std::string::npos) << result.out;
    EXPECT_NE(result.out.find("\nEvent cudakernelRenderStellune : "), std::string::npos) << result.out;
    EXPECT_NE(result.out.find("screenshot: sphere-view-0001.png\n"), std::string::npos) << result.out;
    EXPECT_TRUE(
        std::regex_search(result.out, std::regex("\n[0-9]+ frames of level 3 on [0-9]+ threads?, [0-9.]+ "
                                                 "ms per frame\n$")))
        << result.out;
}

TEST_F(LumarithViewGLTest, OrbitingThereAndBackComesBackToThePicture)
{
    LM_SKIP_WITHOUT_CUDA_DEVICE(); // the command renders on the device
    LM_REQUIRE_VIRTUAL_DISPLAY();
    const std::string model = makeModel("noise");
    std::string window;
    ASSERT_NO_FATAL_FAILURE(openView(model, {}, window));
    const Image first = screenshot(window, "noise");
    // A quarter turn to the right: the cloud is seen from another side.
    drag(window, 1, 32, 64, 96, 64);
    const Image turned = screenshot(window, "noise");
    EXPECT_GT(differingShare(turned, first, 8), 0.2);
    EXPECT_NEAR(silhouette(turned).y, silhouette(first).y, 8.0) << "a turn about the up direction";
    drag(window, 1, 96, 64, 32, 64);
    // Rounding in the turns may move a ray by a hair, never a visible amount.
    EXPECT_LT(differingShare(screenshot(window, "noise"), first, 2), 0.01);
    quit(window);
    EXPECT_EQ(finishView().status, 0);
}

TEST_F(LumarithViewGLTest, TheColormapKeyAndTheTransferKeyChangeTheFunction)
{
    LM_SKIP_WITHOUT_CUDA_DEVICE(); // the command renders on the device
    LM_REQUIRE_VIRTUAL_DISPLAY();
    const std::string model = makeModel("noise");
    const std::string transfer = file("edited.tf");
    const std::string before = "0 1 1 1 0\n1 1 1 1 0.3\n", after = "0 0 0 1 0\n0.2 1 0.3 0 0.1\n1 1 1 0 1\n";
    ASSERT_TRUE(LmTest::writeFile(transfer, before));
    std::string window;
    ASSERT_NO_FATAL_FAILURE(openView(model, {"--transfer", transfer}, window));
    const Image first = screenshot(window, "noise");

    // c goes through the named maps from the first, each drawn as render draws it.
    for (const char* name : {"grey", "bone"})
    {
        SCOPED_TRACE(name);
        key(window, "c");
        std::vector<std::string> named = cCamera;
        named.insert(named.end(), {"--colormap", name});
        EXPECT_TRUE(screenshot(window, "noise") == renderImage(model, named));
    }
    ASSERT_TRUE(LmTest::writeFile(transfer, after));
    key(window, "t");
    std::vector<std::string> edited = cCamera;
    edited.insert(edited.end(), {"--transfer", transfer});
    EXPECT_TRUE(screenshot(window, "noise") == renderImage(model, edited));
    // A file that does not parse is reported, and the function drawn stays.
    ASSERT_TRUE(LmTest::writeFile(transfer, "0 1 1 1\n"));
    key(window, "t");
    const Image kept = screenshot(window, "noise");
    EXPECT_FALSE(kept == first);
    quit(window);
    const Outcome result = finishView();
    EXPECT_EQ(result.status, 0);
    // The message render gives for the file.
    const Outcome refused = run({"render", model, "--output", file("refused.png"), "--transfer", transfer});
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(result.err, refused.err);
}

TEST_F(LumarithViewGLTest, AResizedWindowDrawsFramesOfItsNewSize)
{
    LM_SKIP_WITHOUT_CUDA_DEVICE(); // the command renders on the device
    LM_REQUIRE_VIRTUAL_DISPLAY();
    const std::string model = makeModel("noise");
    std::string window;
    ASSERT_NO_FATAL_FAILURE(openView(model, {}, window));
    for (const std::vector<std::string>& size : {std::vector<std::string>{"96", "64"}, {"150", "131"}})
    {
        SCOPED_TRACE(size[0] + " x " + size[1]);
        xdotool({"windowsize", "--sync", window, size[0], size[1]});
        std::vector<std::string> same = {"--eye", "0.5", "-1.6", "0.7", "--size", size[0], size[1]};
        const Image shot = screenshot(window, "noise");
        EXPECT_EQ(std::to_string(shot.width) + " x " + std::to_string(shot.height),
                  size[0] + " x " + size[1]);
        EXPECT_TRUE(shot == renderImage(model, same));
    }
    quit(window);
    EXPECT_EQ(finishView().status, 0);
}

TEST_F(LumarithViewGLTest, AClosedWindowEndsTheViewWithItsOutputs)
{
    LM_SKIP_WITHOUT_CUDA_DEVICE(); // the command renders on the device
    LM_REQUIRE_VIRTUAL_DISPLAY();
    const std::string model = makeModel("sphere");
    fs::create_directories(file("out"));
    // Destroyed under the program, as a window manager's forced close does, or interrupted from the terminal.
    for (const char* close : {"windowclose", "interrupt"})
    {
        SCOPED_TRACE(close);
        fs::remove_all(file("out"));
        fs::create_directories(file("out"));
        std::string window;
        ASSERT_NO_FATAL_FAILURE(openView(
            model, {"--screenshot", file("out/last.png"), "--stats", file("out/stats.csv")}, window));
        // The first frame is drawn before the screenshot is.
        screenshot(window, "sphere");
        if (std::string(close) == "windowclose")
            xdotool({"windowclose", window});
        else
            kill(_running.pid, SIGINT);
        const Outcome result = finishView();
        EXPECT_EQ(result.status, 0) << result.err;
        EXPECT_EQ(result.err, "");
        EXPECT_NE(result.out.find("screenshot: " + file("out/last.png") + "\n"), std::string::npos)
            << result.out;
        EXPECT_EQ(listDirectory(file("out")), (std::set<std::string>{"last.png", "stats.csv"}));
        EXPECT_TRUE(readPng(file("out/last.png")) == renderImage(model, cCamera));
        // The monitor's statistics of every frame: the header, then a line of 226 fields per frame, numbered.
        std::smatch drawn;
        ASSERT_TRUE(std::regex_search(result.out, drawn, std::regex("\n([0-9]+) frames? of level")));
        const int frames = std::stoi(drawn[1]);
        EXPECT_GE(frames, 1);
        std::istringstream stats(LmTest::readFile(file("out/stats.csv")));
        std::string line;
        ASSERT_TRUE(std::getline(stats, line));
        EXPECT_EQ(line.rfind("frame;\"cpmApplicationDefaultFrameEvent (CPU)\";", 0), 0u);
        int lines = 0;
        for (; std::getline(stats, line); ++lines)
        {
            EXPECT_EQ(std::count(line.begin(), line.end(), ';'), 225) << line;
            EXPECT_EQ(line.substr(0, line.find(';')), std::to_string(lines));
        }
        EXPECT_EQ(lines, frames);
    }
}

} // namespace
